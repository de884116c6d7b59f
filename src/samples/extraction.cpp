// The extraction: cat and awk started, ended once the reading stops, and
// judged by how they ended. awk never sees the path, so a name such as
// run=3.txt is not taken for an assignment, and its program is built from the
// int column number alone. Reads origifn and tmpfn.
#include <csignal>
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
    bool ended;  // ended by itself, and reaped: status holds how, and counts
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

// At an early stop, nothing more of the column is used: the stop first, then
// the look. Both are sent SIGKILL before either is waited for, cat first (a
// killed awk would leave cat to die of the broken pipe, as if by itself);
// the read end is closed only after both have ended, so that awk cannot die
// of the broken pipe either. What each then shows is how it ended: one the
// stop killed was running; one that ended otherwise had ended by itself,
// and its end was fixed before the stop could change it.
void stop_extraction(int fd) {
    kill_utility(cat_run.pid);
    kill_utility(awk_run.pid);
    for (utility *u : {&cat_run, &awk_run}) {
        u->status = wait_utility(u->pid, u->name);
        u->ended = !(WIFSIGNALED(u->status) && WTERMSIG(u->status) == SIGKILL);
    }
    close(fd);
}

// Whether how a utility ended fails the run: the one statement of the rule.
// The run looks at a utility only once nothing can change how it ends: after
// waiting for it at the end of awk's output, after stopping it at an early
// stop. One that the run stopped does not count: at an early stop it was
// still running (a death by SIGKILL, the stop's own signal, is taken for the
// stop's, whoever sent it: no input makes a utility die of it), and after a
// failed awk the column is lost anyway. One that ended by itself counts when
// the reading reached the end of awk's output, and at an early stop only
// when what was read may have been cut. One that counts fails the run unless
// it exited with status 0 (and awk's output must end with a newline). The
// loading judges a failed read of awk's output, a failed write of the column
// file and "no value read" first.
//
//   the reading ended at    the utility                           counts
//   the end of awk's        waited for                            yes
//   output                  cat, stopped after awk failed or cut  no
//   an early stop           killed by SIGKILL                     no
//                           ended otherwise, and a byte follows   no
//                           the line where the reading stopped
//                           ended otherwise, and none follows     yes
bool end_counts(const utility &u, const extraction_end &e) { return u.ended && (!e.early || !e.whole); }

// A utility that failed or was killed may have left only part of the column,
// which must not pass for the whole of it.
void fail_if_ended_badly(const utility &u) {
    if (clean_exit(u))
        return;
    if (WIFSIGNALED(u.status))
        fail(stderr, "ERROR, %s was killed by signal %d; the column may be incomplete\n", u.name, WTERMSIG(u.status));
    fail(stderr, "ERROR, %s ended with status %d; the column may be incomplete\n", u.name, WEXITSTATUS(u.status));
}

// awk's last byte is known only once its output has ended: at an early stop
// the rest of a line may still wait in the pipe, after an awk that went well.
void fail_if_awk_ended_badly(const extraction_end &e) {
    fail_if_ended_badly(awk_run);
    if (!e.early && e.cut)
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
    // the terminal from a background job stops the whole job, and a utility
    // caught half-started by that stop would stop before the tool could, so
    // the shell would never see the job stop.
    if ((awk_run.pid = spawn_utility(awkargv, catpipe[0], awkpipe[1])) < 0)
        fail(stderr, popen_failed, awk, program);
    if ((cat_run.pid = spawn_utility(catargv, -1, catpipe[1])) < 0)
        fail(stderr, popen_failed, cat, origifn);
    // Only the children may hold these, so that awk sees its input end when
    // cat ends, and the run sees its own input end when awk ends.
    close(catpipe[0]);
    close(catpipe[1]);
    close(awkpipe[1]);
    return awkpipe[0];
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
    if (end_counts(awk_run, e))
        fail_if_awk_ended_badly(e);
    if (end_counts(cat_run, e))
        fail_if_ended_badly(cat_run);
}
