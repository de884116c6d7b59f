// Sorting, descriptive statistics and half-widths on small sets whose figures
// were worked out by hand (sums and squared deviations noted beside them).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oracles.h"
#include "state/state.h"
#include "statistics/run_tasks.h"
#include "statistics/statistics.h"

namespace {

void load(const std::vector<double> &values) {
    valnb = static_cast<int>(values.size());
    std::copy(values.begin(), values.end(), val);
    sort_samples();
}

std::string f(double x) {
    char s[400];
    std::snprintf(s, sizeof s, "%f", x);
    return s;
}

TEST(Statistics, DescriptiveFigures) {
    struct {
        std::vector<double> values;
        int middle;
        const char *mean, *median, *variance, *stddev, *range, *min, *max;
    } cases[] = {
        // sum 55; squared deviations 2*(20.25+12.25+6.25+2.25+0.25) = 82.5; 82.5/9
        {{10, 3, 8, 1, 5, 2, 9, 4, 7, 6},
         4,
         "5.500000",
         "5.500000",
         "9.166667",
         "3.027650",
         "9.000000",
         "1.000000",
         "10.000000"},
        // sum 44; squares 9+9+4+1+1+0+1+1+1+4+25 = 56; 56/10
        {{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5},
         5,
         "4.000000",
         "4.000000",
         "5.600000",
         "2.366432",
         "8.000000",
         "1.000000",
         "9.000000"},
        {{2, 1}, 0, "1.500000", "1.500000", "0.500000", "0.707107", "1.000000", "1.000000", "2.000000"},
        {{2, 2, 2}, 1, "2.000000", "2.000000", "0.000000", "0.000000", "0.000000", "2.000000", "2.000000"},
        // sum 15; squares 4+4+4+1+49 = 62; 62/4
        {{1, 1, 1, 2, 10}, 2, "3.000000", "1.000000", "15.500000", "3.937004", "9.000000", "1.000000", "10.000000"},
        // sum 33; squares 31.36+21.16+3*11.56 = 87.2; 87.2/4
        {{10, 2, 10, 1, 10}, 2, "6.600000", "10.000000", "21.800000", "4.669047", "9.000000", "1.000000", "10.000000"},
        // deviations -1, 0, 1 around 1000000002: a one-pass sum of squares gives 0 here
        {{1000000001, 1000000002, 1000000003},
         1,
         "1000000002.000000",
         "1000000002.000000",
         "1.000000",
         "1.000000",
         "2.000000",
         "1000000001.000000",
         "1000000003.000000"},
        {{-3, -1.5}, 0, "-2.250000", "-2.250000", "1.125000", "1.060660", "1.500000", "-3.000000", "-1.500000"},
    };
    for (const auto &c : cases) {
        load(c.values);
        const descriptive d = compute_statistics();
        EXPECT_EQ(middle, c.middle);
        EXPECT_EQ(f(d.mean), c.mean);
        EXPECT_EQ(f(d.median), c.median);
        EXPECT_EQ(f(d.variance), c.variance);
        EXPECT_EQ(f(d.stddev), c.stddev);
        EXPECT_EQ(f(d.range), c.range);
        EXPECT_EQ(f(d.min), c.min);
        EXPECT_EQ(f(d.max), c.max);
    }
}

// The NIST StRD NumAcc pattern: one x2, then 500 pairs x1, x3.
std::vector<double> numacc(double x2, double x1, double x3) {
    std::vector<double> v{x2};
    for (int i = 0; i < 500; ++i) {
        v.push_back(x1);
        v.push_back(x3);
    }
    return v;
}

dyadic two_to(long k) { return {false, {1}, k}; }

}  // namespace

