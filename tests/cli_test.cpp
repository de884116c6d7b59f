// Black-box tests: the built tallivo run in a directory of its own; stdout,
// stderr, exit status (255 for -1) and the files left are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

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

std::string no_value(int pid) { return "ERROR: no value read in " + tmp_name(pid) + "\n"; }

// Removes a temporary file a failed run left behind, after checking it is there.
void expect_tmp_left(const run_result &r) {
    EXPECT_EQ(access(tmp_name(r.pid).c_str(), F_OK), 0) << "temporary file should stay";
    unlink(tmp_name(r.pid).c_str());
}

void expect_tmp_gone(const run_result &r) {
    EXPECT_NE(access(tmp_name(r.pid).c_str(), F_OK), 0) << "temporary file should be deleted";
}

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::to_string(i) + "\n";
    return s;
}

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
    const std::string col0 =
        report("9", "2.000000", "2.000000", "0.750000", "0.866025", "2.000000", "1.000000", "3.000000",
               {"1.000000", "1.000000", "1.000000"}, {"1.000000", "1.000000", "1.000000"});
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
        // nothing but the input is left, and no temporary file
        EXPECT_EQ(box.files(), std::vector<std::string>{"data.txt"}) << what;
        expect_tmp_gone(r);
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
        expect_tmp_gone(r);
    }
}

TEST(OutputNames, AbsolutePath) {
    sandbox box;
    box.write("data.txt", "1\n2\n3\n");
    const run_result r = box.run({{"1", box.path("data.txt"), "noninter"}});
    expect_run(r, {announce(box.path("data")), "", 0}, "absolute path");
    EXPECT_EQ(box.read("data_stats.txt"), one_two_three);
}

TEST(OutputNames, StatisticsFileThatCannotBeCreated) {
    sandbox box;
    const run_result r = box.run({{"1", "nodir/x.txt", "noninter"}});
    expect_run(r, {"", "ERROR, opening statsfp failed.\n", 255}, "missing directory");
    // it failed before the temporary file was made
    EXPECT_NE(access(tmp_name(r.pid).c_str(), F_OK), 0);
    EXPECT_TRUE(box.files().empty());
}

