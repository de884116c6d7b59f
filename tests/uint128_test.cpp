// portable_uint128, the 128-bit integer of the targets without one, against
// the compiler's unsigned __int128, operation by operation: on the values
// where carries, borrows and shifts cross the halves, and on a seeded random
// set whose operands are of every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sys/uint128.h"

#ifdef __SIZEOF_INT128__

namespace {

// __extension__ keeps a pedantic build from complaining that ISO C++ has no such type.
__extension__ typedef unsigned __int128 native;

// The cast comes before the shift because shifting a 64-bit value by 64 is undefined. hi_lo(1, 0)
// is 2^64.
native hi_lo(std::uint64_t hi, std::uint64_t lo) { return static_cast<native>(hi) << 64 | lo; }

// Goes through the type's own constructor, << and |, so every test that starts here leans on those
// three as well.
portable_uint128 portable(native v) {
    return portable_uint128(static_cast<std::uint64_t>(v >> 64)) << 64 | static_cast<std::uint64_t>(v);
}

// printf has no conversion for 128 bits, so each half is printed on its own. The padding to 16
// digits keeps the low half's leading zeros: without it hi_lo(1, 1) would read as 11. 32 digits
// and the terminator fit in s.
std::string hex(native v) {
    char s[40];
    std::snprintf(s, sizeof s, "%016llx%016llx", static_cast<unsigned long long>(v >> 64),
                  static_cast<unsigned long long>(v));
    return s;
}

// Compared through both halves, so that a fault in the shift that portable()
// uses shows as well.
::testing::AssertionResult same(native expected, portable_uint128 got) {
    const auto lo = static_cast<std::uint64_t>(got);
    const auto hi = static_cast<std::uint64_t>(got >> 64);
    if (hi == static_cast<std::uint64_t>(expected >> 64) && lo == static_cast<std::uint64_t>(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << hex(expected) << ", got " << hex(hi_lo(hi, lo));
}

// The order matters: CompoundAssignmentsAreTheOperators picks operands by index. The fixed values
// are v[0] to v[19] and the 300 random ones follow, so a value put in before the end changes what
// that test covers.
std::vector<native> operands() {
    const std::uint64_t max = ~std::uint64_t{0};
    std::vector<native> v = {0,
                             1,
                             2,
                             3,
                             0xffffffff,
                             0x100000000,
                             0x100000001,
                             std::uint64_t{1} << 63,
                             max - 1,
                             max,
                             hi_lo(1, 0),
                             hi_lo(1, 1),
                             hi_lo(1, max),
                             hi_lo(0xffffffff, max),
                             hi_lo(0x100000000, 0),
                             hi_lo(std::uint64_t{1} << 63, 0),
                             hi_lo(std::uint64_t{1} << 63, max),
                             hi_lo(max, 0),
                             hi_lo(max, max - 1),
                             hi_lo(max, max)};
    std::mt19937_64 rng(20261224);
    for (int i = 0; i < 300; ++i) {
        // every length from 1 to 128 bits, so that both halves and the
        // machine-division shortcut are all reached
        const int bits = 1 + static_cast<int>(rng() % 128);
        const native r = hi_lo(rng(), rng());
        // The mask keeps the low bits: for bits == 3 it is 7. At 128 the shift itself would be
        // undefined, so r is taken whole. The top bit kept may be 0, so bits is an upper limit on
        // the length.
        v.push_back(bits == 128 ? r : r & ((static_cast<native>(1) << bits) - 1));
    }
    return v;
}

TEST(Uint128, ConversionsAreTheBuiltIns) {
    // Negative values must be sign-extended into the high half: -1 becomes hi_lo(max, max), not
    // hi_lo(0, max).
    const std::int64_t signed_values[] = {0, 1, -1, -2, INT64_MIN, INT64_MAX, -1234567890123};
    for (std::int64_t x : signed_values)
        EXPECT_TRUE(same(static_cast<native>(x), portable_uint128(x))) << x;
    for (int x : {0, 7, -7})
        EXPECT_TRUE(same(static_cast<native>(x), portable_uint128(x))) << x;
    for (native a : operands()) {
        EXPECT_TRUE(same(static_cast<std::uint64_t>(a), portable_uint128(static_cast<std::uint64_t>(a))));
        EXPECT_EQ(static_cast<std::uint64_t>(portable(a)), static_cast<std::uint64_t>(a)) << hex(a);
    }
}

TEST(Uint128, UnaryOperationsAndShifts) {
    for (native a : operands()) {
        const portable_uint128 p = portable(a);
        EXPECT_TRUE(same(~a, ~p)) << hex(a);
        // Negation wraps modulo 2^128: 0 stays 0, and 1 becomes all ones.
        EXPECT_TRUE(same(-a, -p)) << hex(a);
        // Stops at 127 because the built-in shift by 128 is undefined. 0, 63, 64 and 65 are where
        // a shift made of two halves changes its course.
        for (int s = 0; s < 128; ++s) {
            EXPECT_TRUE(same(a << s, p << s)) << hex(a) << " << " << s;
            EXPECT_TRUE(same(a >> s, p >> s)) << hex(a) << " >> " << s;
            portable_uint128 l = p, r = p;
            l <<= s;
            r >>= s;
            EXPECT_TRUE(same(a << s, l) && same(a >> s, r)) << hex(a) << ", " << s;
        }
    }
}

TEST(Uint128, BinaryOperations) {
    const std::vector<native> v = operands();
    for (native a : v) {
        // Pairs are taken in both orders, since -, /, % and the orderings depend on it, and each
        // value also meets itself.
        for (native b : v) {
            const portable_uint128 p = portable(a), q = portable(b);
            const std::string both = hex(a) + ", " + hex(b);
            // Results wrap modulo 2^128. max + 1 carries into hi_lo(1, 0), 0 - 1 borrows through
            // both halves, and hi_lo(1, 0) squared is 0.
            EXPECT_TRUE(same(a + b, p + q)) << both;
            EXPECT_TRUE(same(a - b, p - q)) << both;
            EXPECT_TRUE(same(a * b, p * q)) << both;
            EXPECT_TRUE(same(a & b, p & q)) << both;
            EXPECT_TRUE(same(a | b, p | q)) << both;
            EXPECT_TRUE(same(a ^ b, p ^ q)) << both;
            // 0 is among the operands, and the built-in division by it is undefined.
            if (b != 0) {
                EXPECT_TRUE(same(a / b, p / q)) << both;
                EXPECT_TRUE(same(a % b, p % q)) << both;
            }
            EXPECT_EQ(a == b, p == q) << both;
            EXPECT_EQ(a != b, p != q) << both;
            EXPECT_EQ(a < b, p < q) << both;
            EXPECT_EQ(a <= b, p <= q) << both;
            EXPECT_EQ(a > b, p > q) << both;
            EXPECT_EQ(a >= b, p >= q) << both;
        }
    }
}

TEST(Uint128, CompoundAssignmentsAreTheOperators) {
    const std::vector<native> v = operands();
    for (native a : v) {
        for (native b : {v[3], v[7], v[12], v[18], v[19], v[40], v[200]}) {
            native n = a;
            portable_uint128 p = portable(a);
            const portable_uint128 q = portable(b);
            // n and p carry their result from step to step, so one mismatch can make later checks
            // fail too. For a = 1, b = 3 they go 4, 12, 9, 10, 11, 8 and, after the division, 2.
            n += b, p += q;
            EXPECT_TRUE(same(n, p));
            n *= b, p *= q;
            EXPECT_TRUE(same(n, p));
            n -= b, p -= q;
            EXPECT_TRUE(same(n, p));
            n ^= b, p ^= q;
            EXPECT_TRUE(same(n, p));
            n |= b, p |= q;
            EXPECT_TRUE(same(n, p));
            n &= ~b, p &= ~q;
            EXPECT_TRUE(same(n, p));
            if (b != 0) {
                n /= b, p /= q;
                EXPECT_TRUE(same(n, p));
                // Starts again from a, as little may be left by now: with b all ones, &= ~b has
                // already made n 0.
                n = a % b, p = portable(a);
                p %= q;
                EXPECT_TRUE(same(n, p));
            }
        }
    }
}

}  // namespace

#endif