TEST(Oracle, KnowsTheNearestDouble) {
    // The checks of the exact figures stand on this one: without it a broken
    // oracle would pass anything.
    const dyadic one = two_to(0), three = exact(3);
    const dyadic overflow_tie = plus(two_to(1024), negated(two_to(970)));  // (max + 2^1024) / 2
    struct {
        dyadic num;
        dyadic den;
        double r;
        bool right;
    } cases[] = {
        {one, three, 1.0 / 3, true},
        {one, three, std::nextafter(1.0 / 3, 1.0), false},
        {negated(one), three, -1.0 / 3, true},
        {negated(one), three, 1.0 / 3, false},
        // 2^53 + 1 and 2^53 + 3 lie halfway: to the even significand, down and up
        {plus(two_to(53), one), one, 0x1p53, true},
        {plus(two_to(53), one), one, 0x1p53 + 2, false},
        {plus(two_to(53), three), one, 0x1p53 + 4, true},
        {plus(two_to(53), three), one, 0x1p53 + 2, false},
        // halfway on the subnormal grid: to 0, and to 2 units
        {two_to(-1075), one, 0.0, true},
        {two_to(-1075), one, 0x1p-1074, false},
        {times(three, two_to(-1075)), one, 0x1p-1073, true},
        {times(three, two_to(-1075)), one, 0x1p-1074, false},
        // the top: from the midpoint past the largest double up, inf
        {overflow_tie, one, INFINITY, true},
        {overflow_tie, one, DBL_MAX, false},
        {plus(overflow_tie, negated(two_to(-1074))), one, DBL_MAX, true},
        {plus(overflow_tie, negated(two_to(-1074))), one, INFINITY, false},
        {negated(overflow_tie), one, -INFINITY, true},
        {two_to(2000), one, INFINITY, true},
        {one, three, NAN, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rounds_to(c.num, c.den, c.r), c.right) << c.r;
}

TEST(Statistics, MeanAndVarianceAreRoundedOnceFromTheExactValues) {
    // Each row is checked against the exact figures (moments_fault); the
    // printed ones, where given, pin the report's figures. NumAcc1 to 4 have
    // the certified mean and standard deviation of their decimal data at six
    // decimals.
    const double dbl_max = DBL_MAX;
    // 0 and 2^485 times p and q with p^2 - pq + q^2 = 3 (2^54 - 1): the exact
    // variance (p^2 - pq + q^2) 2^970 / 3 is 2^1024 - 2^970, halfway from the
    // largest double to 2^1024, so inf
    const double p = std::ldexp(-254804733, 485), q = std::ldexp(-200539953, 485);
    // 0, a, b with a^2 - ab + b^2 = 3M, M odd between 2^53 and 2^54: the
    // variance M lies halfway between two doubles; M = 17965855032286327
    // rounds up, M = 9442463890083517 down
    struct {
        const char *name;
        std::vector<double> values;
        const char *mean, *variance, *stddev;  // nullptr: the oracle alone
    } cases[] = {
        {"NumAcc1", {10000001, 10000003, 10000002}, "10000002.000000", "1.000000", "1.000000"},
        {"NumAcc2", numacc(1.2, 1.1, 1.3), "1.200000", "0.010000", "0.100000"},
        {"NumAcc3", numacc(1000000.2, 1000000.1, 1000000.3), "1000000.200000", "0.010000", "0.100000"},
        {"NumAcc4", numacc(10000000.2, 10000000.1, 10000000.3), "10000000.200000", "0.010000", "0.100000"},
        // the doubles read lie 2^-9 apart: 0.199219 is the nearest to their mean
        {"NumAcc at 1e13", numacc(10000000000000.2, 10000000000000.1, 10000000000000.3), "10000000000000.199219",
         "0.010118", "0.100586"},
        // (4 (2 + 2e32) - 2^2) / 12 = (1 + 2e32) / 3
        {"1 1 1e16 -1e16",
         {1, 1, 1e16, -1e16},
         "0.500000",
         "66666666666666667241708384681984.000000",
         "8164965809277260.000000"},
        {"near -1e308 and 1e308", {-1e308, -1e308, 1e308, 1e308}, "0.000000", "inf", "inf"},
        {"sum past the largest double", {1e308, 1.5e308}, nullptr, "inf", "inf"},
        {"twice the largest double", {dbl_max, dbl_max}, nullptr, "0.000000", "0.000000"},
        {"variance halfway to 2^1024", {0, p, q}, nullptr, "inf", "inf"},
        {"variance just below it", {0, p, std::ldexp(-200539952, 485)}, nullptr, nullptr, nullptr},
        {"subnormals", {0x1p-1074, 0x1p-1073, 0x3p-1074}, "0.000000", "0.000000", "0.000000"},
        {"subnormals and the smallest normals",
         {0x1p-1022, -0x0.fffffffffffffp-1022, 0x1p-1074},
         nullptr,
         nullptr,
         nullptr},
        {"a subnormal between values that cancel", {1e150, 0x1p-1074, -1e150}, "0.000000", nullptr, nullptr},
        // mean (2^53 + 1) / 2 and (2^53 + 3) / 2, each halfway
        {"mean halfway, to even below", {0x1p53, 1}, "4503599627370496.000000", nullptr, nullptr},
        {"mean halfway, to even above", {0x1p53, 3}, "4503599627370498.000000", nullptr, nullptr},
        // 2^53 + 1 + 1/3 units of 2^-1074, where the grid is 2 units: what
        // decides it lies below the last bit of the quotient
        {"mean a third past halfway", {0x1p-1021, 0x1p-1021, 0x1.0000000000002p-1021}, nullptr, nullptr, nullptr},
        {"mean halfway on the subnormal grid", {0x1p-1074, 0}, "0.000000", nullptr, nullptr},
        {"mean halfway to two units", {0x3p-1074, 0}, nullptr, nullptr, nullptr},
        {"variance halfway, to even above", {0, 60629036, 256457515}, nullptr, "17965855032286328.000000", nullptr},
        {"variance halfway, to even below", {0, 20389166, 177573205}, nullptr, "9442463890083516.000000", nullptr},
        // a zero mean is 0.0 but where the exact one is negative
        {"0 -0", {0.0, -0.0}, "0.000000", "0.000000", "0.000000"},
        {"-0 -0", {-0.0, -0.0}, "0.000000", "0.000000", "0.000000"},
        {"-1 1", {-1, 1}, "0.000000", "2.000000", "1.414214"},
        {"-5e-324 5e-324", {-0x1p-1074, 0x1p-1074}, "0.000000", "0.000000", "0.000000"},
        {"-5e-324 0", {-0x1p-1074, 0.0}, "-0.000000", "0.000000", "0.000000"},
    };
    for (const auto &c : cases) {
        load(c.values);
        const descriptive d = compute_statistics();
        EXPECT_EQ(moments_fault(val, valnb, d.mean, d.variance), "") << c.name;
        if (c.mean) {
            EXPECT_EQ(f(d.mean), c.mean) << c.name;
        }
        if (c.variance) {
            EXPECT_EQ(f(d.variance), c.variance) << c.name;
        }
        if (c.stddev) {
            EXPECT_EQ(f(d.stddev), c.stddev) << c.name;
        }
    }

    // 0 to n - 1, n = 1,000,000: the mean (n - 1) / 2 and the variance
    // n (n + 1) / 12 = 83333416666.666..., in closed form rather than summed
    std::vector<double> v(maxvalnb);
    for (int i = 0; i < maxvalnb; ++i)
        v[i] = i;
    load(v);
    const descriptive d = compute_statistics();
    const std::uint64_t n = maxvalnb;
    EXPECT_TRUE(rounds_to(exact_integer(n - 1), exact(2), d.mean));
    EXPECT_TRUE(rounds_to(exact_integer(n * (n + 1)), exact(12), d.variance));
    EXPECT_EQ(f(d.mean), "499999.500000");
    EXPECT_EQ(f(d.variance), "83333416666.666672");
    EXPECT_EQ(f(d.stddev), "288675.278932");
}

TEST(Statistics, RandomSetsHaveTheExactFigures) {
    // Doubles of every magnitude, subnormal to near the largest; a large
    // common offset with small differences, as timestamps have; values that
    // cancel; and a few values many times over.
    std::mt19937_64 rng(16);
    auto any_finite = [&](unsigned lo, unsigned hi) {  // biased exponent in [lo, hi]
        const std::uint64_t e = lo + rng() % (hi - lo + 1);
        return std::bit_cast<double>((rng() & 0x800fffffffffffff) | e << 52);
    };
    for (int set = 0; set < 600; ++set) {
        const int kind = set % 5;
        const int n = 2 + static_cast<int>(rng() % (kind == 4 ? 600 : 40));
        std::vector<double> v(n);
        const double offset = std::ldexp(1.0 + static_cast<double>(rng() % 1000) / 1000, static_cast<int>(rng() % 64));
        std::vector<double> pool(4);
        for (double &x : pool)
            x = any_finite(1000, 1100);
        for (int i = 0; i < n; ++i) {
            switch (kind) {
            case 0:
                v[i] = any_finite(0, 2046);
                break;
            case 1:
                v[i] = offset + static_cast<double>(rng() % 2000000) * 1e-6;
                break;
            case 2:
                v[i] = i % 2 == 1 ? -v[i - 1] : rng() % 4 == 0 ? any_finite(0, 60) : any_finite(0, 2046);
                break;
            case 3:
                v[i] = rng() % 2 == 0 ? any_finite(0, 3) : any_finite(2040, 2046);
                break;
            default:
                v[i] = pool[rng() % pool.size()];
                break;
            }
        }
        load(v);
        const descriptive d = compute_statistics();
        ASSERT_EQ(moments_fault(val, valnb, d.mean, d.variance), "") << "set " << set;
    }
}

TEST(ExactMoments, RawUnsortedArraysHaveTheExactFigures) {
    // exact_moments on its own, on arrays as they come: no sort before it,
    // values that cancel in any order, and the store left alone.
    struct {
        std::vector<double> values;
        const char *mean, *variance;
    } cases[] = {
        {{1e16, 1, -1e16, 1}, "0.500000", "66666666666666667241708384681984.000000"},
        {{3, -1, 2}, "1.333333", "4.333333"},
        {{0x1p-1074, -0.0, -0x1p-1074, 0.0}, "0.000000", "0.000000"},
        {{0.0, -0x1p-1074}, "-0.000000", "0.000000"},
    };
    for (const auto &c : cases) {
        const moments mo = exact_moments(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(moments_fault(c.values.data(), static_cast<int>(c.values.size()), mo.mean, mo.variance), "")
            << c.values[0];
        EXPECT_EQ(f(mo.mean), c.mean) << c.values[0];
        EXPECT_EQ(f(mo.variance), c.variance) << c.values[0];
    }
    std::mt19937_64 rng(22);
    for (int set = 0; set < 400; ++set) {
        const int n = 2 + static_cast<int>(rng() % (set % 4 == 0 ? 500 : 30));
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i) {
            // every exponent, or a few near one another, with both signs
            const std::uint64_t e = set % 2 == 0 ? rng() % 2047 : 1000 + rng() % 8;
            v[i] = std::bit_cast<double>((rng() & 0x800fffffffffffff) | e << 52);
        }
        const std::vector<double> given = v;
        const moments mo = exact_moments(v.data(), n);
        ASSERT_EQ(v, given) << "set " << set;
        ASSERT_EQ(moments_fault(v.data(), n, mo.mean, mo.variance), "") << "set " << set;
    }
}

TEST(Statistics, ValuesThatAreNotFinite) {
    // A NaN, or both infinities, leave no mean; one infinity is the mean; no
    // variance either way. Every such NaN prints as nan, whatever the sign of
    // a NaN read.
    struct {
        std::vector<double> values;
        const char *mean, *variance;
    } cases[] = {
        {{NAN, 1}, "nan", "nan"},
        {{-NAN, 1}, "nan", "nan"},
        {{INFINITY, 1}, "inf", "nan"},
        {{-INFINITY, 1, 2}, "-inf", "nan"},
        {{-INFINITY, -INFINITY}, "-inf", "nan"},
        {{INFINITY, -INFINITY}, "nan", "nan"},
        {{NAN, INFINITY, 1}, "nan", "nan"},
        {{-NAN, -INFINITY, 1}, "nan", "nan"},
    };
    for (const auto &c : cases) {
        load(c.values);
        const descriptive d = compute_statistics();
        EXPECT_EQ(f(d.mean), c.mean) << c.values[0];
        EXPECT_EQ(f(d.variance), c.variance) << c.values[0];
        EXPECT_EQ(f(d.stddev), c.variance) << c.values[0];
    }
}

TEST(Statistics, NanMadeFromNumbersIsPositiveAndNanReadKeepsItsSign) {
    // The sign of the NaN of inf - inf is the CPU's (x86 sets it), so the
    // median, the range and the half-widths give every NaN they make from
    // numbers the positive sign; one that takes a NaN read passes it on.
    // "+" a positive NaN, "-" a negative one, "n" a number.
    struct {
        std::vector<double> values;
        const char *median, *range, *median_hw;
    } cases[] = {
        {{-INFINITY, INFINITY}, "+", "n", "n"},    // median 0.5 * (-inf + inf)
        {{INFINITY, INFINITY}, "n", "+", "n"},     // range inf - inf; no anchor
        {{-INFINITY, -INFINITY}, "n", "+", "n"},   // range -inf - -inf
        {{INFINITY, INFINITY, 5}, "n", "n", "+"},  // the window reaches inf - inf
        {{-NAN, 1}, "-", "-", "n"},                // no anchor for the median
        {{1, 2, -NAN}, "n", "-", "-"},             // the window reaches -nan - 2
        {{NAN, 1, 2}, "n", "+", "+"},
    };
    auto kind = [](double x) { return !std::isnan(x) ? "n" : std::signbit(x) ? "-" : "+"; };
    for (const auto &c : cases) {
        load(c.values);
        const descriptive d = compute_statistics();
        const confidence hw = compute_confidence(d.mean, d.median);
        const std::string set = f(c.values[0]) + " " + f(c.values[1]);
        EXPECT_STREQ(kind(d.median), c.median) << set;
        EXPECT_STREQ(kind(d.range), c.range) << set;
        for (double h : hw.median)
            EXPECT_STREQ(kind(h), c.median_hw) << set;
    }
    // Of two NaNs read, each figure passes on its first operand's.
    load({-NAN, NAN});
    const descriptive d = compute_statistics();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d.median), std::bit_cast<std::uint64_t>(val[0]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d.range), std::bit_cast<std::uint64_t>(val[1]));
    EXPECT_NE(std::signbit(val[0]), std::signbit(val[1]));
}

