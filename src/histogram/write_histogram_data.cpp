// The histogram data file: one "%f %d\n" line per bin, bins in ascending
// order. A stretch without values has no line; only a step too small to move
// the smallest value (1e17 + 0.01 is 1e17) leaves a first bin with the count
// 0. Up to a line per value, so the lines are formatted by hand into
// buffers, to the same bytes as printf in the C locale, and, where there are
// many, on a few threads while the main thread writes them.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "histogram/histogram.h"
#include "state/state.h"
#include "sys/portable_arithmetic.h"
#include "sys/sys.h"
#include "sys/uint128.h"

namespace {

// Longest line: "-" and 309 integer digits of the largest double, ".",
// six decimals, a blank and an int.
constexpr std::size_t maxline = 340;

// "00" to "99": the six decimals are written two at a time.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

// "%f" of x: with |x| < 2^43, x = m * 2^e is scaled by 10^6 and rounded to
// an integer (half to even, as printf rounds) in exact 128-bit arithmetic,
// which spares the common case snprintf's parsing of its format; snprintf
// takes the rare rest (large values, inf and nan). std::to_chars would not
// do for them: libc++ spells the NaN of inf - inf "-nan(ind)" where printf
// writes "-nan".
char *format_fixed6(char *p, double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased >= 1023 + 43)
        return p + std::snprintf(p, maxline, "%.6f", x);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal: x = m * 2^-1074
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        shift = 1075 - biased;  // at least 10, as |x| < 2^43
    }
    std::uint64_t q = 0;  // |x| * 10^6, rounded; 0 when x is far below 5e-7
    if (shift < 128) {
        const uint128 n = static_cast<uint128>(m) * 1000000u;
        const uint128 half = static_cast<uint128>(1) << (shift - 1);
        const uint128 rest = n & ((half << 1) - 1);
        q = static_cast<std::uint64_t>(n >> shift);
        q += rest > half || (rest == half && (q & 1) != 0);
    }
    if (bits >> 63)
        *p++ = '-';
    p = std::to_chars(p, p + 24, q / 1000000).ptr;
    *p++ = '.';
    const auto frac = static_cast<unsigned>(q % 1000000);
    std::memcpy(p, digit_pairs.data() + 2 * (frac / 10000), 2);
    std::memcpy(p + 2, digit_pairs.data() + 2 * (frac / 100 % 100), 2);
    std::memcpy(p + 4, digit_pairs.data() + 2 * (frac % 100), 2);
    return p + 6;
}

char *format_bin(char *p, double centre, int count) {
    p = format_fixed6(p, centre);
    *p++ = ' ';
    p = std::to_chars(p, p + 16, count).ptr;
    *p++ = '\n';
    return p;
}

// The lines go out in chunks of at most this many bytes, each written as
// soon as the next line might not fit.
constexpr std::size_t chunk = 1 << 16;

// The main thread's chunk, and the chunks the workers format into: the
// piece k of the values (below) into chunks[1 + k % slots].
constexpr int max_workers = 3;
constexpr int slots = max_workers + 1;
char chunks[1 + slots][chunk];

// Where the walk over the sorted values stands: the next value, the bin's
// upper bound and count, and the value at which the walk ends with the
// bin it is in.
struct bin_walk {
    histogram_step hs;
    int i;
    double upper;
    int count;
    int stop;
};

// Formats the bins from where w stands into p until a line might not fit
// before end; true once the walk's last bin is in. Plain double arithmetic,
// no tolerance: a value equal to the upper bound opens the next bin, and a
// new bin starts at its first value. An infinite step makes NaNs of
// inf - inf: portable_nan gives them one sign.
bool format_bins(bin_walk &w, char *&p, const char *end) {
    const double step = w.hs.step, halfstep = w.hs.halfstep;
    double upper = w.upper;
    int count = w.count, i = w.i;
    bool done = false;
    for (;; ++i) {
        if (i < w.stop && upper > val[i]) {
            ++count;
            continue;
        }
        if (p + maxline > end)
            break;
        p = format_bin(p, portable_nan(upper - halfstep, upper, halfstep), count);
        if (i == w.stop) {
            done = true;
            break;
        }
        upper = portable_nan(val[i] + step, val[i], step);
        count = 1;
    }
    w.upper = upper;
    w.count = count;
    w.i = i;
    return done;
}

// The first failed write's errno is kept in err: later calls on the failed
// stream need not say why, and write nothing more.
void write_chunk(FILE *fp, const char *buf, std::size_t size, int &err) {
    if (err != 0)
        return;
    errno = 0;
    if (std::fwrite(buf, 1, size, fp) != size)
        err = errno != 0 ? errno : EIO;
}

// Many lines are formatted by workers, piece by piece, and written by the
// main thread in order, so that the file and every errno are the main
// thread's. A value opens a bin wherever the value before it plus the step
// is at most it, whatever bin that one was in: there the values are cut.
// Piece 0 goes on from where the main thread's first chunk stopped; each
// window of `window` values after it that has a cut starts a piece at its
// first one, which ends where the next piece starts. A piece that outgrows
// its chunk waits for the main thread to write what it holds, and goes on.
class pieces {
public:
    static constexpr int max_pieces = 4096;

