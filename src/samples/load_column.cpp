// Loading the column, in order: the temporary file is created; cat -- origifn
// | awk '{print $col}' > tmpfn is started without a shell; the numbers are
// read from the file while awk writes it; the utilities are waited for, or
// stopped once reading has stopped early; then what was read is checked.
// awk never sees the path, so a name such as run=3.txt is not taken for an
// assignment, and its program is built from the int column number alone.
// Reads origifn and tmpfn; writes val and valnb.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    bool ended;
};
utility cat_run = {"cat", -1, 0, false};
utility awk_run = {"awk", -1, 0, false};

constexpr std::size_t loadbufsize = 1 << 18;
char loadbuf[loadbufsize + 1];

void start_extraction(int col, int tmpfd) {
    int pipefd[2];
    if (!open_pipe(pipefd)) {
        fail(stderr, popen_failed, "cat", origifn);
    }
    char cat[] = "cat", dashes[] = "--", awk[] = "awk";
    char program[32];
    std::snprintf(program, sizeof program, "{print $%d}", col);
    char *const catargv[] = {cat, dashes, origifn, nullptr};
    char *const awkargv[] = {awk, program, nullptr};
    if ((cat_run.pid = spawn_utility(catargv, -1, pipefd[1])) < 0) {
        fail(stderr, popen_failed, "cat", origifn);
    }
    if ((awk_run.pid = spawn_utility(awkargv, pipefd[0], tmpfd)) < 0) {
        std::fprintf(stderr, "ERROR, popen(awk %s) failed.\n", program);
        std::exit(-1);
    }
    // Only the children may hold the pipe, so that awk sees its end when cat ends.
    close(pipefd[0]);
    close(pipefd[1]);
}

bool running(utility &u) {
    if (!u.ended && !utility_running(u.pid, u.name, u.status))
        u.ended = true;
    return !u.ended;
}

// Only awk writes the column file, so the file may grow only while awk runs.
bool column_may_grow() { return running(awk_run); }

bool clean_exit(const utility &u) { return WIFEXITED(u.status) && WEXITSTATUS(u.status) == 0; }

// Reaps, and so records the ends of, the utilities that have ended.
void record_ended() {
    running(cat_run);
    running(awk_run);
}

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
    // faults instead of two thousand. Only a hint; failure is fine.
    madvise(val, sizeof val, MADV_HUGEPAGE);
#endif
    number_reader reader(fd, loadbuf, loadbufsize, column_may_grow);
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
    if (!awk_run.ended) {
        awk_run.status = wait_utility(awk_run.pid, awk_run.name);
        awk_run.ended = true;
    }
    if (clean_exit(awk_run) && !column_cut(fd)) {
        if (!cat_run.ended) {
            cat_run.status = wait_utility(cat_run.pid, cat_run.name);
            cat_run.ended = true;
        }
    } else if (running(cat_run)) {
        stop_utilities();
    }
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

// A utility that failed or was killed may have left only part of the column,
// which must not pass for the whole of it.
void check_utility(const utility &u) {
    if (clean_exit(u))
        return;
    if (WIFSIGNALED(u.status))
        std::fprintf(stderr, "ERROR, %s was killed by signal %d; the column may be incomplete\n", u.name,
                     WTERMSIG(u.status));
    else
        std::fprintf(stderr, "ERROR, %s ended with status %d; the column may be incomplete\n", u.name,
                     WEXITSTATUS(u.status));
    std::exit(-1);
}

void check_awk(int fd) {
    check_utility(awk_run);
    if (column_cut(fd)) {
        std::fprintf(stderr, "ERROR, awk's output %s was cut short; the column may be incomplete\n", tmpfn);
        std::exit(-1);
    }
}

}  // namespace

void load_column(int col) {
    const int tmpfd = create_tmp_file();
    start_extraction(col, tmpfd);
    const reading r = read_samples(tmpfd);
    // Once reading has stopped early, nothing more of the column is used:
    // the utilities still running are stopped at once, an endless input with
    // them, and how they end then does not count. One that had already ended
    // may have cut short what was read (a number cut by a killed awk, a word
    // by a dying cat), so its end is checked unless what was read is whole.
    if (r.early || r.err != 0) {
        record_ended();
        stop_utilities();
    } else {
        finish_extraction(tmpfd);
    }
    if (r.err != 0) {
        std::fprintf(stderr, "ERROR, reading %s failed: %s\n", tmpfn, std::strerror(r.err));
        std::exit(-1);
    }
    if (valnb < 2) {
        std::printf("ERROR: no value read in %s\n", tmpfn);
        finish_or_fail(stdout, "standard output", false);
        std::exit(-1);
    }
    if (!r.early || !read_whole(tmpfd, r)) {
        // awk first: when it dies, cat is often killed by the broken pipe after it.
        if (awk_run.ended)
            check_awk(tmpfd);
        if (cat_run.ended)
            check_utility(cat_run);
    }
    close(tmpfd);
}