TEST(Statistics, EvenMedianOfValuesWhoseSumOverflows) {
    // Halved first only where the sum of the two middle values overflows:
    // 0.5 * (a + b) otherwise, which the smallest subnormal twice tells apart
    // (halved first, it would give 0), and -0 -0 keeps its sign.
    const double dbl_max = DBL_MAX;
    struct {
        std::vector<double> values;
        double median;
    } cases[] = {
        {{1e308, 1.5e308}, 1.25e308}, {{-dbl_max, -dbl_max}, -dbl_max},
        {{-dbl_max, dbl_max}, 0.0},   {{0x1p-1074, 0x1p-1074}, 0x1p-1074},
        {{-0.0, -0.0}, -0.0},
    };
    for (const auto &c : cases) {
        load(c.values);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(compute_statistics().median), std::bit_cast<std::uint64_t>(c.median))
            << c.values[0];
    }
}

TEST(Statistics, NansSortAfterAllNumbers) {
    load({NAN, 3, -INFINITY, NAN, 1, INFINITY, -0.5, NAN});
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(std::isnan(val[i])) << i;
    EXPECT_TRUE(std::is_sorted(val, val + 5));
    EXPECT_EQ(val[0], -INFINITY);
    EXPECT_EQ(val[4], INFINITY);
    for (int i = 5; i < 8; ++i)
        EXPECT_TRUE(std::isnan(val[i])) << i;
    const descriptive d = compute_statistics();
    EXPECT_TRUE(std::isnan(d.mean));
    EXPECT_TRUE(std::isnan(d.variance));
    // no anchor for a NaN centre
    EXPECT_EQ(confidence_int(0.90, d.mean), -1.0);
}

