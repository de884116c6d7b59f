// Loading the column, in order: the temporary file is created; cat -- origifn
// | awk '{print $col}' is started without a shell, awk's output on a pipe to
// the run; every block received from it is written into the temporary file
// before its numbers are read; once the reading stops, the utilities are
// waited for, or stopped when it stopped early; then what was read is
// checked. The run writes the column file itself, so that a write that fails
// is seen whatever awk says. awk never sees the path, so a name such as
// run=3.txt is not taken for an assignment, and its program is built from the
// int column number alone. Reads origifn and tmpfn; writes val and valnb.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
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
    bool ended;  // ended by itself, and reaped: status holds how, and counts
};
utility cat_run = {"cat", -1, 0, false};
utility awk_run = {"awk", -1, 0, false};

constexpr std::size_t loadbufsize = 1 << 18;
char loadbuf[loadbufsize + 1];

// The column file as the run writes it: the bytes received from awk, in order.
struct column_file {
    int fd;
    long long received;  // bytes received from awk
    long long stored;    // of them, written into the file: all, until a write failed
    int err;             // errno of the write that failed, or 0
    int last;            // the last byte received, or -1 before any
};
column_file column = {-1, 0, 0, 0, -1};

// Writes a block received from awk into the column file, looping over short
// writes. After a failed write nothing more is received: what the reading
// has not used of it yet may not count, and what it has used is judged then.
bool store_received(const char *bytes, std::size_t n) {
    column.received += static_cast<long long>(n);
    column.last = static_cast<unsigned char>(bytes[n - 1]);
    while (n > 0) {
        const ssize_t w = write(column.fd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            column.err = w < 0 ? errno : EIO;
            return false;
        }
        bytes += w;
        n -= static_cast<std::size_t>(w);
        column.stored += w;
    }
    return true;
}

// Starts cat -- origifn | awk '{print $col}' and returns the read end of
// awk's output.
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

void wait_until_ended(utility &u) {
    if (!u.ended) {
        u.status = wait_utility(u.pid, u.name);
        u.ended = true;
    }
}

bool clean_exit(const utility &u) { return WIFEXITED(u.status) && WEXITSTATUS(u.status) == 0; }

struct reading {
    int err;         // errno of a failed read of awk's output, or 0
    bool early;      // stopped at the limit or at text before the end of awk's output was seen
    long long stop;  // where it stopped: at the text, or right after the last value
};

// The numbers of awk's output, read as one stream through a fixed buffer, go
// into val in input order.
reading read_samples(int fd) {
#ifdef MADV_HUGEPAGE
    // The store is first touched here: in 2 MiB pages that is a few page
    // faults instead of one per 4 KiB page. Only a hint; failure is fine.
    madvise(val, sizeof val, MADV_HUGEPAGE);
#endif
    number_reader reader(fd, loadbuf, loadbufsize, store_received);
    // An input ended by a failed write is not the end of awk's output.
    auto before_end = [&reader] { return !reader.saw_end() || column.err != 0; };
    valnb = 0;
    while (reader.next(val[valnb]))
        if (++valnb == maxvalnb) {
            std::printf("WARNING: limited to %d values, remaining lines ignored\n", maxvalnb);
            return {0, before_end(), reader.position()};
        }
    return {reader.read_error(), reader.stopped_at_text() && before_end(), reader.stop_offset()};
}

// The offset just past the newline that ends the line holding `from`, found
// among the bytes stored; -1 when none of them ends it. Only bytes already
// received are looked at: a line may never end, and awk may stall.
long long line_end(long long from) {
    char chunk[4096];
    for (long long at = from; at < column.stored;) {
        const long long want = std::min<long long>(sizeof chunk, column.stored - at);
        const ssize_t n = pread(column.fd, chunk, static_cast<std::size_t>(want), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        const void *newline = std::memchr(chunk, '\n', static_cast<std::size_t>(n));
        if (newline != nullptr)
            return at + (static_cast<const char *>(newline) - chunk) + 1;
        at += n;
    }
    return -1;
}

// Which bytes a failed write loses that count: any, when the reading ran to
// the end of what was received; else those up to the end of the line where
// it stopped. Bytes beyond that line were never used.
bool lost_write_counts(const reading &r) { return column.err != 0 && (!r.early || line_end(r.stop) < 0); }

// awk ends every line it writes, so output whose last byte is no newline was
// cut short, whatever awk's status says: some awks exit 0 after their writes
// failed.
bool column_cut() { return column.received > 0 && column.last != '\n'; }

// At the end of awk's output, awk is waited for: its descriptors close before
// its status can be collected, and an awk that only looks alive must not be
// stopped and its failure lost. An awk that ended well saw the end of its
// input, so cat has closed its side and is ending: it is waited for too.
// After a failed awk, or a cut output, the column is lost and awk's end says
// so: cat, which may be stalled on a source that never ends, is stopped
// before that is said.
void finish_extraction() {
    wait_until_ended(awk_run);
    if (clean_exit(awk_run) && !column_cut())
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

// A failure of cat or awk can cut only the last line awk wrote: awk writes a
// line cut short by a dying cat last, and a killed awk leaves its cut at the
// end. So what an early stop read is whole when a received byte follows the
// line where it stopped. (A cut can also turn a number into text, "-5" into
// "-", so a stop at text on the last line may be one.)
bool read_whole(const reading &r) {
    const long long end = line_end(r.stop);
    return end >= 0 && end < column.received;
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
// it exited with status 0 (and awk's output must end with a newline). A read
// of awk's output or a write of the column file that failed comes first,
// then "no value read" for fewer than two values, then this.
//
//   the reading ended at    the utility                           counts
//   the end of awk's        waited for                            yes
//   output                  cat, stopped after awk failed         no
//   an early stop           killed by SIGKILL                     no
//                           ended otherwise, and a byte follows   no
//                           the line where the reading stopped
//                           ended otherwise, and none follows     yes
bool end_counts(const utility &u, const reading &r) { return u.ended && (!r.early || !read_whole(r)); }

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
void fail_if_awk_ended_badly(const reading &r) {
    fail_if_ended_badly(awk_run);
    if (!r.early && column_cut())
        fail(stderr, "ERROR, awk's output %s was cut short; the column may be incomplete\n", tmpfn);
}

}  // namespace

void load_column(int col) {
    column.fd = create_tmp_file();
    const int fd = start_extraction(col);
    const reading r = read_samples(fd);
    if (r.err != 0)
        fail(stderr, "ERROR, reading awk's output failed: %s\n", std::strerror(r.err));
    if (lost_write_counts(r))
        fail(stderr, write_failed, tmpfn, std::strerror(column.err));
    if (r.early) {
        stop_extraction(fd);
    } else {
        close(fd);
        finish_extraction();
    }
    if (valnb < 2)
        fail(stdout, "ERROR: no value read in %s\n", tmpfn);
    // awk first: when it dies, cat is often killed by the broken pipe after it.
    if (end_counts(awk_run, r))
        fail_if_awk_ended_badly(r);
    if (end_counts(cat_run, r))
        fail_if_ended_badly(cat_run);
    close(column.fd);
}
