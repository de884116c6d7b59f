// Loading the column, in order: the temporary file is created; the
// extraction (cat | awk, extraction.cpp) is started; every block received
// from awk is written into the temporary file before its numbers are read
// into the store; once the reading stops early, awk's output is read on
// until a byte follows the line where it stopped, or until it ends; then
// cat and awk are ended, what was read is checked, and how they ended is
// judged. A failed read of awk's output or a failed write of the column file
// that counts stops cat and awk before its message is written. The run
// writes the column file itself, so that a write that fails is seen
// whatever awk says. Reads tmpfn; writes val and valnb.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "samples/extraction.h"
#include "samples/number_reader.h"
#include "samples/samples.h"
#include "samples/tmp_file.h"
#include "state/state.h"
#include "sys/sys.h"

namespace {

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

struct reading {
    int err;         // errno of a failed read of awk's output, or 0
    bool early;      // stopped at the limit or at text before the end of awk's output was seen
    long long stop;  // where it stopped: at the text, or right after the last value
};

// The numbers of awk's output, read as one stream through a fixed buffer, go
// into val in input order.
reading read_samples(int fd) {
#ifdef TALLIVO_MADV_HUGEPAGE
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
// among the bytes stored; -1 when none of them ends it.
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

// A failure of cat or awk can cut only the last line awk wrote: awk writes a
// line cut short by a dying cat last, and a killed awk leaves its cut at the
// end. (A cut can also turn a number into text, "-5" into "-", or end a
// number early, "1.5e-3" into "1.5e".) So what an early stop read is whole
// once a received byte follows the line where it stopped; until one does,
// awk's output is read on, and stored, though no more of it is used. If it
// ends first, the stop was at the end of the column, and is judged as that
// end: early no more. A failed write ends the receiving, as in the reading.
reading read_past_stop_line(int fd, reading r) {
    if (!r.early || column.err != 0)
        return r;
    long long end = line_end(r.stop);
    for (long long looked = column.stored; end < 0 || end == column.received;) {
        ssize_t n;
        do
            n = read(fd, loadbuf, loadbufsize);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return {n < 0 ? errno : 0, false, r.stop};
        const bool stored = store_received(loadbuf, static_cast<std::size_t>(n));
        if (end < 0) {
            end = line_end(looked);
            looked = column.stored;
        }
        if (!stored)
            break;
    }
    return r;
}

// Which bytes a failed write loses that count: any, when the reading ran to
// the end of what was received; else those up to the end of the line where
// it stopped. Bytes beyond that line were never used.
bool lost_write_counts(const reading &r) { return column.err != 0 && (!r.early || line_end(r.stop) < 0); }

// awk ends every line it writes, so output whose last byte is no newline was
// cut short, whatever awk's status says: some awks exit 0 after their writes
// failed.
bool column_cut() { return column.received > 0 && column.last != '\n'; }

}  // namespace

void load_column(int col) {
    column.fd = create_tmp_file();
    const int fd = start_extraction(col);
    const reading r = read_past_stop_line(fd, read_samples(fd));
    // The column is lost: cat, which may stall on its source, and awk go
    // before that is told, as after a failed awk.
    if (r.err != 0 || lost_write_counts(r)) {
        stop_extraction(fd);
        if (r.err != 0)
            fail(stderr, "ERROR, reading awk's output failed: %s\n", std::strerror(r.err));
        fail(stderr, write_failed, tmpfn, std::strerror(column.err));
    }
    const extraction_end e = {r.early, column_cut()};
    end_extraction(fd, e);
    if (valnb < 2)
        fail(stdout, "ERROR: no value read in %s\n", tmpfn);
    judge_extraction(e);
    close(column.fd);
}