TEST(Statistics, SortOrdersLikeStdSortOnAnyMixOfValues) {
    // Sets that exercise every radix pass: clustered, spread over all
    // exponents, negative, many duplicates, zeros of both signs, infinities,
    // values given in descending order, which puts nearly every value in
    // another bucket's place, and a dense cluster beside far outliers, which
    // leaves one bucket of many distinct values for the next pass.
    std::mt19937_64 rng(5);
    std::lognormal_distribution<double> lognormal(0.0, 1.0);
    for (int set = 0; set < 8; ++set) {
        std::vector<double> v(set == 5 ? 50 : 200000);
        for (double &x : v) {
            const std::uint64_t bits = rng();
            switch (set) {
            case 0:
                x = lognormal(rng);
                break;
            case 1:
                std::memcpy(&x, &bits, sizeof x);
                if (std::isnan(x))
                    x = 1.0;
                break;
            case 2:
                x = -lognormal(rng) * 1e-300;
                break;
            case 3:
                x = static_cast<double>(bits % 7) - 3.0;
                break;
            case 4:
                x = bits % 3 == 0 ? 0.0 : bits % 3 == 1 ? -0.0 : (bits & 8 ? INFINITY : -INFINITY);
                break;
            case 5:
                x = static_cast<double>(bits % 1000) / 10.0;
                break;
            case 6:
                x = lognormal(rng);
                break;
            default:
                x = bits % 100 == 0 ? lognormal(rng) * 1e6 : 1.0 + static_cast<double>(bits >> 40) * 1e-12;
                break;
            }
        }
        if (set == 6)
            std::sort(v.rbegin(), v.rend());
        std::vector<double> want = v;
        std::sort(want.begin(), want.end());
        load(v);
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(val[i], want[i]) << "set " << set << " index " << i;
    }
}

