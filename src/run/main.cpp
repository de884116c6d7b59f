// tallivo col if [noninter]: descriptive statistics of one column of a text
// file. Before anything else the standard descriptors are reserved and the
// signals that end a run are taken over. After the command-line check the
// run goes through, in order:
//   1. form_tmp_file_name        tmpfn, named after the process id
//   2. initialize_file_names     output names; statsfp (creates statsfn if noninter)
//   3. load_column               cat | awk into tmpfn, read into val/valnb while
//                                awk writes it
//   4. sort_samples, compute_statistics
//   5. compute_confidence        the six half-widths
//   6. write_report              then the statistics stream is checked (and closed)
//   7. histogram_dialogue        then write_histogram_data, unless declined
//                                or the step is invalid (then on to 9)
//   8. write_gnuplot_script      only once 7 has written the data file
//   9. delete_tmp_file           once standard output is known to be written;
//                                the run ends with status 0
// A failure prints its message and ends the run at once with status -1 (see
// fail in sys/sys.h), leaving the temporary file and what was already
// written in place. Three exits are no such failure: an invalid step (step
// 7) and a gnuplot script that cannot be written (step 8) are reported and
// the run goes on to end with 0, and when the standard descriptors cannot
// be reserved the run ends with -1 without a word. A signal that ends the
// run removes the temporary file instead (see sys/signals.cpp).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "histogram/histogram.h"
#include "run/run.h"
#include "samples/samples.h"
#include "state/state.h"
#include "statistics/statistics.h"
#include "sys/sys.h"

namespace {

// A descriptor 0, 1 or 2 that the tool was started without would be taken by
// the first file it opens, and the utilities would read and write that file
// as their standard streams. /dev/null, opened read-only, holds the place: it
// reads as the end of input, and writes to it fail as on a closed descriptor.
// When even that cannot be had the run ends silently with status -1: the
// missing descriptor may be standard error itself, and a message would then
// land in whatever file took its place.
void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != fd)
            std::exit(-1);
}

}  // namespace

int main(int argc, char *argv[]) {
    reserve_standard_descriptors();
    stop_on_signals();
    if (argc != 3 && argc != 4) {
        if (argc != 2 || (std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "-help") != 0))
            std::fprintf(stderr, "ERROR, bad number of arguments: 3 or 4 expected, got %d\n", argc);
        usage();
    }
    const int col = saturating_atoi(argv[1]);
    const std::size_t pathlen = std::strlen(argv[2]);
    if (pathlen >= fnsize)
        fail(stderr, "ERROR, input path too long (more than %d characters)\n", fnsize - 1);
    std::memcpy(origifn, argv[2], pathlen + 1);
    if (argc == 4) {
        if (std::strcmp(argv[3], "noninter") != 0) {
            std::fprintf(stderr, "ERROR, bad argument %s\n", argv[3]);
            usage();
        }
        inter_mode = 0;
    }

    form_tmp_file_name();
    initialize_file_names();
    load_column(col);
    sort_samples();
    const descriptive d = compute_statistics();
    const confidence c = compute_confidence(d.mean, d.median);
    write_report(d, c);
    if (inter_mode == 0)
        finish_or_fail(statsfp, statsfn, true);
    else
        flush_stdout_or_fail();
    histogram_step hs;
    if (histogram_dialogue(hs)) {
        write_histogram_data(hs);
        write_gnuplot_script(hs.step);
    }
    flush_stdout_or_fail();
    delete_tmp_file();
    return 0;
}
