// The histogram dialogue on standard input and output. The two answers are
// read as one stream: one character, then a number right after it, so that
// "y 0.5" on one line answers both questions. Each question is flushed
// before its answer is read, and a question that cannot be written fails
// the run there, with the reason of its write: that reason is gone by the
// time the last check of standard output finds the stream's error flag.
#include <cstdio>

#include "histogram/histogram.h"
#include "state/state.h"
#include "sys/sys.h"

bool histogram_dialogue(histogram_step &hs) {
    double step = default_step;
    if (inter_mode != 0) {
        char answer = 'n';
        std::fputs("Continue with histogram (produces a gnuplot .dem format) (y/n)[n] ? ", stdout);
        flush_stdout_or_fail();
        if (std::scanf("%c", &answer) != 1 || answer != 'y')
            return false;
        std::fputs("Enter sampling step (real number > 0.0): ", stdout);
        flush_stdout_or_fail();
        if (std::scanf("%lf", &step) != 1)
            step = default_step;
        if (!(step > 0.0)) {
            std::printf("ERROR, step value %f invalid (must be > 0)\n", step);
            return false;
        }
    }
    hs = {step, step * 0.5};
    return true;
}