TEST(Statistics, LargeStoresSortAndSumAlikeOnAnyNumberOfCpus) {
    // A store this large is shared among as many threads as the run may use
    // CPUs (up to 4): each sorts a part and takes its exact sums. With the
    // test narrowed to 1, 2, 3 and all of its CPUs, the order is std::sort's
    // and the mean and variance those of the whole store, every time. Sets:
    // lognormal, whose buckets differ in size; one dense cluster, which
    // leaves one task nearly all the work; and few distinct values. Without
    // sched_getaffinity the run counts the CPUs online, and is not narrowed.
#ifdef TALLIVO_SCHED_GETAFFINITY
    cpu_set_t given;
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &given))
            cpus.push_back(c);
    const std::vector<std::size_t> counts = {std::min<std::size_t>(1, cpus.size()),
                                             std::min<std::size_t>(2, cpus.size()),
                                             std::min<std::size_t>(3, cpus.size()), cpus.size()};
    const auto narrow = [&cpus](std::size_t used) {
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t c = 0; c < used; ++c)
            CPU_SET(cpus[c], &narrowed);
        return sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
    };
    const auto widen = [&given] { return sched_setaffinity(0, sizeof given, &given) == 0; };
#else
    const std::vector<std::size_t> counts = {static_cast<std::size_t>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L))};
    const auto narrow = [](std::size_t) { return true; };
    const auto widen = [] { return true; };
#endif
    std::mt19937_64 rng(27);
    std::lognormal_distribution<double> lognormal(0.0, 1.0);
    for (int set = 0; set < 3; ++set) {
        std::vector<double> v(300000);
        for (double &x : v) {
            const std::uint64_t bits = rng();
            x = set == 0   ? -2.0 + lognormal(rng)
                : set == 1 ? (bits % 1000 == 0 ? 1e6 * lognormal(rng) : 1.0 + static_cast<double>(bits >> 20) * 0x1p-44)
                           : static_cast<double>(bits % 50) * 0.25;
        }
        std::vector<double> want = v;
        std::sort(want.begin(), want.end());
        const moments exact = exact_moments(v.data(), static_cast<int>(v.size()));
        for (const std::size_t used : counts) {
            ASSERT_TRUE(narrow(used));
            // as many tasks as the CPUs the run may use, at most four
            EXPECT_EQ(task_count(), static_cast<int>(std::min(used, std::size_t{4})));
            load(v);
            const descriptive d = compute_statistics();
            ASSERT_TRUE(widen());
            ASSERT_TRUE(std::equal(want.begin(), want.end(), val)) << "set " << set << ", CPUs " << used;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(d.mean), std::bit_cast<std::uint64_t>(exact.mean))
                << "set " << set << ", CPUs " << used;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(d.variance), std::bit_cast<std::uint64_t>(exact.variance))
                << "set " << set << ", CPUs " << used;
        }
    }
}

