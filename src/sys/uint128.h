// Unsigned 128-bit integers, for the exact sums of the statistics and the
// fixed-point formatting of the histogram. uint128 is the compiler's own
// type where it has one (__SIZEOF_INT128__, on 64-bit targets), and
// portable_uint128 elsewhere: two 64-bit halves with the same arithmetic,
// modulo 2^128, and the same preconditions (a shift by less than 128, no
// division by zero). portable_uint128 is defined everywhere, so that the
// unit tests compare it with the compiler's type operation by operation.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <type_traits>

class portable_uint128 {
public:
    constexpr portable_uint128() = default;

    // From any integer, as the built-in conversion does: a negative value
    // wraps modulo 2^128, its sign extended into the high half.
    template <std::integral T>
    constexpr portable_uint128(T v) : lo_(static_cast<std::uint64_t>(v)) {
        if constexpr (std::is_signed_v<T>)
            hi_ = v < 0 ? ~std::uint64_t{0} : 0;
    }

    // The low 64 bits.
    constexpr explicit operator std::uint64_t() const { return lo_; }

    friend constexpr bool operator==(portable_uint128, portable_uint128) = default;
    friend constexpr std::strong_ordering operator<=>(portable_uint128 a, portable_uint128 b) {
        return a.hi_ != b.hi_ ? a.hi_ <=> b.hi_ : a.lo_ <=> b.lo_;
    }

    friend constexpr portable_uint128 operator+(portable_uint128 a, portable_uint128 b) {
        const std::uint64_t lo = a.lo_ + b.lo_;
        return {a.hi_ + b.hi_ + (lo < a.lo_), lo};
    }
    friend constexpr portable_uint128 operator-(portable_uint128 a, portable_uint128 b) {
        return {a.hi_ - b.hi_ - (a.lo_ < b.lo_), a.lo_ - b.lo_};
    }
    constexpr portable_uint128 operator-() const { return portable_uint128{} - *this; }

    // The full 128-bit product of the low halves, from 32-bit pieces, and
    // the cross terms, which reach the high half only.
    friend constexpr portable_uint128 operator*(portable_uint128 a, portable_uint128 b) {
        constexpr std::uint64_t low32 = 0xffffffff;
        const std::uint64_t a0 = a.lo_ & low32, a1 = a.lo_ >> 32, b0 = b.lo_ & low32, b1 = b.lo_ >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & low32) + (p10 & low32);  // below 3 * 2^32
        const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
        return {hi + a.lo_ * b.hi_ + a.hi_ * b.lo_, mid << 32 | (p00 & low32)};
    }

    friend constexpr portable_uint128 operator/(portable_uint128 a, portable_uint128 b) {
        portable_uint128 r;
        return divide(a, b, r);
    }
    friend constexpr portable_uint128 operator%(portable_uint128 a, portable_uint128 b) {
        portable_uint128 r;
        divide(a, b, r);
        return r;
    }

    friend constexpr portable_uint128 operator<<(portable_uint128 a, int s) {
        if (s == 0)
            return a;
        if (s >= 64)
            return {a.lo_ << (s - 64), 0};
        return {a.hi_ << s | a.lo_ >> (64 - s), a.lo_ << s};
    }
    friend constexpr portable_uint128 operator>>(portable_uint128 a, int s) {
        if (s == 0)
            return a;
        if (s >= 64)
            return {0, a.hi_ >> (s - 64)};
        return {a.hi_ >> s, a.lo_ >> s | a.hi_ << (64 - s)};
    }

    friend constexpr portable_uint128 operator&(portable_uint128 a, portable_uint128 b) {
        return {a.hi_ & b.hi_, a.lo_ & b.lo_};
    }
    friend constexpr portable_uint128 operator|(portable_uint128 a, portable_uint128 b) {
        return {a.hi_ | b.hi_, a.lo_ | b.lo_};
    }
    friend constexpr portable_uint128 operator^(portable_uint128 a, portable_uint128 b) {
        return {a.hi_ ^ b.hi_, a.lo_ ^ b.lo_};
    }
    constexpr portable_uint128 operator~() const { return {~hi_, ~lo_}; }

    constexpr portable_uint128 &operator+=(portable_uint128 b) { return *this = *this + b; }
    constexpr portable_uint128 &operator-=(portable_uint128 b) { return *this = *this - b; }
    constexpr portable_uint128 &operator*=(portable_uint128 b) { return *this = *this * b; }
    constexpr portable_uint128 &operator/=(portable_uint128 b) { return *this = *this / b; }
    constexpr portable_uint128 &operator%=(portable_uint128 b) { return *this = *this % b; }
    constexpr portable_uint128 &operator<<=(int s) { return *this = *this << s; }
    constexpr portable_uint128 &operator>>=(int s) { return *this = *this >> s; }
    constexpr portable_uint128 &operator&=(portable_uint128 b) { return *this = *this & b; }
    constexpr portable_uint128 &operator|=(portable_uint128 b) { return *this = *this | b; }
    constexpr portable_uint128 &operator^=(portable_uint128 b) { return *this = *this ^ b; }

private:
    constexpr portable_uint128(std::uint64_t hi, std::uint64_t lo) : hi_(hi), lo_(lo) {}

    // a / b, and the remainder in r: long division, a bit at a time, or the
    // machine's division where both fit in 64 bits. REQUIRES: b != 0.
    static constexpr portable_uint128 divide(portable_uint128 a, portable_uint128 b, portable_uint128 &r) {
        if (a.hi_ == 0 && b.hi_ == 0) {
            r = a.lo_ % b.lo_;
            return a.lo_ / b.lo_;
        }
        portable_uint128 q;
        r = 0;
        // r stays within the bits of a taken so far, so r << 1 loses none
        for (int i = 127; i >= 0; --i) {
            r = r << 1 | ((a >> i).lo_ & 1);
            if (r >= b) {
                r -= b;
                q.lo_ |= i < 64 ? std::uint64_t{1} << i : 0;
                q.hi_ |= i >= 64 ? std::uint64_t{1} << (i - 64) : 0;
            }
        }
        return q;
    }

    std::uint64_t hi_ = 0;
    std::uint64_t lo_ = 0;
};

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 uint128;
#else
using uint128 = portable_uint128;
#endif
