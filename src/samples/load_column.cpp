// The loading stage as the run sequence sees it: temporary file, extraction,
// loading, and the check that the extraction was complete.
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "samples/samples.h"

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
    const extraction ex = extract_column(col, tmpfd);
    load_samples(tmpfd);
    // awk first: when it dies, cat is often killed by the broken pipe after it.
    check_utility("awk", ex.awk_status);
    check_utility("cat", ex.cat_status);
    close(tmpfd);
}