    pieces(const bin_walk &w, int window) : first(w) {
        for (int from = w.i + window; from < valnb; from += window) {
            ++windows;
            const int to = valnb - from > window ? from + window : valnb;
            for (int j = from; j < to; ++j)
                if (val[j - 1] + w.hs.step <= val[j]) {
                    starts[count++] = j;
                    break;
                }
        }
        for (int i = 0; i < slots; ++i)
            slots_[i].turn.store(i, std::memory_order_relaxed);
    }

    // Where few windows have a cut, long pieces would go to the main
    // thread chunk by chunk, each waiting for the other.
    bool worth_sharing() const { return count * 4 >= windows * 3; }

    // A worker's loop: takes the next piece until none is left.
    void format() {
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            slot &s = slots_[k % slots];
            wait_while_not(s.turn, k);  // the piece that had this chunk before is out
            bin_walk w = first;
            if (k > 0) {
                const int j = starts[k];
                w.i = j + 1;
                w.upper = portable_nan(val[j] + first.hs.step, val[j], first.hs.step);
                w.count = 1;
            }
            w.stop = k + 1 < count ? starts[k + 1] : valnb;
            char *const buf = chunks[1 + k % slots];
            for (bool last = false; !last;) {
                char *p = buf;
                last = format_bins(w, p, buf + chunk);
                s.size = static_cast<std::size_t>(p - buf);
                s.last = last;
                s.full.store(1, std::memory_order_release);
                s.full.notify_one();
                if (!last)
                    s.full.wait(1, std::memory_order_acquire);
            }
        }
    }

    // The main thread's loop: writes the pieces in order.
    void write(FILE *fp, int &err) {
        for (int k = 0; k < count; ++k) {
            slot &s = slots_[k % slots];
            for (bool last = false; !last;) {
                s.full.wait(0, std::memory_order_acquire);
                last = s.last;
                write_chunk(fp, chunks[1 + k % slots], s.size, err);
                if (last) {
                    s.full.store(0, std::memory_order_relaxed);
                    s.turn.store(k + slots, std::memory_order_release);
                    s.turn.notify_one();
                } else {
                    s.full.store(0, std::memory_order_release);
                    s.full.notify_one();
                }
            }
        }
    }

private:
    // One chunk's hand-over between its worker and the main thread.
    struct slot {
        std::atomic<int> turn;     // the piece that may format into the chunk
        std::atomic<int> full{0};  // 1 while it holds lines not yet written
        std::size_t size = 0;
        bool last = false;  // its piece's last lines
    };

    static void wait_while_not(std::atomic<int> &a, int want) {
        for (int now; (now = a.load(std::memory_order_acquire)) != want;)
            a.wait(now, std::memory_order_acquire);
    }

    const bin_walk first;
    int starts[max_pieces];  // each piece's first value, but piece 0's: first's
    int count = 1;
    int windows = 0;
    slot slots_[slots];
    std::atomic<int> next{0};  // the next piece a worker takes
};

}  // namespace

int write_bins(FILE *fp, const histogram_step &hs) {
    bin_walk w{hs, 0, portable_nan(val[0] + hs.step, val[0], hs.step), 0, valnb};
    int err = 0;
    char *p = chunks[0];
    bool last = format_bins(w, p, chunks[0] + chunk);
    // A file of one chunk, or a run on one CPU, is not worth a thread. The
    // windows hold somewhat fewer values than the first chunk, so that the
    // lines of most pieces fit into one, and are at most max_pieces - 1.
    std::thread workers[max_workers];
    int started = 0;
    const int tasks = std::min(usable_cpus() - 1, max_workers);
    std::optional<pieces> shared;
    if (!last && tasks > 0)
        shared.emplace(w, std::max({w.i - w.i / 8, valnb / (pieces::max_pieces - 1) + 1}));
    if (shared && shared->worth_sharing())
        started = start_threads(
            workers, 0, tasks, [](void *s, int) { static_cast<pieces *>(s)->format(); }, &*shared);
    write_chunk(fp, chunks[0], static_cast<std::size_t>(p - chunks[0]), err);
    if (started > 0) {
        shared->write(fp, err);
        for (int t = 0; t < started; ++t)
            workers[t].join();
        return err;
    }
    while (!last) {
        p = chunks[0];
        last = format_bins(w, p, chunks[0] + chunk);
        write_chunk(fp, chunks[0], static_cast<std::size_t>(p - chunks[0]), err);
    }
    return err;
}

void write_histogram_data(const histogram_step &hs) {
    std::printf("histogram data file is:\t\t%s\n", hdatfn);
    std::printf("histogram gnuplot file is:\t%s\n", hdemfn);
    FILE *fp = open_output(hdatfn);
    // The variable's name in the message is kept: the manual gives these words.
    if (fp == nullptr)
        fail(stderr, "ERROR, fopen failed for hdatfn: %s\n", std::strerror(errno));
    const int err = write_bins(fp, hs);
    if (err != 0)
        fail(stderr, write_failed, hdatfn, std::strerror(err));
    finish_or_fail(fp, hdatfn, true);
}
