// Binning, the data file's number format and the gnuplot string escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#ifdef TALLIVO_SCHED_GETAFFINITY
#include <sched.h>
#endif

#include "histogram/histogram.h"
#include "host.h"
#include "oracles.h"
#include "same_text.h"
#include "state/state.h"
#include "statistics/statistics.h"

namespace {

std::string bins(const std::vector<double> &values, histogram_step hs) {
    valnb = static_cast<int>(values.size());
    std::copy(values.begin(), values.end(), val);
    sort_samples();
    return captured([&](FILE *fp) { write_bins(fp, hs); });
}

// fn() with the test narrowed to one CPU, where that can be told; on one
// the data file's lines are formatted by the calling thread alone.
template <class Fn>
std::string on_one_cpu(Fn fn) {
#ifdef TALLIVO_SCHED_GETAFFINITY
    cpu_set_t given, one;
    if (sched_getaffinity(0, sizeof given, &given) != 0)
        return fn();
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &given)) {
            CPU_SET(c, &one);
            break;
        }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::string got = fn();
    EXPECT_EQ(sched_setaffinity(0, sizeof given, &given), 0);
    return got;
#else
    return fn();
#endif
}

}  // namespace

TEST(Histogram, Bins) {
    struct {
        std::vector<double> values;
        histogram_step hs;
        const char *lines;
    } cases[] = {
        // 0.01 equals the first upper bound and opens the second bin; the third starts at 0.025
        {{0, 0.004, 0.01, 0.025}, {0.01, 0.005}, "0.005000 2\n0.015000 1\n0.030000 1\n"},
        {{10, 1, 2, 1, 1}, {1, 0.5}, "1.500000 3\n2.500000 1\n10.500000 1\n"},
        {{2, 2, 2}, {0.01, 0.005}, "2.005000 3\n"},
        // 0.1 + 0.1 == 0.2 opens a bin; 0.2 + 0.1 > 0.3 in doubles, so 0.3 joins it
        {{0, 0.1, 0.2, 0.3}, {0.1, 0.05}, "0.050000 1\n0.150000 1\n0.250000 2\n"},
        // 1 + 1e-20 == 1: the first bin is empty and each value gets a line of its own
        {{1, 1, 2}, {1e-20, 5e-21}, "1.000000 0\n1.000000 1\n1.000000 1\n2.000000 1\n"},
        // so does the default step at 1e17, where the doubles lie 16 apart
        {{1e17, 2e17, 1e17},
         {0.01, 0.005},
         "100000000000000000.000000 0\n100000000000000000.000000 1\n100000000000000000.000000 1\n"
         "200000000000000000.000000 1\n"},
        {{-3, -2.5, 7}, {1, 0.5}, "-2.500000 2\n7.500000 1\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bins(c.values, c.hs), c.lines) << c.hs.step;
}

TEST(Histogram, LinesAreTheBytesPrintfWrites) {
    // With the step 0 no value fits into a bin: the first line is "v0 0" and
    // then every value has a line of its own, centred on itself.
    // Exact halfway cases (0.0078125 = 2^-7 and its odd multiples) round to
    // even; the rest covers every magnitude, zero, subnormals, the
    // switch-over of the conversion at 2^43, infinities and NaNs.
    std::vector<double> values = {0.0000005,
                                  0.0000015,
                                  -0.0000005,
                                  2.5e-7,
                                  1e300,
                                  -1e300,
                                  0.1,
                                  123.4565,
                                  0.0078125,
                                  -0.0078125,
                                  0.0234375,
                                  1.0078125,
                                  8796093022207.999,
                                  8796093022208.0,
                                  -8796093022208.5,
                                  4.9e-324,
                                  -4.9e-324,
                                  2.2250738585072014e-308,
                                  1e-7,
                                  4.999999e-7,
                                  0.0,
                                  INFINITY,
                                  -INFINITY,
                                  NAN,
                                  -NAN};
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        double d;
        const std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(i % 2 || !std::isfinite(d) || d == 0 ? d : std::ldexp(d, -std::ilogb(d) + i % 90 - 45));
    }
    const std::string got = bins(values, {0.0, 0.0});
    char line[400];
    std::snprintf(line, sizeof line, "%f %d\n", val[0], 0);
    std::string want = line;
    for (int i = 0; i < valnb; ++i) {
        std::snprintf(line, sizeof line, "%f %d\n", val[i], 1);
        want += line;
    }
    EXPECT_TRUE(same_text(got, want));
    EXPECT_TRUE(same_text(on_one_cpu([] { return captured([](FILE *fp) { write_bins(fp, {0.0, 0.0}); }); }), want));
}

TEST(Histogram, ManyLinesAreThoseOfOneWalkOverTheValues) {
    // Lines enough for many chunks, formatted apart where a value surely
    // opens a bin: none such in the first set (the values closer than the
    // step), some in the second and third (close and far stretches; in the
    // third some close stretches span a few pieces' worth of values), nearly
    // everywhere in the fourth (six decimals at the step 1e-9, with
    // duplicates), none in the fifth (ten values a bin), everywhere in the
    // sixth (two values a bin, so that the walk the first chunk leaves off
    // holds a bin of two). At the edges of the pieces: in the seventh a bin
    // of 20,000 equal values, some windows long, amid values a bin each, so
    // that windows without a cut lie between windows with one; in the
    // eighth lines of 320 bytes (values beyond -1e308) fill the first chunk
    // at 204 values, and 800,000 values in all, ten a bin after them, make
    // windows of the fewest values, about 4,080 of them, each with a cut,
    // near the 4,096 pieces.
    // Each on all CPUs and on one.
    std::mt19937_64 rng(5);
    std::lognormal_distribution<double> lognormal(0.0, 1.0);
    std::vector<double> close, mixed, gaps, lognormals, dense, pairs, one_long_bin, long_lines;
    double x = 0, y = 0;
    for (int i = 0; i < 200000; ++i) {
        close.push_back(i * 0.6);
        x += i / 1000 % 2 ? 2.0 : 0.3;
        mixed.push_back(x);
        y += i % 50000 < 10000 ? 0.3 : 2.0;
        gaps.push_back(y);
        lognormals.push_back(std::round(lognormal(rng) * 1e6) / 1e6);
        dense.push_back(i * 0.001);
        pairs.push_back(i / 2 * 3.0);
        one_long_bin.push_back(i < 90000 ? i : i < 110000 ? 89999.5 : i - 20000);
    }
    for (int i = 0; i < 256; ++i)
        long_lines.push_back(-1.7e308 * (1 - i * 1e-6));
    for (int i = 256; i < 800000; ++i)
        long_lines.push_back(i / 10 * 2.0);
    const struct {
        std::vector<double> &values;
        histogram_step hs;
    } sets[] = {{close, {1, 0.5}},
                {mixed, {1, 0.5}},
                {gaps, {1, 0.5}},
                {lognormals, {1e-9, 5e-10}},
                {dense, {0.01, 0.005}},
                {pairs, {1, 0.5}},
                {one_long_bin, {1, 0.5}},
                {long_lines, {1, 0.5}}};
    for (const auto &set : sets) {
        // plain names: clang before 16 cannot capture a structured binding
        const std::vector<double> &values = set.values;
        const histogram_step hs = set.hs;
        const std::string got = bins(values, hs);
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::string want;
        char line[400];
        double upper = sorted[0] + hs.step;
        int count = 0;
        for (const double v : sorted) {
            if (upper > v) {
                ++count;
                continue;
            }
            want.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%f %d\n", upper - hs.halfstep, count)));
            upper = v + hs.step;
            count = 1;
        }
        want.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%f %d\n", upper - hs.halfstep, count)));
        ASSERT_GT(want.size(), std::size_t{1} << 18) << hs.step;  // a few chunks at least
        EXPECT_TRUE(same_text(got, want)) << "step " << hs.step;
        const std::string alone = on_one_cpu([&] { return captured([&](FILE *fp) { write_bins(fp, hs); }); });
        EXPECT_TRUE(same_text(alone, want)) << "one CPU, step " << hs.step;
    }
}

TEST(Histogram, InfiniteAndNanCentresPrintLikePrintf) {
    // inf - inf, whose sign is the CPU's, is the positive NaN; one read keeps its sign
    EXPECT_EQ(bins({1, 2}, {INFINITY, INFINITY}), "nan 2\n");
    EXPECT_EQ(bins({-INFINITY, 1}, {INFINITY, INFINITY}), "nan 0\nnan 1\nnan 1\n");
    EXPECT_EQ(bins({1, INFINITY}, {INFINITY, INFINITY}), "nan 1\nnan 1\n");
    EXPECT_EQ(bins({1, -NAN}, {1, 0.5}), "1.500000 1\n-nan 1\n");
    // -inf + 1 == -inf: the first bin holds nothing, as with a step too small to add
    EXPECT_EQ(bins({-INFINITY, 1}, {1, 0.5}), "-inf 0\n-inf 1\n1.500000 1\n");
    EXPECT_EQ(bins({1, INFINITY}, {1, 0.5}), "1.500000 1\ninf 1\n");
}

TEST(Histogram, GnuplotStringEscapesWhatGnuplotWouldInterpret) {
    struct {
        const char *name;
        const char *escaped;
    } cases[] = {
        {"run1_histogram.dat", "run1_histogram.dat"},
        {"a b$c@d'e_histogram.dat", "a b$c@d'e_histogram.dat"},
        {"q\"uote", "q\\\"uote"},
        {"back\\slash", "back\\\\slash"},
        {"data`touch x`", "data\\`touch x\\`"},
        {"new\nline", "new\\nline"},
        {"tab\there\x7f", "tab\\0011here\\0177"},
        {"bel\a4", "bel\\00074"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gnuplot_string(c.name), c.escaped) << c.name;
}

TEST(Histogram, GnuplotDataFileKeepsANameFromBeingACommandOrADatablock) {
    struct {
        const char *name;
        const char *written;
    } cases[] = {
        {"run1_histogram.dat", "run1_histogram.dat"},
        {"<touch PWNED;echo_histogram.dat", "./<touch PWNED;echo_histogram.dat"},
        {"<&0_histogram.dat", "./<&0_histogram.dat"},
        {"$block_histogram.dat", "./$block_histogram.dat"},
        {"<`x`\"_histogram.dat", "./<\\`x\\`\\\"_histogram.dat"},
        // only the first character counts for gnuplot
        {"a<b$c_histogram.dat", "a<b$c_histogram.dat"},
        {" <x_histogram.dat", " <x_histogram.dat"},
        {"-_histogram.dat", "-_histogram.dat"},
        {"+_histogram.dat", "+_histogram.dat"},
        {"_histogram.dat", "_histogram.dat"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gnuplot_data_file(c.name), c.written) << c.name;
}

TEST(Histogram, GnuplotReadsBackEveryDataFileNameByteForByte) {
    if (!gnuplot_installed())
        GTEST_SKIP() << "gnuplot is not installed";
    // Every byte a name can hold, each followed by a character that an escape
    // before it could swallow, or that gnuplot gives a meaning of its own. One
    // gnuplot prints them all back, each after "./" where the script names the
    // file so.
    std::string script, want;
    int pairs = 0;
    for (int b = 1; b <= 255; ++b)
        for (const char next : std::string("0478<$\"\\a")) {
            const std::string name = {static_cast<char>(b), next};
            script += "print \"" + gnuplot_data_file(name.c_str()) + "\"\n";
            want += (b == '<' || b == '$' ? "./" : "") + name + "\n";
            ++pairs;
        }
    char dir[] = "/tmp/tallivo_gnuplot_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    {
        std::FILE *fp = std::fopen((d + "/names.gp").c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fprintf(fp, "set print \"%s/back\"\n%s", d.c_str(), script.c_str());
        std::fclose(fp);
    }
    const std::string cmd = "gnuplot '" + d + "/names.gp' </dev/null 2>'" + d + "/err'";
    const int rc = std::system(cmd.c_str());
    const std::string back = slurp(d + "/back"), err = slurp(d + "/err");
    std::filesystem::remove_all(d);
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(pairs, 255 * 9);
    EXPECT_TRUE(same_text(back, want));
}
