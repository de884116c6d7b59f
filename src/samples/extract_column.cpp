// Column extraction: cat -- origifn | awk '{print $col}' > tmpfn, run without a
// shell. awk never sees the path, so a name such as run=3.txt is not taken for
// an assignment; the awk program is built from the int column number alone.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "run/spawn.h"
#include "samples/samples.h"
#include "state/state.h"

extraction extract_column(int col, int tmpfd) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "ERROR, popen(cat %s) failed.\n", origifn);
        std::exit(-1);
    }
    char cat[] = "cat", dashes[] = "--", awk[] = "awk";
    char program[32];
    std::snprintf(program, sizeof program, "{print $%d}", col);
    char *const catargv[] = {cat, dashes, origifn, nullptr};
    char *const awkargv[] = {awk, program, nullptr};

    const pid_t catpid = spawn_utility(catargv, -1, pipefd[1]);
    if (catpid < 0) {
        std::fprintf(stderr, "ERROR, popen(cat %s) failed.\n", origifn);
        std::exit(-1);
    }
    const pid_t awkpid = spawn_utility(awkargv, pipefd[0], tmpfd);
    if (awkpid < 0) {
        std::fprintf(stderr, "ERROR, popen(awk %s) failed.\n", program);
        std::exit(-1);
    }
    // Only the children may hold the pipe, so that awk sees its end when cat ends.
    close(pipefd[0]);
    close(pipefd[1]);
    extraction ex;
    ex.cat_status = wait_utility(catpid);
    ex.awk_status = wait_utility(awkpid);
    return ex;
}
