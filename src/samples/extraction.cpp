// The extraction: cat and awk started, ended once the reading stops, and
// judged by how they ended. awk never sees the path, so a name such as
// run=3.txt is not taken for an assignment, and its program is built from the
// int column number alone. Reads origifn and tmpfn.
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include "samples/extraction.h"
#include "state/state.h"
#include "sys/sys.h"

namespace {

struct utility {
    const char *name;
    pid_t pid;
    int status;
    bool ended;  // waited for until it ended by itself, and reaped: status holds how
};
utility cat_run = {"cat", -1, 0, false};
utility awk_run = {"awk", -1, 0, false};

void wait_until_ended(utility &u) {
    if (!u.ended) {
        u.status = wait_utility(u.pid, u.name);
        u.ended = true;
    }
}

bool clean_exit(const utility &u) { return WIFEXITED(u.status) && WEXITSTATUS(u.status) == 0; }

// At the end of awk's output, awk is waited for: its descriptors close before
// its status can be collected, and an awk that only looks alive must not be
// stopped and its failure lost. An awk that ended well saw the end of its
// input, so cat has closed its side and is ending: it is waited for too.
// After a failed awk, or a cut output, the column is lost and awk's end says
// so: cat, which may be stalled on a source that never ends, is stopped
// before that is said.
void finish_extraction(const extraction_end &e) {
    wait_until_ended(awk_run);
    if (clean_exit(awk_run) && !e.cut)
        wait_until_ended(cat_run);
    else
        stop_utilities();
}

// Whether how a utility ended fails the run: the one statement of the rule.
// The run looks at a utility only once nothing can change how it ends, and
// only at one it waited for. An early stop is taken only on a line that a
// received byte follows (the loading reads on until one does, or until
// awk's output ends): a failure of cat or awk can cut only the last line awk
// wrote, so what was read is whole, and both are stopped. One that counts
// fails the run unless it exited with status 0 (and awk's output must end
// with a newline). The loading judges a failed read of awk's output, a
// failed write of the column file and "no value read" first.
//
//   the reading ended at          the utility                          counts
//   the end of awk's output       awk, waited for                      yes
//                                 cat, waited for after an awk that    yes
//                                 went well and an output not cut
//                                 cat, stopped after awk failed or     no
//                                 its output was cut
//   an early stop                 both, stopped                        no
bool end_counts(const utility &u) { return u.ended; }

// A utility that failed or was killed may have left only part of the column,
// which must not pass for the whole of it.
void fail_if_ended_badly(const utility &u) {
    if (clean_exit(u))
        return;
    if (WIFSIGNALED(u.status))
        fail(stderr, "ERROR, %s was killed by signal %d; the column may be incomplete\n", u.name, WTERMSIG(u.status));
    fail(stderr, "ERROR, %s ended with status %d; the column may be incomplete\n", u.name, WEXITSTATUS(u.status));
}

// awk counts only at the end of its output, where its last byte is known.
void fail_if_awk_ended_badly(const extraction_end &e) {
    fail_if_ended_badly(awk_run);
    if (e.cut)
        fail(stderr, "ERROR, awk's output %s was cut short; the column may be incomplete\n", tmpfn);
}

}  // namespace

int start_extraction(int col) {
    char cat[] = "cat", dashes[] = "--", awk[] = "awk";
    char program[32];
    std::snprintf(program, sizeof program, "{print $%d}", col);
    char *const catargv[] = {cat, dashes, origifn, nullptr};
    char *const awkargv[] = {awk, program, nullptr};
    int catpipe[2], awkpipe[2];
    if (!open_pipe(catpipe))
        fail(stderr, popen_failed, cat, origifn);
    if (!open_pipe(awkpipe))
        fail(stderr, popen_failed, awk, program);
    // awk first: once cat runs, the run starts nothing more. A cat that reads
    // the terminal from a background job stops the whole job, and where the
    // utilities are started by posix_spawn a utility caught half-started by
    // that stop would stop before the tool could, so the shell would never
    // see the job stop.
    if ((awk_run.pid = spawn_utility(awkargv, catpipe[0], awkpipe[1])) < 0)
        fail(stderr, popen_failed, awk, program);
    if ((cat_run.pid = spawn_utility(catargv, -1, catpipe[1])) < 0) {
        stop_utilities();  // awk, which waits for its input, goes before the failure is told
        fail(stderr, popen_failed, cat, origifn);
    }
    // Only the children may hold these, so that awk sees its input end when
    // cat ends, and the run sees its own input end when awk ends.
    close(catpipe[0]);
    close(catpipe[1]);
    close(awkpipe[1]);
    return awkpipe[0];
}

void stop_extraction(int fd) {
    kill_utility(cat_run.pid);
    kill_utility(awk_run.pid);
    wait_utility(cat_run.pid, cat_run.name);
    wait_utility(awk_run.pid, awk_run.name);
    close(fd);
}

void end_extraction(int fd, const extraction_end &e) {
    if (e.early) {
        stop_extraction(fd);
    } else {
        close(fd);
        finish_extraction(e);
    }
}

void judge_extraction(const extraction_end &e) {
    // awk first: when it dies, cat is often killed by the broken pipe after it.
    if (end_counts(awk_run))
        fail_if_awk_ended_badly(e);
    if (end_counts(cat_run))
        fail_if_ended_badly(cat_run);
}
