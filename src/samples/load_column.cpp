// Loading the column, in order: the temporary file is created; cat -- origifn
// | awk '{print $col}' > tmpfn is started without a shell; the numbers are
// read from the file while awk writes it; the utilities are waited for, or
// stopped once reading has stopped early; then what was read is checked.
// awk never sees the path, so a name such as run=3.txt is not taken for an
// assignment, and its program is built from the int column number alone.
// Reads origifn and tmpfn; writes val and valnb.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "samples/number_reader.h"
#include "samples/samples.h"
#include "samples/tmp_file.h"
#include "state/state.h"
#include "sys/sys.h"

namespace {

struct utility {
    const char *name;
    pid_t pid;
    int status;
    bool ended;  // reaped by this file, so that status holds how it ended
};
utility cat_run = {"cat", -1, 0, false};
utility awk_run = {"awk", -1, 0, false};

constexpr std::size_t loadbufsize = 1 << 18;
char loadbuf[loadbufsize + 1];

void start_extraction(int col, int tmpfd) {
    char cat[] = "cat", dashes[] = "--", awk[] = "awk";
    char program[32];
    std::snprintf(program, sizeof program, "{print $%d}", col);
    char *const catargv[] = {cat, dashes, origifn, nullptr};
    char *const awkargv[] = {awk, program, nullptr};
    // awk first: once cat runs, the run starts nothing more. A cat that reads
    // the terminal from a background job stops the whole job, and a utility
    // caught half-started by that stop would stop before the tool could, so
    // the shell would never see the job stop.
    int pipefd[2];
    if (!open_pipe(pipefd))
        fail(stderr, popen_failed, cat, origifn);
    if ((awk_run.pid = spawn_utility(awkargv, pipefd[0], tmpfd)) < 0)
        fail(stderr, popen_failed, awk, program);
    if ((cat_run.pid = spawn_utility(catargv, -1, pipefd[1])) < 0)
        fail(stderr, popen_failed, cat, origifn);
    // Only the children may hold the pipe, so that awk sees its end when cat ends.
    close(pipefd[0]);
    close(pipefd[1]);
}

// Reaps u if it has ended, so that its status is kept; true once it has.
bool reap_if_ended(utility &u) {
    if (!u.ended && !utility_running(u.pid, u.name, u.status))
        u.ended = true;
    return u.ended;
}

void wait_until_ended(utility &u) {
    if (!u.ended) {
        u.status = wait_utility(u.pid, u.name);
        u.ended = true;
    }
}

void reap_ended() {
    reap_if_ended(cat_run);
    reap_if_ended(awk_run);
}

// The reader's question whether the column file may still grow. Only awk
// writes it, so the answer is whether awk runs; awk is reaped once it ends.
bool poll_awk() { return !reap_if_ended(awk_run); }

bool clean_exit(const utility &u) { return WIFEXITED(u.status) && WEXITSTATUS(u.status) == 0; }

struct reading {
    int err;         // errno of a failed read, or 0
    bool early;      // stopped before the end of the column file: at the limit, or at text
    long long stop;  // where it stopped: at the text, or right after the last value
};

// The numbers of the column file, read as one stream through a fixed buffer,
// go into val in input order.
reading read_samples(int fd) {
#ifdef MADV_HUGEPAGE
    // The store is first touched here: in 2 MiB pages that is a few page
    // faults instead of one per 4 KiB page. Only a hint; failure is fine.
    madvise(val, sizeof val, MADV_HUGEPAGE);
#endif
    number_reader reader(fd, loadbuf, loadbufsize, poll_awk);
    valnb = 0;
    while (reader.next(val[valnb]))
        if (++valnb == maxvalnb) {
            std::printf("WARNING: limited to %d values, remaining lines ignored\n", maxvalnb);
            return {0, true, reader.position()};
        }
    return {reader.read_error(), reader.stopped_at_text(), reader.stop_offset()};
}

// The byte at `at` of the column file, or -1 past its end.
int byte_at(int fd, long long at) {
    unsigned char c;
    ssize_t n;
    while ((n = pread(fd, &c, 1, at)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : -1;
}

// awk ends every line it writes, so a column file whose last byte is no
// newline was cut short, whatever awk's status says: some awks exit 0 after
// their writes failed on a full disk.
bool column_cut(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size > 0 && byte_at(fd, st.st_size - 1) != '\n';
}

// awk is waited for. An awk that ended well saw the end of its input, so cat
// has closed its side and is ending: it is waited for too, and its status
// counts. After a failed awk the column is lost anyway: cat, which may be
// stalled on a source that never ends, is stopped unless it has ended, and
// then how it ends does not count.
void finish_extraction(int fd) {
    wait_until_ended(awk_run);
    if (clean_exit(awk_run) && !column_cut(fd))
        wait_until_ended(cat_run);
    else if (!reap_if_ended(cat_run))
        stop_utilities();
}

// A failure of cat or awk can cut only the last line of the column file:
// awk writes a line cut short by a dying cat last, and a killed awk leaves
// its cut at the end of the file. So what an early stop read is whole when
// anything follows the line where it stopped. (A cut can also turn a number
// into text, "-5" into "-", so a stop at text on the last line may be one.)
bool read_whole(int fd, const reading &r) {
    char chunk[4096];
    for (long long at = r.stop;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        const void *newline = std::memchr(chunk, '\n', static_cast<std::size_t>(n));
        if (newline != nullptr)
            return byte_at(fd, at + (static_cast<const char *>(newline) - chunk) + 1) >= 0;
        at += n;
    }
}

// Whether a utility that ended badly fails the run: the one statement of the
// rule. A utility still running when the reading stopped early, or cat when
// awk had failed, is stopped, and how it then ends never counts. Fewer than
// two values read give "no value read" before any of this.
//
//   reading ended at   the utility          what was read      run    row that pins it
//   end of column      ended clean          all of it          goes   every ordinary row
//   end of column      failed, or awk's     all there was      fails  "stand-in awk prints values, then
//                      output cut                                     exits 1", "stand-in cat fails after
//                                                                     some values", "stand-in awk cuts its
//                                                                     last line, then exits 0"
//   end of column      cat running after    -                  fails  "awk dies past a file-size limit
//                      a failed awk                            (awk)  while cat stalls"
//   text, or the       still running        -                  goes   "an endless column stops at a word",
//   limit                                                             "... stops at 1,000,000 values"
//   text, or the       failed, or awk's     whole: a line      goes   "cat is killed a line after the word
//   limit              output cut           follows the stop          that ends the reading", "awk is killed
//                                                                     by a file-size limit a line beyond the
//                                                                     1,000,000th value", "stand-in awk cuts
//                                                                     a line after the word that ends the
//                                                                     reading"
//   text, or the       failed               may be cut: the    fails  "stand-in cat dies in the middle of a
//   limit                                   stop is on the            number", "awk is killed in the middle
//                                           last line                 of the 1,000,000th value"
bool utility_ends_count(int fd, const reading &r) { return !r.early || !read_whole(fd, r); }

// A utility that failed or was killed may have left only part of the column,
// which must not pass for the whole of it.
void fail_if_ended_badly(const utility &u) {
    if (clean_exit(u))
        return;
    if (WIFSIGNALED(u.status))
        fail(stderr, "ERROR, %s was killed by signal %d; the column may be incomplete\n", u.name, WTERMSIG(u.status));
    fail(stderr, "ERROR, %s ended with status %d; the column may be incomplete\n", u.name, WEXITSTATUS(u.status));
}

void fail_if_awk_ended_badly(int fd) {
    fail_if_ended_badly(awk_run);
    if (column_cut(fd))
        fail(stderr, "ERROR, awk's output %s was cut short; the column may be incomplete\n", tmpfn);
}

}  // namespace

void load_column(int col) {
    const int tmpfd = create_tmp_file();
    start_extraction(col, tmpfd);
    const reading r = read_samples(tmpfd);
    // Once reading has stopped early, nothing more of the column is used: the
    // utilities still running are stopped at once, an endless input with them.
    if (r.early || r.err != 0) {
        reap_ended();
        stop_utilities();
    } else {
        finish_extraction(tmpfd);
    }
    if (r.err != 0)
        fail(stderr, "ERROR, reading %s failed: %s\n", tmpfn, std::strerror(r.err));
    if (valnb < 2)
        fail(stdout, "ERROR: no value read in %s\n", tmpfn);
    if (utility_ends_count(tmpfd, r)) {
        // awk first: when it dies, cat is often killed by the broken pipe after it.
        if (awk_run.ended)
            fail_if_awk_ended_badly(tmpfd);
        if (cat_run.ended)
            fail_if_ended_badly(cat_run);
    }
    close(tmpfd);
}