TEST(RunTasks, EveryTaskRunsOnceAndOnlyTheCallingThreadTakesSignals) {
    // Each task notes its thread and whether the signals that end a run
    // (a sample of them) and a fault are blocked there; the calling
    // thread's mask is left as it was.
    struct note {
        int runs = 0;
        std::thread::id thread;
        bool ending_blocked = false, fault_blocked = true;
    };
    for (int tasks = 1; tasks <= max_tasks; ++tasks) {
        note notes[max_tasks];
        auto task = [&](int i) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            notes[i].runs++;
            notes[i].thread = std::this_thread::get_id();
            notes[i].ending_blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                                      sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGPIPE) == 1;
            notes[i].fault_blocked = sigismember(&mask, SIGSEGV) == 1;
        };
        run_tasks(tasks, task);
        sigset_t after;
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        EXPECT_NE(sigismember(&after, SIGTERM), 1) << tasks;
        for (int i = 0; i < tasks; ++i) {
            EXPECT_EQ(notes[i].runs, 1) << tasks << " tasks, task " << i;
            EXPECT_FALSE(notes[i].fault_blocked) << tasks << " tasks, task " << i;
            if (i == 0) {
                EXPECT_EQ(notes[i].thread, std::this_thread::get_id());
                EXPECT_FALSE(notes[i].ending_blocked);
            } else if (notes[i].thread != std::this_thread::get_id()) {
                EXPECT_TRUE(notes[i].ending_blocked) << tasks << " tasks, task " << i;
            }
        }
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#endif

TEST(RunTasks, WithNoRoomForAThreadTheCallingThreadRunsEveryTask) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's own mappings need more address space than the limit leaves";
#endif
    // The stacks of ended threads are kept for reuse, so the test runs in a
    // fresh process of its own, which has had none.
    if (std::getenv("TALLIVO_TEST_NO_THREAD_ROOM") == nullptr) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TALLIVO_TEST_NO_THREAD_ROOM", "1", 1);
            execl("/proc/self/exe", "unit_tests",
                  "--gtest_filter=RunTasks.WithNoRoomForAThreadTheCallingThreadRunsEveryTask", nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return;
    }
    // An address space 1 MiB above what the process holds leaves no room
    // for a thread's stack, so no thread can be started.
    long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
        GTEST_SKIP() << "no /proc/self/statm";
    std::fclose(statm);
    rlimit given;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &given), 0);
    rlimit narrow = given;
    narrow.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
    if (given.rlim_max != RLIM_INFINITY && narrow.rlim_cur > given.rlim_max)
        GTEST_SKIP() << "the address space is limited already";
    int runs[max_tasks] = {};
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    auto task = [&](int i) {
        ++runs[i];
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    };
    ASSERT_EQ(setrlimit(RLIMIT_AS, &narrow), 0);
    run_tasks(max_tasks, task);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &given), 0);
    EXPECT_FALSE(elsewhere);
    for (int i = 0; i < max_tasks; ++i)
        EXPECT_EQ(runs[i], 1) << "task " << i;
}

// Its ctest entry has a time limit of a few seconds (time_limits.cmake): a
// sort that stops splitting a large bucket finishes it by insertion, which
// takes minutes here, and the row fails by that limit, not by a timing of
// its own. 999,999 values spread through [1, 2) and one 1e300 put nearly the
// whole store into one bucket of the first pass.
TEST(SortTimeLimit, AMillionClusteredValuesBesideOneFarOutlier) {
    std::mt19937_64 rng(1);
    std::vector<double> v(maxvalnb);
    for (double &x : v)
        x = 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52;
    v[maxvalnb / 2] = 1e300;
    std::vector<double> want = v;
    std::sort(want.begin(), want.end());
    load(v);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), val));
}

TEST(Statistics, NeighbouringDoublesInOneBucketAreSorted) {
    // 40 values near 2^60, where the doubles lie 256 apart, in pairs one
    // apart (4k and 4k + 1 units of 256 above 2^60), given in descending
    // order: a pass over 64 buckets puts each pair in one bucket, in the
    // wrong order, for the insertion sort to finish.
    std::vector<double> v;
    for (int k = 19; k >= 0; --k)
        for (int u : {4 * k + 1, 4 * k})
            v.push_back(0x1p60 + 256.0 * u);
    load(v);
    std::sort(v.begin(), v.end());
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(val[i], v[i]) << i;
    const descriptive d = compute_statistics();
    EXPECT_EQ(d.min, 0x1p60);
    EXPECT_EQ(d.max, 0x1p60 + 256.0 * 77);
}