TEST(OutputNames, NamesThatWouldNotFitAreRefused) {
    sandbox box;
    const std::string dir(180, 'd');
    const std::string base(70, 'b');  // a path of 251; dir/base_histogram.dat: 180 + 1 + 70 + 14 = 265
    box.write(dir + "/" + base, "1\n2\n");
    const run_result r = box.run({{"1", dir + "/" + base}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ERROR, file name too long", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(access(tmp_name(r.pid).c_str(), F_OK), 0);

    const std::string long_path(256, 'p');
    const run_result r2 = box.run({{"1", long_path, "noninter"}});
    EXPECT_EQ(r2.out, "");
    EXPECT_EQ(r2.err, "ERROR, input path too long (more than 255 characters)\n");
    EXPECT_EQ(r2.status, 255);
}

TEST(Loading, Table) {
    // 1,000,000 values 1..1e6: mean 500000.5; the variance, n(n+1)/12 = 83333416666.67 exactly, sums
    // to 83333416667.332962 in doubles, as does the same two passes in awk:
    // awk '{v[NR]=$1; s+=$1} END {m=s/NR; for(i=1;i<=NR;i++) q+=(v[i]-m)^2; printf "%f", q/(NR-1)}'
    const std::string million =
        report("1000000", "500000.500000", "500000.500000", "83333416667.332962", "288675.278933", "999999.000000",
               "1.000000", "1000000.000000", {"450000.500000", "475000.500000", "495000.500000"},
               {"450000.500000", "475000.500000", "495000.500000"});
    const std::string warning = "WARNING: limited to 1000000 values, remaining lines ignored\n";
    struct {
        const char *name;
        std::string column;
        std::string content;
        std::string out;  // "" with a failure: the no-value line is checked instead
    } cases[] = {
        {"three values", "1", "5\n7\n9\n",
         report("3", "7.000000", "7.000000", "4.000000", "2.000000", "4.000000", "5.000000", "9.000000",
                {"2.000000", "2.000000", "2.000000"}, {"2.000000", "2.000000", "2.000000"})},
        {"header line", "1", "value\n1\n2\n3\n", ""},
        {"one value", "1", "42\n", ""},
        {"empty file", "1", "", ""},
        {"column beyond all fields", "4", "1 2 3\n4 5 6\n", ""},
        {"text mid-column", "2", "x 1\nx 2\nx 3\nx n/a\nx 100\n", one_two_three},
        {"column 0 reads whole lines", "0", "1 2\n3 4\n",
         report("4", "2.500000", "2.500000", "1.666667", "1.290994", "3.000000", "1.000000", "4.000000",
                {"1.500000", "1.500000", "1.500000"}, {"1.500000", "1.500000", "1.500000"})},
        {"3-4 is two values", "1", "3-4\n",
         report("2", "-0.500000", "-0.500000", "24.500000", "4.949747", "7.000000", "-4.000000", "3.000000",
                {"3.500000", "3.500000", "3.500000"}, {"3.500000", "3.500000", "3.500000"})},
        {"1.5.3 is two values", "1", "1.5.3\n",
         report("2", "0.900000", "0.900000", "0.720000", "0.848528", "1.200000", "0.300000", "1.500000",
                {"0.600000", "0.600000", "0.600000"}, {"0.600000", "0.600000", "0.600000"})},
        {"forms of numbers", "1", "1e3\n-2.5\n+.5\n0x10\n",
         // 1000, -2.5, 0.5, 16: squared deviations 557262.25 + 65536 + 64009 + 56406.25 = 743213.5
         report("4", "253.500000", "8.250000", "247737.833333", "497.732693", "1002.500000", "-2.500000", "1000.000000",
                {"746.500000", "746.500000", "746.500000"}, {"991.750000", "991.750000", "991.750000"})},
        {"CRLF lines", "1", "1\r\n2\r\n3\r\n", one_two_three},
        // sorted 1 inf nan: the median inf anchors at the 1 (inf <= inf) and the
        // window reaches the nan, whose distance nan is the half-width
        {"nan and inf", "1", "nan\ninf\n1\n",
         report("3", "nan", "inf", "nan", "nan", "nan", "1.000000", "nan", {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                {"nan", "nan", "nan"})},
        {"exactly 1,000,000 values", "1", lines(1, 1000000), warning + million},
        {"1,000,001 values", "1", lines(1, 1000000) + "-5e9\n", warning + million},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write("in.txt", c.content);
        const run_result r = box.run({{c.column, "in.txt"}});
        if (c.out.empty()) {
            expect_run(r, {no_value(r.pid), "", 255}, c.name);
            expect_tmp_left(r);
        } else {
            expect_run(r, {c.out + ask, "", 0}, c.name);
            expect_tmp_gone(r);
        }
    }
}

TEST(Loading, MissingInputGivesCatsMessageThenNoValue) {
    sandbox box;
    const run_result r = box.run({{"1", "absent.txt"}});
    EXPECT_EQ(r.out, no_value(r.pid));
    EXPECT_NE(r.err.find("absent.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 255);
    expect_tmp_left(r);
}

TEST(Loading, NegativeColumnLeavesAwksMessageAndNoValue) {
    sandbox box;
    box.write("in.txt", "1\n2\n");
    const run_result r = box.run({{"-1", "in.txt"}});
    EXPECT_EQ(r.out, no_value(r.pid));
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.status, 255);
    expect_tmp_left(r);
}

TEST(Report, KnownSets) {
    struct {
        std::string content;
        std::string out;
    } cases[] = {
        {"10\n3\n8\n1\n5\n2\n9\n4\n7\n6\n", one_to_ten},
        {"3\n1\n4\n1\n5\n9\n2\n6\n5\n3\n5\n",
         report("11", "4.000000", "4.000000", "5.600000", "2.366432", "8.000000", "1.000000", "9.000000",
                {"3.000000", "5.000000", "5.000000"}, {"3.000000", "5.000000", "5.000000"})},
        {"2\n1\n", report("2", "1.500000", "1.500000", "0.500000", "0.707107", "1.000000", "1.000000", "2.000000",
                          {"0.500000", "0.500000", "0.500000"}, {"0.500000", "0.500000", "0.500000"})},
        {"2\n2\n2\n", report("3", "2.000000", "2.000000", "0.000000", "0.000000", "0.000000", "2.000000", "2.000000",
                             {"NOT FOUND", "NOT FOUND", "NOT FOUND"}, {"NOT FOUND", "NOT FOUND", "NOT FOUND"})},
        {"1\n1\n1\n2\n10\n",
         report("5", "3.000000", "1.000000", "15.500000", "3.937004", "9.000000", "1.000000", "10.000000",
                {"7.000000", "7.000000", "7.000000"}, {"NOT FOUND", "NOT FOUND", "NOT FOUND"})},
        {"1\n2\n10\n10\n10\n",
         report("5", "6.600000", "10.000000", "21.800000", "4.669047", "9.000000", "1.000000", "10.000000",
                {"5.600000", "5.600000", "5.600000"}, {"9.000000", "9.000000", "9.000000"})},
        {"1000000001\n1000000002\n1000000003\n",
         report("3", "1000000002.000000", "1000000002.000000", "1.000000", "1.000000", "2.000000", "1000000001.000000",
                "1000000003.000000", {"1.000000", "1.000000", "1.000000"}, {"1.000000", "1.000000", "1.000000"})},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write("in.txt", c.content);
        expect_run(box.run({{"1", "in.txt"}}), {c.out + ask, "", 0}, c.content);
    }
}

TEST(Report, IrisSepalLengthMatchesPublishedFigures) {
    // Fisher's iris data: sepal length mean 5.843, sd 0.828, median 5.80.
    sandbox box;
    box.write("iris.txt", slurp(IRIS_TXT));
    const run_result r = box.run({{"1", "iris.txt"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tnb of samples = 150\n\tmean = 5.843333\n\tmedian = 5.800000\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tstandard deviation = 0.828066\n"), std::string::npos);
    EXPECT_NE(r.out.find("\trange = 3.600000 \t min = 4.300000  max = 7.900000\n"), std::string::npos);
}

TEST(Faults, HugeColumnNumberSaturates) {
    sandbox box;
    box.write("in.txt", "1\n2\n");
    // a stand-in awk that shows the program it was given
    fake_utility(box, "awk", "cat >/dev/null\necho \"$1\" >&2\n");
    invocation inv{{"99999999999", "in.txt"}};
    inv.path = fake_path(box);
    const run_result r = box.run(inv);
    EXPECT_EQ(r.err, "{print $2147483647}\n");
    EXPECT_EQ(r.out, no_value(r.pid));
    expect_tmp_left(r);
}

TEST(Faults, UtilityThatPrintsNothing) {
    sandbox box;
    box.write("in.txt", "1\n2\n");
    fake_utility(box, "dirname", "exit 0\n");
    invocation inv{{"1", "in.txt"}};
    inv.path = fake_path(box);
    expect_run(box.run(inv), {"", "ERROR, popen(dirname in.txt) failed.\n", 255}, "silent dirname");
}

TEST(Loading, ANumberSplitAcrossAwksWritesIsReadWhole) {
    // A stand-in awk that writes "1\n2", pauses, then "5\n3\n": the column
    // file is read while it grows, and must give 1, 25, 3.
    sandbox box;
    box.write("in.txt", "x\n");
    fake_utility(box, "awk", "cat >/dev/null\nprintf '1\\n2'\nsleep 0.3\nprintf '5\\n3\\n'\n");
    invocation inv{{"1", "in.txt"}};
    inv.path = fake_path(box);
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(rule + "\tnb of samples = 3\n\tmean = 9.666667\n\tmedian = 3.000000\n", 0), 0u) << r.out;
    expect_tmp_gone(r);
}
