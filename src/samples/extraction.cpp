// Column extraction: cat -- origifn | awk '{print $col}' > tmpfn, run without a
// shell. awk never sees the path, so a name such as run=3.txt is not taken for
// an assignment; the awk program is built from the int column number alone.
// The column file is read while awk writes it, so the two utilities are
// watched until both have ended.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/spawn.h"
#include "samples/samples.h"
#include "state/state.h"

namespace {

struct utility {
    pid_t pid;
    int status;
    bool ended;
};
utility cat_run, awk_run;

// Reaps u if it has ended; true while it still runs.
bool running(utility &u) {
    if (!u.ended && waitpid(u.pid, &u.status, WNOHANG) == u.pid)
        u.ended = true;
    return !u.ended;
}

}  // namespace

void start_extraction(int col, int tmpfd) {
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

    cat_run = {spawn_utility(catargv, -1, pipefd[1]), 0, false};
    if (cat_run.pid < 0) {
        std::fprintf(stderr, "ERROR, popen(cat %s) failed.\n", origifn);
        std::exit(-1);
    }
    awk_run = {spawn_utility(awkargv, pipefd[0], tmpfd), 0, false};
    if (awk_run.pid < 0) {
        std::fprintf(stderr, "ERROR, popen(awk %s) failed.\n", program);
        std::exit(-1);
    }
    // Only the children may hold the pipe, so that awk sees its end when cat ends.
    close(pipefd[0]);
    close(pipefd[1]);
}

bool extraction_more() {
    const bool cat_runs = running(cat_run);
    const bool awk_runs = running(awk_run);
    return cat_runs || awk_runs;
}

extraction finish_extraction() {
    if (!cat_run.ended)
        cat_run.status = wait_utility(cat_run.pid);
    if (!awk_run.ended)
        awk_run.status = wait_utility(awk_run.pid);
    cat_run.ended = awk_run.ended = true;
    return {cat_run.status, awk_run.status};
}