TEST(Statistics, NegativeZerosSortBeforeZerosAtEverySize) {
    // Zeros of both signs, alternating from 0.0, before other values: the
    // small sets go by insertion alone, the larger ones through the buffer
    // (up to 4096) or in place, with few zeros (sharing a bucket with others)
    // or many (a bucket of zeros alone).
    struct {
        std::size_t size, zeros;
    } cases[] = {{2, 2}, {20, 6}, {3000, 7}, {3000, 1500}, {6000, 7}, {6000, 3000}};
    std::mt19937_64 rng(3);
    std::lognormal_distribution<double> lognormal(0.0, 1.0);
    for (const auto &c : cases) {
        std::vector<double> v(c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            v[i] = i < c.zeros ? (i % 2 == 0 ? 0.0 : -0.0) : (rng() % 2 == 0 ? 1e-3 : -1e-3) * lognormal(rng);
        load(v);
        EXPECT_TRUE(std::is_sorted(val, val + valnb)) << c.size;
        ASSERT_EQ(static_cast<std::size_t>(std::count(val, val + valnb, 0.0)), c.zeros) << c.size;
        const double *zero = std::find(val, val + valnb, 0.0);
        for (std::size_t i = 0; i < c.zeros; ++i)
            ASSERT_EQ(std::signbit(zero[i]), i < c.zeros / 2) << "size " << c.size << " zero " << i;
    }
    // the largest of 0 and -0 is 0
    load({0.0, -0.0});
    EXPECT_EQ(f(compute_statistics().max), "0.000000");
}

TEST(Confidence, HalfWidths) {
    struct {
        std::vector<double> values;
        double centre;
        const char *hw90, *hw95, *hw99;  // "NOT FOUND" for -1.0
    } cases[] = {
        // anchor at index 4 (the 5); count 9 at every level: the window spans 1..10
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5.5, "4.500000", "4.500000", "4.500000"},
        // count 9 reaches both 1s (3 away) and the 6; count 10 must take in the 9
        {{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5}, 4, "3.000000", "5.000000", "5.000000"},
        {{1, 2}, 1.5, "0.500000", "0.500000", "0.500000"},
        {{2, 2, 2}, 2, "NOT FOUND", "NOT FOUND", "NOT FOUND"},
        {{1, 1, 1, 2, 10}, 3, "7.000000", "7.000000", "7.000000"},
        {{1, 1, 1, 2, 10}, 1, "NOT FOUND", "NOT FOUND", "NOT FOUND"},
        // the median 10 is the largest sample: anchored at the 2, the 10s join, then the 1
        {{1, 2, 10, 10, 10}, 10, "9.000000", "9.000000", "9.000000"},
        {{1, 2, 10, 10, 10}, 6.6, "5.600000", "5.600000", "5.600000"},
        // above the largest sample: no anchor
        {{1, 2, 3}, 3.5, "NOT FOUND", "NOT FOUND", "NOT FOUND"},
        {{1, 2, INFINITY}, 1.5, "inf", "inf", "inf"},
        // large values one apart: the distances are exact
        {{1000000001, 1000000002, 1000000003}, 1000000002, "1.000000", "1.000000", "1.000000"},
        // around the mean 59.5 the 90 % window takes all 19 values below before
        // the 1000 above, whose distance is the larger; at 95 it must take it
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 1000},
         59.5,
         "58.500000",
         "940.500000",
         "940.500000"},
        // an infinity or a NaN in the store: the window walks; around the
        // median the 90 % window stops short of the inf (0 is 10 away), and
        // around 11 each window reaches the NaN
        {{INFINITY, 6, 2, 6, 10, 10, 0, 14, 10, 0, 16, 13}, 10, "10.000000", "inf", "inf"},
        {{0, 9, 11, 6, 8, 18, 13, 5, 11, 3, 13, 8, 17, 20, 5, 19, 17, 5, NAN, 2, 16}, 11, "nan", "nan", "nan"},
        // with an inf at the top each step of the walk weighs the very next
        // value above against the next one below
        {{INFINITY, -20, -19, -17, -16, -14, -13, -9, -8, -2, -2, -1, -1, -1, 5, 9, 10, 12, 12, 14, 14, 16},
         -1,
         "18.000000",
         "19.000000",
         "inf"},
        {{INFINITY, -18, -14, -14, -14, -10, -5, 0, 2, 2, 3, 3, 3, 3, 7, 10, 10, 12, 16, 17, 18},
         3,
         "17.000000",
         "21.000000",
         "inf"},
    };
    for (const auto &c : cases) {
        load(c.values);
        const char *want[3] = {c.hw90, c.hw95, c.hw99};
        for (int k = 0; k < 3; ++k) {
            const double hw = confidence_int(levels[k].share, c.centre);
            EXPECT_EQ(hw == -1.0 ? std::string("NOT FOUND") : f(hw), want[k])
                << "centre " << c.centre << " level " << levels[k].share;
        }
    }
}

