// Plain reference forms that the unit tests and the fuzz targets compare the
// tool's faster code with, and a helper that captures what a writer prints.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/state.h"

// What strtod makes of text: skip C white space, convert, until a conversion
// fails; stop is where that happens. A NUL byte begins no number, as for the
// tool's reader.
inline std::vector<double> strtod_values(const std::string &text, long long &stop) {
    std::vector<double> values;
    const char *p = text.c_str();
    for (;;) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        char *e;
        const double v = std::strtod(p, &e);
        if (e == p)
            break;
        values.push_back(v);
        p = e;
    }
    stop = p - text.c_str();
    return values;
}

// The same double: the same bits, or NaNs of the same sign (a NaN's payload
// is not compared). The reader must give strtod's NaN sign as well.
inline bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The half-width exactly as the rule states it: a linear search for the
// anchor and a walk of one value at a time. REQUIRES: val sorted.
inline double walked_half_width(double level, double centre) {
    const int last = valnb - 1;
    int i = 0;
    while (i < last && !(val[i] < centre && centre <= val[i + 1]))
        ++i;
    if (i == last)
        return -1.0;
    const int count = static_cast<int>(std::floor(valnb * level));
    int lo = i, hi = i;
    for (int step = 0; step < count; ++step) {
        if (lo == 0)
            ++hi;
        else if (hi == last)
            --lo;
        else if (val[hi + 1] - centre > centre - val[lo - 1])
            --lo;
        else
            ++hi;
    }
    const double below = centre - val[lo], above = val[hi] - centre;
    return below > above ? below : above;
}

// An exact binary fraction, (-1)^neg * mag * 2^exp. Every finite double is
// one, and so are their sums and products: schoolbook arithmetic on 32-bit
// digits, slow and plain, and nothing in common with the tool's bins.
struct dyadic {
    bool neg = false;
    std::vector<std::uint32_t> mag;  // least significant digit first; no digits for zero
    long exp = 0;
};

using digits = std::vector<std::uint32_t>;

inline void trim(digits &m) {
    while (!m.empty() && m.back() == 0)
        m.pop_back();
}

inline digits shifted_up(const digits &m, long bits) {
    digits r(static_cast<std::size_t>(bits / 32), 0);
    const int s = static_cast<int>(bits % 32);
    std::uint32_t carry = 0;
    for (std::uint32_t d : m) {
        r.push_back(d << s | carry);
        carry = s == 0 ? 0 : d >> (32 - s);
    }
    r.push_back(carry);
    trim(r);
    return r;
}

inline bool below(const digits &a, const digits &b) {
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

inline digits added(const digits &a, const digits &b) {
    digits r;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        carry += (i < a.size() ? a[i] : 0) + std::uint64_t{i < b.size() ? b[i] : 0};
        r.push_back(static_cast<std::uint32_t>(carry));
        carry >>= 32;
    }
    trim(r);
    return r;
}

// REQUIRES: a >= b.
inline digits subtracted(const digits &a, const digits &b) {
    digits r;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t d = std::int64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        r.push_back(static_cast<std::uint32_t>(d + (borrow << 32)));
    }
    trim(r);
    return r;
}

inline dyadic exact(double x) {
    int e;
    const double f = std::frexp(std::fabs(x), &e);  // in [0.5, 1), or 0
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    dyadic d{x < 0, {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)}, e - 53};
    trim(d.mag);
    return d;
}

inline dyadic exact_integer(std::uint64_t v) { return exact(static_cast<double>(v)); }  // REQUIRES: v < 2^53

inline dyadic negated(dyadic a) {
    a.neg = !a.neg && !a.mag.empty();
    return a;
}

