// The histogram data file: one "%f %d\n" line per bin, bins in ascending
// order. A stretch without values has no line; only a step too small to move
// the smallest value (1e17 + 0.01 is 1e17) leaves a first bin with the count
// 0. Up to a line per value, so the lines are formatted by hand into one
// buffer, to the same bytes as printf in the C locale.
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

}  // namespace

int write_bins(FILE *fp, const histogram_step &hs) {
    static char buf[1 << 16];
    char *p = buf;
    // The first failed write's errno is kept: later calls on the failed
    // stream need not say why.
    int err = 0;
    auto flush = [&] {
        const auto size = static_cast<std::size_t>(p - buf);
        if (err == 0) {
            errno = 0;
            if (std::fwrite(buf, 1, size, fp) != size)
                err = errno != 0 ? errno : EIO;
        }
        p = buf;
    };
    // Plain double arithmetic, no tolerance: a value equal to the upper bound
    // opens the next bin, and a new bin starts at its first value.
    // An infinite step makes NaNs of inf - inf: portable_nan gives them one sign.
    double upper = portable_nan(val[0] + hs.step, val[0], hs.step);
    int count = 0;
    for (int i = 0; i < valnb; ++i) {
        if (upper > val[i]) {
            ++count;
            continue;
        }
        if (p + maxline > buf + sizeof buf)
            flush();
        p = format_bin(p, portable_nan(upper - hs.halfstep, upper, hs.halfstep), count);
        upper = portable_nan(val[i] + hs.step, val[i], hs.step);
        count = 1;
    }
    if (p + maxline > buf + sizeof buf)
        flush();
    p = format_bin(p, portable_nan(upper - hs.halfstep, upper, hs.halfstep), count);
    flush();
    return err;
}

void write_histogram_data(const histogram_step &hs) {
    std::printf("histogram data file is:\t\t%s\n", hdatfn);
    std::printf("histogram gnuplot file is:\t%s\n", hdemfn);
    FILE *fp = std::fopen(hdatfn, "we");
    // The variable's name in the message is kept: the manual gives these words.
    if (fp == nullptr)
        fail(stderr, "ERROR, fopen failed for hdatfn: %s\n", std::strerror(errno));
    const int err = write_bins(fp, hs);
    if (err != 0)
        fail(stderr, write_failed, hdatfn, std::strerror(err));
    finish_or_fail(fp, hdatfn, true);
}