TEST(Confidence, EqualDistancesExtendUpward) {
    // Around 5.5 in 1..10: 6 first, then 7 (4 and 7 both 1.5 away), then 4.
    // With 10 samples and a level giving 3 steps, the window is 4..7.
    load({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(f(confidence_int(0.35, 5.5)), "1.500000");
    EXPECT_EQ(f(confidence_int(0.25, 5.5)), "1.500000");  // two steps: 5..7
    EXPECT_EQ(f(confidence_int(0.15, 5.5)), "0.500000");  // one step: 5..6
}

TEST(Confidence, ShortcutsGiveWhatTheWalkGives) {
    // Ties everywhere (small integers), clustered and skewed values, a centre
    // on a sample, near the ends, and outside the samples.
    std::mt19937_64 rng(11);
    std::lognormal_distribution<double> lognormal(0.0, 1.0);
    for (int set = 0; set < 300; ++set) {
        const int n = 2 + static_cast<int>(rng() % (set < 200 ? 40 : 5000));
        std::vector<double> v(n);
        for (double &x : v)
            x = set % 3 == 0 ? static_cast<double>(rng() % 5) : set % 3 == 1 ? lognormal(rng) : -lognormal(rng) * 1e3;
        load(v);
        const double centres[] = {compute_statistics().mean,
                                  compute_statistics().median,
                                  val[0],
                                  val[n - 1],
                                  val[n / 3],
                                  0.5 * (val[0] + val[1]),
                                  val[n - 1] + 1.0};
        for (double centre : centres) {
            const confidence c = compute_confidence(centre, centre);
            for (int k = 0; k < 3; ++k) {
                const double want = walked_half_width(levels[k].share, centre);
                ASSERT_EQ(confidence_int(levels[k].share, centre), want) << "set " << set << " centre " << centre;
                ASSERT_EQ(c.mean[k], want) << "set " << set << " centre " << centre;
                ASSERT_EQ(c.median[k], want) << "set " << set << " centre " << centre;
            }
        }
    }
}

TEST(Confidence, AWalkPastAnInfinityGivesWhatTheRuleGives) {
    // With an infinite sample the distances lose their order and the window
    // is walked a value at a time: every branch of the walk, the top running
    // out first (grow downward) among them, must match the rule's own walk.
    std::mt19937_64 rng(12);
    const double inf = std::numeric_limits<double>::infinity();
    for (int set = 0; set < 400; ++set) {
        const int n = 2 + static_cast<int>(rng() % 30);
        std::vector<double> v(n);
        for (double &x : v)
            x = static_cast<double>(rng() % 7);
        if (set % 3 != 1)
            v.front() = -inf;
        if (set % 3 != 0)
            v.back() = inf;
        load(v);
        const double centres[] = {compute_statistics().median, val[n / 3], val[n - 2], 0.5 * (val[1] + val[n - 2]),
                                  1.5, 5.5};
        for (double centre : centres)
            for (int k = 0; k < 3; ++k) {
                const double got = confidence_int(levels[k].share, centre);
                const double want = walked_half_width(levels[k].share, centre);
                ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
                    << "set " << set << " centre " << centre << " level " << levels[k].share << ": " << got
                    << " against " << want;
            }
    }
}

TEST(WriteReport, WritesTheSixteenLines) {
    load({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const descriptive d = compute_statistics();
    const confidence c = compute_confidence(d.mean, d.median);
    const std::string text = captured([&](FILE *fp) {
        statsfp = fp;
        write_report(d, c);
        statsfp = stdout;
    });
    EXPECT_EQ(text, "\t------------------------------------------------------\n"
                    "\tnb of samples = 10\n"
                    "\tmean = 5.500000\n"
                    "\tmedian = 5.500000\n"
                    "\tvariance = 9.166667\n"
                    "\tstandard deviation = 3.027650\n"
                    "\trange = 9.000000 \t min = 1.000000  max = 10.000000\n"
                    "\tconfidence interval around mean 5.500000:\n"
                    "\t\t90: +/- 4.500000\n"
                    "\t\t95: +/- 4.500000\n"
                    "\t\t99: +/- 4.500000\n"
                    "\tconfidence interval around median 5.500000:\n"
                    "\t\t90: +/- 4.500000\n"
                    "\t\t95: +/- 4.500000\n"
                    "\t\t99: +/- 4.500000\n"
                    "\t------------------------------------------------------\n");
}
