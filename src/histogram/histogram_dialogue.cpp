// The histogram dialogue on standard input and output. The two answers are
// read as one stream: one character, then a number right after it, so that
// "y 0.5" on one line answers both questions.
#include <cstdio>

#include "histogram/histogram.h"
#include "state/state.h"

bool histogram_dialogue(histogram_step &hs) {
    double step = default_step;
    if (inter_mode != 0) {
        char answer = 'n';
        std::fputs("Continue with histogram (produces a gnuplot .dem format) (y/n)[n] ? ", stdout);
        std::fflush(stdout);
        if (std::scanf("%c", &answer) != 1 || answer != 'y')
            return false;
        std::fputs("Enter sampling step (real number > 0.0): ", stdout);
        std::fflush(stdout);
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
