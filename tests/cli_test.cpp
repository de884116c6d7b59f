// Black-box tests of runs that go through: the command line, the output
// names, what is loaded from a column, and the report on standard output
// byte for byte. The built tallivo runs in a directory of its own; stdout,
// stderr, exit status (255 for -1) and the files left are compared byte for
// byte. The command line's own errors (the usage text, a bad count, a bad
// third argument) are tabled here beside the command lines that go
// through; every other failure is the fault matrix's, and the figures of
// small sets are the statistics unit tests'.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "expected.h"
#include "harness.h"

namespace {

const std::string usage_text = "\n"
                               "    tallivo - version 1.2 - July 23rd, 2003\n"
                               "\t\n"
                               "\tCopyright (C) the tallivo developers.\n"
                               "\tThis is free software: you may copy, change and share it.\n"
                               "\tIt comes with no warranty, to the extent permitted by law.\n"
                               "\tReport problems to the tallivo developers.\n"
                               "\t\n"
                               "    usage: tallivo col if [noninter]\n"
                               "\tcol\t column to consider in the input file (first column is 1).\n"
                               "\tif\t the input file.\n"
                               "\tnoninter run tallivo in non-interactive mode (false by default).\n"
                               "\t\t If set, no user interaction is required, and the statistics\n"
                               "\t\t and histogram files are produced using the default\n"
                               "\t\t parameters. Files are written to the same directory as if.\n"
                               "\t\n"
                               "    This tool calculates various descriptive statistics on a set of\n"
                               "    samples stored in a text file: mean, median, variance, standard\n"
                               "    deviation, confidence interval around the mean and median. It can\n"
                               "    also produce an histogram of the samples. In that case, be careful\n"
                               "    at the step value used, since this parameter may dramatically\n"
                               "    change the results.\n"
                               "    \n"
                               "    \n";

struct expected {
    std::string out;
    std::string err;
    int status;
};

void expect_run(const run_result &r, const expected &want, const std::string &what) {
    EXPECT_EQ(r.out, want.out) << what;
    EXPECT_EQ(r.err, want.err) << what;
    EXPECT_EQ(r.status, want.status) << what;
}

}  // namespace

TEST(CommandLine, Table) {
    // data.txt: column 3 holds 1 2 3; column 0 (whole lines) reads 1 1 1 2 2 2 3 3 3
    const std::string col0 = report({.n = "9",
                                     .mean = "2.000000",
                                     .median = "2.000000",
                                     .variance = "0.750000",
                                     .sd = "0.866025",
                                     .range = "2.000000",
                                     .min = "1.000000",
                                     .max = "3.000000",
                                     .mean_hw = {"1.000000", "1.000000", "1.000000"},
                                     .median_hw = {"1.000000", "1.000000", "1.000000"}});
    const std::string bad_count = "ERROR, bad number of arguments: 3 or 4 expected, got ";
    struct {
        std::vector<std::string> args;
        expected want;
    } cases[] = {
        {{"-h"}, {usage_text, "", 255}},
        {{"-help"}, {usage_text, "", 255}},
        {{}, {usage_text, bad_count + "1\n", 255}},
        {{"data.txt"}, {usage_text, bad_count + "2\n", 255}},
        {{"--help"}, {usage_text, bad_count + "2\n", 255}},
        {{"1", "data.txt", "noninter", "x"}, {usage_text, bad_count + "5\n", 255}},
        {{"1", "data.txt", "noninter", "x", "y"}, {usage_text, bad_count + "6\n", 255}},
        {{"2", "data.txt", "Noninter"}, {usage_text, "ERROR, bad argument Noninter\n", 255}},
        {{"2", "data.txt", "noninter "}, {usage_text, "ERROR, bad argument noninter \n", 255}},
        {{"-h", "data.txt"}, {col0 + ask, "", 0}},
        {{"-help", "data.txt"}, {col0 + ask, "", 0}},
        {{"abc", "data.txt"}, {col0 + ask, "", 0}},
        {{"(2", "data.txt"}, {col0 + ask, "", 0}},
        {{"3x", "data.txt"}, {one_two_three + ask, "", 0}},
        {{"3", "data.txt"}, {one_two_three + ask, "", 0}},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write("data.txt", "1 1 1\n2 2 2\n3 3 3\n");
        const run_result r = box.run({c.args});
        std::string what = "args:";
        for (const auto &a : c.args)
            what += " [" + a + "]";
        expect_run(r, c.want, what);
        // nothing but the input is left (and no temporary file, as the harness checks)
        EXPECT_EQ(box.files(), std::vector<std::string>{"data.txt"}) << what;
    }
}

