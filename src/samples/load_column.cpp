// The loading stage as the run sequence sees it: the temporary file, the
// extraction, the loading (while awk writes), and the checks, made once
// both utilities have ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "samples/samples.h"
#include "state/state.h"

namespace {

// A utility that failed or was killed may have left only part of the column,
// which must not pass for the whole of it.
void check_utility(const char *name, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "ERROR, %s was killed by signal %d; the column may be incomplete\n", name,
                     WTERMSIG(status));
    else
        std::fprintf(stderr, "ERROR, %s ended with status %d; the column may be incomplete\n", name,
                     WEXITSTATUS(status));
    std::exit(-1);
}

}  // namespace

void load_column(int col) {
    const int tmpfd = create_tmp_file();
    start_extraction(col, tmpfd);
    const int err = read_samples(tmpfd, extraction_more);
    const extraction ex = finish_extraction();
    if (err != 0) {
        std::fprintf(stderr, "ERROR, reading %s failed: %s\n", tmpfn, std::strerror(err));
        std::exit(-1);
    }
    if (valnb < 2) {
        std::printf("ERROR: no value read in %s\n", tmpfn);
        std::exit(-1);
    }
    // awk first: when it dies, cat is often killed by the broken pipe after it.
    check_utility("awk", ex.awk_status);
    check_utility("cat", ex.cat_status);
    close(tmpfd);
}
