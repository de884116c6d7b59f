// The mean and the sample variance of finite doubles, each rounded once from
// its exact value. Every finite double is an integer number of units of
// 2^-1074 (its significand shifted by its exponent), and its square one of
// 2^-2148, so both sums are exact integers. They are gathered in 128-bit bins,
// one per exponent, which take a value in a few instructions, then folded
// once into wide integers for the division and the rounding.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "state/state.h"
#include "statistics/exact_sums.h"
#include "statistics/statistics.h"
#include "sys/uint128.h"

namespace {

// A bin holds at most maxvalnb significands (below 2^53) and their squares
// (below 2^106): the sums stay below 2^75 and 2^128.
static_assert(maxvalnb < (1 << 22));

// |x| < 2^1024 is below 2^2098 units and x^2 below 2^4196; with n < 2^22,
// n times the sum of squares and the square of the sum stay below 2^4240,
// and the sum within half the limbs.
constexpr int limbs = 68;

struct wide {
    std::uint64_t w[limbs];
};

void add_shifted(wide &a, uint128 v, int shift) {
    const int at = shift / 64, s = shift % 64;
    const auto lo = static_cast<std::uint64_t>(v), hi = static_cast<std::uint64_t>(v >> 64);
    // s == 0 apart: a shift by 64 is undefined
    const std::uint64_t part[3] = {lo << s, s == 0 ? hi : hi << s | lo >> (64 - s), s == 0 ? 0 : hi >> (64 - s)};
    uint128 carry = 0;
    for (int k = at; k < limbs && (k < at + 3 || carry != 0); ++k) {
        carry += a.w[k];
        if (k < at + 3)
            carry += part[k - at];
        a.w[k] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

// REQUIRES: a >= b.
void subtract(wide &a, const wide &b) {
    std::uint64_t borrow = 0;
    for (int k = 0; k < limbs; ++k) {
        const uint128 d = static_cast<uint128>(a.w[k]) - b.w[k] - borrow;
        a.w[k] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
}

bool less(const wide &a, const wide &b) {
    for (int k = limbs - 1; k >= 0; --k)
        if (a.w[k] != b.w[k])
            return a.w[k] < b.w[k];
    return false;
}

void multiply(wide &a, std::uint64_t m) {
    uint128 carry = 0;
    for (std::uint64_t &w : a.w) {
        carry += static_cast<uint128>(w) * m;
        w = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

// REQUIRES: a below 2^(64 * limbs / 2).
wide square(const wide &a) {
    int used = limbs;
    while (used > 0 && a.w[used - 1] == 0)
        --used;
    wide r{};
    for (int i = 0; i < used; ++i) {
        uint128 carry = 0;
        for (int j = 0; j < used; ++j) {
            carry += static_cast<uint128>(a.w[i]) * a.w[j] + r.w[i + j];
            r.w[i + j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        r.w[i + used] = static_cast<std::uint64_t>(carry);
    }
    return r;
}

// a becomes a / d; returns the remainder.
std::uint64_t divide(wide &a, std::uint64_t d) {
    uint128 r = 0;
    for (int k = limbs - 1; k >= 0; --k) {
        r = r << 64 | a.w[k];
        a.w[k] = static_cast<std::uint64_t>(r / d);
        r %= d;
    }
    return static_cast<std::uint64_t>(r);
}

int bit_length(const wide &a) {
    for (int k = limbs - 1; k >= 0; --k)
        if (a.w[k] != 0)
            return 64 * k + static_cast<int>(std::bit_width(a.w[k]));
    return 0;
}

// Bits at..at+63 of a.
std::uint64_t bits_at(const wide &a, int at) {
    const int k = at / 64, s = at % 64;
    const std::uint64_t next = k + 1 < limbs ? a.w[k + 1] : 0;
    return s == 0 ? a.w[k] : a.w[k] >> s | next << (64 - s);
}

// Whether any of the bits below `at` is set.
bool any_below(const wide &a, int at) {
    const int k = at / 64, s = at % 64;
    if (s != 0 && (a.w[k] & ((std::uint64_t{1} << s) - 1)) != 0)
        return true;
    return std::any_of(a.w, a.w + k, [](std::uint64_t w) { return w != 0; });
}

// a / d units of 2^-scale, rounded to the nearest double, ties to even, on
// the grid of 53 significant bits that ends at 2^-1074. REQUIRES: d < 2^63,
// scale >= 1074; a is spent.
double rounded(wide &a, std::uint64_t d, int scale) {
    const std::uint64_t r = divide(a, d);
    const int at = std::max(bit_length(a) - 53, scale - 1074);  // the place of the last bit kept
    const std::uint64_t m = bits_at(a, at);
    bool up;
    if (at == 0)  // the remainder is all that lies below
        up = 2 * r > d || (2 * r == d && (m & 1) != 0);
    else
        up = (bits_at(a, at - 1) & 1) != 0 && (r != 0 || any_below(a, at - 1) || (m & 1) != 0);
    // exact but where it overflows to inf, as it must
    return std::ldexp(static_cast<double>(m + up), at - scale);
}

}  // namespace

void exact_sums::clear() { std::fill(std::begin(bins), std::end(bins), bin{}); }

void exact_sums::add(const double *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = std::bit_cast<std::uint64_t>(x[i]);
        const auto e = static_cast<unsigned>(b >> 52 & 0x7ff);
        const std::uint64_t m = (b & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{e != 0} << 52;
        const auto sign = static_cast<std::int64_t>(0 - (b >> 63));  // -1 for a negative x
        bins[e].sum += static_cast<uint128>((static_cast<std::int64_t>(m) ^ sign) - sign);
        bins[e].squares += static_cast<uint128>(m) * m;
    }
}

void exact_sums::add(const exact_sums &other) {
    for (int e = 0; e < 2048; ++e) {
        bins[e].sum += other.bins[e].sum;
        bins[e].squares += other.bins[e].squares;
    }
}

moments exact_sums::result(int n) const {
    // The two signs apart, so that the folds only add. Bin 2047 holds the
    // infinities and NaNs, which have no such sum.
    wide plus{}, minus{}, squares{};
    for (int e = 0; e < 2047; ++e) {
        const int shift = std::max(e, 1) - 1;  // a subnormal counts units, as the smallest normal
        const uint128 s = bins[e].sum;
        if (s >> 127 != 0)
            add_shifted(minus, -s, shift);
        else if (s != 0)
            add_shifted(plus, s, shift);
        if (bins[e].squares != 0)
            add_shifted(squares, bins[e].squares, 2 * shift);
    }
    const bool negative = less(plus, minus);
    wide sum = negative ? minus : plus;
    subtract(sum, negative ? plus : minus);
    // n * sum(x^2) - (sum x)^2 = n * sum((x - mean)^2), at least zero
    multiply(squares, static_cast<std::uint64_t>(n));
    subtract(squares, square(sum));
    moments mo;
    mo.mean = rounded(sum, static_cast<std::uint64_t>(n), 1074);
    if (negative)
        mo.mean = -mo.mean;  // -0.0 where a negative mean rounds to zero
    mo.variance = rounded(squares, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n - 1), 2148);
    return mo;
}

moments exact_moments(const double *x, int n) {
    static exact_sums sums;
    sums.clear();
    sums.add(x, static_cast<std::size_t>(n));
    return sums.result(n);
}
