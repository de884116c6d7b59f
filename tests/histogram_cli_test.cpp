// The histogram stage seen from outside: the dialogue's answers, the data
// file and the script it leaves, and the script drawn by the real gnuplot.
// Files that cannot be written are the fault matrix's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "expected.h"
#include "harness.h"

namespace {

// 1 1 1 2 10
const std::string five = report({.n = "5",
                                 .mean = "3.000000",
                                 .median = "1.000000",
                                 .variance = "15.500000",
                                 .sd = "3.937004",
                                 .range = "9.000000",
                                 .min = "1.000000",
                                 .max = "10.000000",
                                 .mean_hw = {"7.000000", "7.000000", "7.000000"},
                                 .median_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"}});
const std::string step_prompt = "Enter sampling step (real number > 0.0): ";

std::string script(const std::string &step, const std::string &dat) {
    return "\tset title  \"Histogram\"\n"
           "\tset xlabel \"value\"\n"
           "\tset ylabel \"number of samples per " +
           step +
           " interval\"\n"
           "\tset autoscale\n"
           "\tset nolabel\n"
           "\tset grid\n"
           "\tplot [] [0:] \"" +
           dat +
           "\" with impulses\n"
           "\tpause -1 \"Hit return to continue\" \n";
}

}  // namespace

TEST(HistogramDialogue, Answers) {
    const std::string made = ask + step_prompt + announce("./in");
    struct {
        const char *name;
        std::string input;
        std::string out_after_report;
        std::string dat;   // "" when no histogram is made
        std::string step;  // as the script prints it
    } cases[] = {
        {"y then 1", "y\n1\n", made, "1.500000 3\n2.500000 1\n10.500000 1\n", "1.000000"},
        {"y 0.5 on one line", "y 0.5\n", made, "1.250000 3\n2.250000 1\n10.250000 1\n", "0.500000"},
        {"yes: es is no number", "yes\n", made, "1.005000 3\n2.005000 1\n10.005000 1\n", "0.010000"},
        {"step abc", "y\nabc\n", made, "1.005000 3\n2.005000 1\n10.005000 1\n", "0.010000"},
        {"y then end of input", "y", made, "1.005000 3\n2.005000 1\n10.005000 1\n", "0.010000"},
        {"capital Y declines", "Y\n1\n", ask, "", ""},
        {"z, after y, declines", "z\n1\n", ask, "", ""},
        {"return declines", "\n", ask, "", ""},
        {"leading blank declines", " y\n", ask, "", ""},
        {"end of input declines", "", ask, "", ""},
        {"step 0", "y\n0\n", ask + step_prompt + "ERROR, step value 0.000000 invalid (must be > 0)\n", "", ""},
        {"step -1", "y\n-1\n", ask + step_prompt + "ERROR, step value -1.000000 invalid (must be > 0)\n", "", ""},
    };
    for (const auto &c : cases) {
        sandbox box;
        box.write("in.txt", "1\n1\n1\n2\n10\n");
        invocation inv{{"1", "in.txt"}};
        inv.input = c.input;
        const run_result r = box.run(inv);
        EXPECT_EQ(r.out, five + c.out_after_report) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        if (c.dat.empty()) {
            EXPECT_EQ(box.files(), std::vector<std::string>{"in.txt"}) << c.name;
        } else {
            EXPECT_EQ(box.read("in_histogram.dat"), c.dat) << c.name;
            EXPECT_EQ(box.read("in_histogram.dem"), script(c.step, "in_histogram.dat")) << c.name;
            EXPECT_EQ(box.files(), (std::vector<std::string>{"in.txt", "in_histogram.dat", "in_histogram.dem"}))
                << c.name;
        }
    }
}

TEST(HistogramData, NonInteractiveUsesTheDefaultStep) {
    sandbox box;
    box.write("results/run1.txt", "0\n0.004\n0.01\n0.025\n");
    const run_result r = box.run({{"1", "results/run1.txt", "noninter"}});
    EXPECT_EQ(r.out, announce("results/run1"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.read("results/run1_histogram.dat"), "0.005000 2\n0.015000 1\n0.030000 1\n");
    EXPECT_EQ(box.read("results/run1_histogram.dem"), script("0.010000", "run1_histogram.dat"));
}

namespace {

// Names of input files, each a row: gnuplot reads a data file name that
// begins with < as a command, and one that begins with $ as a datablock; a
// control byte written as an escape must not take the digit after it along
// ("\a4" is no '<').
struct stem_case {
    const char *name;
    std::string stem;
};

void PrintTo(const stem_case &c, std::ostream *os) { *os << '"' << c.name << '"'; }

const stem_case stems[] = {
    {"plain", "plain"},
    {"a double quote", "q\"uote"},
    {"a backslash", "back\\slash"},
    {"a command in backquotes", "data`touch x`"},
    {"a tab", "tab\there"},
    {"a newline", "new\nline"},
    {"a dollar", "dol$lar"},
    {"an at sign", "at@sign"},
    {"a blank", "sp ace"},
    {"a leading dash", "-dash"},
    {"a leading less-than and a command", "<touch PWNED;echo"},
    {"a leading less-than and standard input", "<&0"},
    {"a leading dollar, as a datablock", "$block"},
    {"a bell before a digit and a command", "\a4touch PWNED;echo"},
    {"a control byte before a digit", "\x04"
                                      "4block"},
    {"a tab before a digit", "tab\t1"},
};

}  // namespace

class GnuplotDraws : public testing::TestWithParam<stem_case> {};

TEST_P(GnuplotDraws, TheDataFileAndRunsNothing) {
    if (!gnuplot_installed())
        GTEST_SKIP() << "gnuplot is not installed";
    const std::string &stem = GetParam().stem;
    sandbox box;
    box.write("out/" + stem + ".txt", "1\n2\n2\n3\n5\n");
    const run_result r = box.run({{"1", "out/" + stem + ".txt", "noninter"}});
    ASSERT_EQ(r.status, 0) << stem;
    // gnuplot from the output directory, as a user runs it
    sandbox plot;
    const std::string cmd = "cd '" + box.path("out") +
                            "' && gnuplot -e \"set terminal png; set output 'p.png'\" ./*.dem </dev/null 2>'" +
                            plot.path("err") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << stem;
    // gnuplot's own complaints (a file it cannot open, an empty range) are
    // warnings; errors in the script make it exit non-zero
    EXPECT_EQ(plot.read("err").find("warning"), std::string::npos) << stem << ": " << plot.read("err");
    EXPECT_EQ(box.read("out/p.png").substr(0, 4), "\x89PNG") << stem;
    // the points plotted are the data file's: 1 2 2 3 5 in bins of 0.01
    const std::string table = "cd '" + box.path("out") + "' && gnuplot -e \"set table '" + plot.path("plotted") +
                              "'\" ./*.dem </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(table.c_str()), 0) << stem;
    const std::string plotted = plot.read("plotted");
    EXPECT_NE(plotted.find("4 points"), std::string::npos) << stem << ": " << plotted;
    EXPECT_NE(plotted.find(" 2.005  2  i\n"), std::string::npos) << stem << ": " << plotted;
    // nothing else appeared: no command in the name was run
    std::vector<std::string> want{"out/" + stem + ".txt", "out/" + stem + "_histogram.dat",
                                  "out/" + stem + "_histogram.dem", "out/" + stem + "_stats.txt", "out/p.png"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(box.files(), want) << stem;
}

INSTANTIATE_TEST_SUITE_P(Rows, GnuplotDraws, testing::ValuesIn(stems),
                         [](const testing::TestParamInfo<stem_case> &info) { return row_name(info.param.name); });

TEST(Gnuplot, AMissingDataFileIsAWarningTheCheckWouldSee) {
    // Guards the test above: were the script to name another file, gnuplot
    // would say so on stderr.
    if (!gnuplot_installed())
        GTEST_SKIP() << "gnuplot is not installed";
    sandbox box;
    box.write("in.txt", "1\n2\n2\n3\n5\n");
    ASSERT_EQ(box.run({{"1", "in.txt", "noninter"}}).status, 0);
    unlink(box.path("in_histogram.dat").c_str());
    const std::string cmd = "cd '" + box.dir() +
                            "' && gnuplot -e \"set terminal png; set output 'p.png'\" in_histogram.dem </dev/null "
                            "2>err";
    // gnuplot's own status does not matter here, only that the shell ran
    ASSERT_NE(std::system(cmd.c_str()), -1);
    EXPECT_NE(box.read("err").find("in_histogram.dat"), std::string::npos) << box.read("err");
}