TEST(OutputNames, NonInteractiveFilesGoBesideTheInput) {
    struct {
        std::string input;
        std::string dir;  // as dirname prints it
        std::string stem;
    } cases[] = {
        {"data.txt", ".", "data"},
        {"u/runs/a.tar.gz", "u/runs", "a.tar"},
        {"runs/.hidden", "runs", ""},
        {"runs/noext", "runs", "noext"},
        {"runs.old/data", "runs.old", "data"},
        {"run=3.txt", ".", "run=3"},
        {"-data.txt", ".", "-data"},
        {"with blank 'and' \"quotes\" `x`.txt", ".", "with blank 'and' \"quotes\" `x`"},
        // a newline in a directory name must not send the output elsewhere
        {"odd\ndir/x.txt", "odd\ndir", "x"},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write(c.input, "1\n2\n3\n");
        const run_result r = box.run({{"1", c.input, "noninter"}});
        expect_run(r, {announce(c.dir + "/" + c.stem), "", 0}, c.input);
        const std::string prefix = (c.dir == "." ? "" : c.dir + "/") + c.stem;
        EXPECT_EQ(box.read(prefix + "_stats.txt"), one_two_three) << c.input;
        EXPECT_EQ(box.read(prefix + "_histogram.dat"), "1.005000 1\n2.005000 1\n3.005000 1\n") << c.input;
        std::vector<std::string> want{c.input, prefix + "_stats.txt", prefix + "_histogram.dat",
                                      prefix + "_histogram.dem"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(box.files(), want) << c.input;
    }
}

TEST(OutputNames, AbsolutePath) {
    sandbox box;
    box.write("data.txt", "1\n2\n3\n");
    const run_result r = box.run({{"1", box.path("data.txt"), "noninter"}});
    expect_run(r, {announce(box.path("data")), "", 0}, "absolute path");
    EXPECT_EQ(box.read("data_stats.txt"), one_two_three);
}

// The outputs are made as any program makes a file: 0666 less the umask
// (here none), and one already there keeps its mode.
TEST(OutputNames, ModesOfTheFiles) {
    sandbox box;
    box.write("data.txt", "1\n2\n3\n");
    box.write("data_histogram.dem", "old\n", 0600);
    const mode_t before = umask(0);
    const run_result r = box.run({{"1", "data.txt", "noninter"}});
    umask(before);
    expect_run(r, {announce("./data"), "", 0}, "modes");
    for (const auto &[name, mode] : {std::pair{"data_stats.txt", 0666}, {"data_histogram.dat", 0666},
                                     {"data_histogram.dem", 0600}}) {
        struct stat st;
        ASSERT_EQ(stat(box.path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
    }
}

namespace {

// A column loaded and reported: a row per case, each named after it. A
// case that needs a large input makes it when its row runs.
struct loading_case {
    const char *name;
    std::string column;
    std::string content;
    std::string out;
    std::string (*make_content)() = nullptr;  // instead of content
};

void PrintTo(const loading_case &c, std::ostream *os) { *os << '"' << c.name << '"'; }

// Values from..to, a hundred to a line, for column 0 (whole lines). The
// limit counts values, not lines: as a hundred to a line, a million of them
// reach the tool through ten thousand lines of every awk, where one to a line
// would keep the slowest awk busy for seconds; ten million lines one to a
// line are the limits test's.
std::string hundred_to_a_line(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::to_string(i) + ((i - from) % 100 == 99 || i == to ? "\n" : " ");
    return s;
}

std::vector<loading_case> loading_cases() {
    // 1,000,000 values 1..1e6: mean 500000.5; the variance n(n+1)/12 = 83333416666.666... exactly,
    // whose nearest double prints as 83333416666.666672 (two passes in doubles, as awk would
    // sum them, give 83333416667.332962); its square root 288675.2789323...
    const std::string million = report({.n = "1000000",
                                        .mean = "500000.500000",
                                        .median = "500000.500000",
                                        .variance = "83333416666.666672",
                                        .sd = "288675.278932",
                                        .range = "999999.000000",
                                        .min = "1.000000",
                                        .max = "1000000.000000",
                                        .mean_hw = {"450000.500000", "475000.500000", "495000.500000"},
                                        .median_hw = {"450000.500000", "475000.500000", "495000.500000"}});
    const std::string five_seven_nine = report({.n = "3",
                                                .mean = "7.000000",
                                                .median = "7.000000",
                                                .variance = "4.000000",
                                                .sd = "2.000000",
                                                .range = "4.000000",
                                                .min = "5.000000",
                                                .max = "9.000000",
                                                .mean_hw = {"2.000000", "2.000000", "2.000000"},
                                                .median_hw = {"2.000000", "2.000000", "2.000000"}});
    return {
        {"three values", "1", "5\n7\n9\n", five_seven_nine},
        // longer than the reading's buffer, which it fills to the last byte
        {"a number of 300,000 digits", "1", "", five_seven_nine,
         [] { return "5\n" + std::string(299999, '0') + "7\n9\n"; }},
        {"text mid-column", "2", "x 1\nx 2\nx 3\nx n/a\nx 100\n", one_two_three},
        {"column 0 reads whole lines", "0", "1 2\n3 4\n",
         report({.n = "4",
                 .mean = "2.500000",
                 .median = "2.500000",
                 .variance = "1.666667",
                 .sd = "1.290994",
                 .range = "3.000000",
                 .min = "1.000000",
                 .max = "4.000000",
                 .mean_hw = {"1.500000", "1.500000", "1.500000"},
                 .median_hw = {"1.500000", "1.500000", "1.500000"}})},
        {"3-4 is two values", "1", "3-4\n",
         report({.n = "2",
                 .mean = "-0.500000",
                 .median = "-0.500000",
                 .variance = "24.500000",
                 .sd = "4.949747",
                 .range = "7.000000",
                 .min = "-4.000000",
                 .max = "3.000000",
                 .mean_hw = {"3.500000", "3.500000", "3.500000"},
                 .median_hw = {"3.500000", "3.500000", "3.500000"}})},
        {"1.5.3 is two values", "1", "1.5.3\n",
         report({.n = "2",
                 .mean = "0.900000",
                 .median = "0.900000",
                 .variance = "0.720000",
                 .sd = "0.848528",
                 .range = "1.200000",
                 .min = "0.300000",
                 .max = "1.500000",
                 .mean_hw = {"0.600000", "0.600000", "0.600000"},
                 .median_hw = {"0.600000", "0.600000", "0.600000"}})},
        // 1000, -2.5, 0.5, 16: squared deviations 557262.25 + 65536 + 64009 + 56406.25 = 743213.5
        {"forms of numbers", "1", "1e3\n-2.5\n+.5\n0x10\n",
         report({.n = "4",
                 .mean = "253.500000",
                 .median = "8.250000",
                 .variance = "247737.833333",
                 .sd = "497.732693",
                 .range = "1002.500000",
                 .min = "-2.500000",
                 .max = "1000.000000",
                 .mean_hw = {"746.500000", "746.500000", "746.500000"},
                 .median_hw = {"991.750000", "991.750000", "991.750000"}})},
        {"CRLF lines", "1", "1\r\n2\r\n3\r\n", one_two_three},
        // sorted 1 inf nan: the median inf anchors at the 1 (inf <= inf) and the
        // window reaches the nan, whose distance nan is the half-width
        {"nan and inf", "1", "nan\ninf\n1\n",
         report({.n = "3",
                 .mean = "nan",
                 .median = "inf",
                 .variance = "nan",
                 .sd = "nan",
                 .range = "nan",
                 .min = "1.000000",
                 .max = "nan",
                 .mean_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                 .median_hw = {"nan", "nan", "nan"}})},
        // inf - inf makes the median's NaN, whose sign the hardware would choose
        {"-inf and inf", "1", "-inf\ninf\n",
         report({.n = "2",
                 .mean = "nan",
                 .median = "nan",
                 .variance = "nan",
                 .sd = "nan",
                 .range = "inf",
                 .min = "-inf",
                 .max = "inf",
                 .mean_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                 .median_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"}})},
        // a NaN read keeps its sign through the range and the half-widths
        {"-nan among numbers", "1", "1\n2\n-nan\n",
         report({.n = "3",
                 .mean = "nan",
                 .median = "2.000000",
                 .variance = "nan",
                 .sd = "nan",
                 .range = "-nan",
                 .min = "1.000000",
                 .max = "-nan",
                 .mean_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                 .median_hw = {"-nan", "-nan", "-nan"}})},
        {"exactly 1,000,000 values", "0", "", limit_warning + million, [] { return hundred_to_a_line(1, 1000000); }},
        {"1,000,001 values", "0", "", limit_warning + million, [] { return hundred_to_a_line(1, 1000000) + "-5e9\n"; }},
    };
}

}  // namespace

class Loading : public testing::TestWithParam<loading_case> {};

TEST_P(Loading, Case) {
    const loading_case &c = GetParam();
    sandbox box;
    box.write("in.txt", c.make_content != nullptr ? c.make_content() : c.content);
    const run_result r = box.run({{c.column, "in.txt"}});
    expect_run(r, {c.out + ask, "", 0}, c.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, Loading, testing::ValuesIn(loading_cases()),
                         [](const testing::TestParamInfo<loading_case> &info) { return row_name(info.param.name); });

TEST(Report, KnownSets) {
    // An even and an odd count, both unsorted; the second's half-widths differ by level. Then
    // figures that one-by-one sums get wrong: NIST StRD's NumAcc pattern at 1e13 (one x.2, then
    // 500 pairs x.1, x.3), where the doubles read lie 2^-9 apart and the exact mean of theirs,
    // rounded, is the x.2 read; and 1 1 1e16 -1e16, whose sum of squared deviations over 3 is
    // (1 + 2e32) / 3. Both checked against the exact oracle in the statistics unit tests.
    std::string numacc13 = "10000000000000.2\n";
    for (int i = 0; i < 500; ++i)
        numacc13 += "10000000000000.1\n10000000000000.3\n";
    const std::string e16 = "10000000000000000.000000";
    struct {
        std::string content;
        std::string out;
    } cases[] = {
        {"10\n3\n8\n1\n5\n2\n9\n4\n7\n6\n", one_to_ten},
        {"3\n1\n4\n1\n5\n9\n2\n6\n5\n3\n5\n", report({.n = "11",
                                                      .mean = "4.000000",
                                                      .median = "4.000000",
                                                      .variance = "5.600000",
                                                      .sd = "2.366432",
                                                      .range = "8.000000",
                                                      .min = "1.000000",
                                                      .max = "9.000000",
                                                      .mean_hw = {"3.000000", "5.000000", "5.000000"},
                                                      .median_hw = {"3.000000", "5.000000", "5.000000"}})},
        {numacc13, report({.n = "1001",
                           .mean = "10000000000000.199219",
                           .median = "10000000000000.199219",
                           .variance = "0.010118",
                           .sd = "0.100586",
                           .range = "0.201172",
                           .min = "10000000000000.099609",
                           .max = "10000000000000.300781",
                           .mean_hw = {"0.101562", "0.101562", "0.101562"},
                           .median_hw = {"0.101562", "0.101562", "0.101562"}})},
        {"1\n1\n1e16\n-1e16\n", report({.n = "4",
                                        .mean = "0.500000",
                                        .median = "1.000000",
                                        .variance = "66666666666666667241708384681984.000000",
                                        .sd = "8164965809277260.000000",
                                        .range = "20000000000000000.000000",
                                        .min = "-" + e16,
                                        .max = e16,
                                        .mean_hw = {e16, e16, e16},
                                        .median_hw = {e16, e16, e16}})},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write("in.txt", c.content);
        expect_run(box.run({{"1", "in.txt"}}), {c.out + ask, "", 0}, c.content.substr(0, 40));
    }
}

TEST(Report, IrisSepalLength) {
    // Fisher's iris data: sepal length mean 5.843, sd 0.828, median 5.80 as
    // published; the half-widths from a plain walk of the window over the sorted
    // column (a short script outside the tool).
    sandbox box;
    box.write("iris.txt", slurp(IRIS_TXT));
    const std::string iris = report({.n = "150",
                                     .mean = "5.843333",
                                     .median = "5.800000",
                                     .variance = "0.685694",
                                     .sd = "0.828066",
                                     .range = "3.600000",
                                     .min = "4.300000",
                                     .max = "7.900000",
                                     .mean_hw = {"1.356667", "1.543333", "1.856667"},
                                     .median_hw = {"1.400000", "1.500000", "1.900000"}});
    expect_run(box.run({{"1", "iris.txt"}}), {iris + ask, "", 0}, "iris");
}