inline dyadic plus(const dyadic &a, const dyadic &b) {
    const long exp = std::min(a.exp, b.exp);
    const digits x = shifted_up(a.mag, a.exp - exp), y = shifted_up(b.mag, b.exp - exp);
    dyadic r;
    r.exp = exp;
    if (a.neg == b.neg) {
        r.mag = added(x, y);
        r.neg = a.neg;
    } else if (below(x, y)) {
        r.mag = subtracted(y, x);
        r.neg = b.neg;
    } else {
        r.mag = subtracted(x, y);
        r.neg = a.neg && !r.mag.empty();
    }
    return r;
}

inline dyadic times(const dyadic &a, const dyadic &b) {
    dyadic r{a.neg != b.neg, digits(a.mag.size() + b.mag.size(), 0), a.exp + b.exp};
    for (std::size_t i = 0; i < a.mag.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.mag.size(); ++j) {
            carry += std::uint64_t{a.mag[i]} * b.mag[j] + r.mag[i + j];
            r.mag[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        r.mag[i + b.mag.size()] = static_cast<std::uint32_t>(carry);
    }
    trim(r.mag);
    r.neg = r.neg && !r.mag.empty();
    return r;
}

// The sign of a - b.
inline int compare(const dyadic &a, const dyadic &b) {
    const dyadic d = plus(a, negated(b));
    return d.mag.empty() ? 0 : d.neg ? -1 : 1;
}

// Whether r is num / den (den > 0) rounded to the nearest double, ties to
// even, which makes it inf from 2^1024 - 2^970 up. By cross-multiplication:
// num lies between den times the midpoints from r to its neighbours, and on
// one only where r's last significand bit is 0. A zero's sign is not looked at.
inline bool rounds_to(const dyadic &num, const dyadic &den, double r) {
    if (std::isnan(r))
        return false;
    auto point = [](double x) {  // 2^1024 standing for inf
        return std::isinf(x) ? dyadic{x < 0, {1}, 1024} : exact(x);
    };
    const bool even = (std::bit_cast<std::uint64_t>(r) & 1) == 0;
    for (const double toward : {-INFINITY, INFINITY}) {
        if (r == toward)
            continue;
        dyadic mid = plus(point(r), point(std::nextafter(r, toward)));
        --mid.exp;
        const int c = compare(num, times(mid, den));
        if ((toward < 0 ? c < 0 : c > 0) || (c == 0 && !even))
            return false;
    }
    return true;
}

// What is wrong with mean and variance as the figures of x[0..n), all finite,
// n >= 2; "" when nothing. Each must be its exact value rounded once as
// rounds_to has it: the mean sum / n, the sample variance
// (n sum(x^2) - sum^2) / (n (n - 1)), which is sum((x - mean)^2) / (n - 1)
// and, unlike it, needs no square of a number as wide as the sum per value;
// and a zero mean is -0.0 only where the exact one is negative.
inline std::string moments_fault(const double *x, int n, double mean, double variance) {
    dyadic sum, squares;
    for (int i = 0; i < n; ++i) {
        const dyadic e = exact(x[i]);
        sum = plus(sum, e);
        squares = plus(squares, times(e, e));
    }
    const dyadic count = exact_integer(static_cast<std::uint64_t>(n));
    const dyadic deviations = plus(times(count, squares), negated(times(sum, sum)));
    const dyadic den = times(count, exact_integer(static_cast<std::uint64_t>(n - 1)));
    char s[160] = "";
    if (!rounds_to(sum, count, mean))
        std::snprintf(s, sizeof s, "the mean %a is not the exact one rounded", mean);
    else if (mean == 0 && std::signbit(mean) != sum.neg)
        std::snprintf(s, sizeof s, "the mean %a has the wrong sign", mean);
    else if (!rounds_to(deviations, den, variance))
        std::snprintf(s, sizeof s, "the variance %a is not the exact one rounded", variance);
    return s;
}

// What write(FILE *) prints.
template <class Writer> std::string captured(Writer write) {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    write(fp);
    std::fclose(fp);
    std::string s(text, size);
    std::free(text);
    return s;
}
