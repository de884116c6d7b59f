// The fault matrix: every black-box failure but the command line's own
// (cli_test.cpp tables those beside the command lines that go through), and
// every hostile condition, one row each. A row runs the tool and checks its
// status, both output streams, every file it leaves and whether its
// temporary file stays (fault_rows.h). This file holds the test that runs a
// row, and the rows of the run's streams, names, utilities that cannot be
// found, descriptor limits and inputs; the other families have files of
// their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_rows.h"

namespace {

// Standard streams: an output that is full or closed, an input that is
// closed or ends early.
std::vector<row> standard_stream_rows() {
    return {
        {.name = "stdout is /dev/full, interactive",
         .file = "1\n2\n3\n",
         .stdout_to = "/dev/full",
         .status = 255,
         .err = "ERROR, writing standard output failed: " + full + "\n",
         .files = just_input,
         .tmp_left = true},
        {.name = "stdout is /dev/full, non-interactive",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stdout_to = "/dev/full",
         .status = 255,
         .err = "ERROR, writing standard output failed: " + full + "\n",
         .files = all_four,
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = true},
        {.name = "standard output closed",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stdout_closed = true,
         .status = 255,
         .err = "ERROR, writing standard output failed: Bad file descriptor\n",
         .files = all_four,
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = true},
        // a free descriptor 2 would be taken by the first file opened, here the
        // temporary file, and the run's own message would land in it
        {.name = "standard error closed when awk fails",
         .file = "1\n",
         .stderr_closed = true,
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n",
         .status = 255,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true,
         .tmp_holds = "1\n2\n3\n"},
#ifndef TALLIVO_SANITIZED  // whose runtime needs descriptors before main
        // room for two descriptors: nothing can take the place of 2, nor be
        // opened at all, and the run ends with -1, without a word and
        // leaving nothing (that the reservation ends it is the row of a
        // missing /dev/null in start_failures_test.cpp)
        {.name = "descriptors 0 to 2 closed and room for two",
         .file = "1\n2\n3\n",
         .stdin_closed = true,
         .stdout_closed = true,
         .stderr_closed = true,
         .nofile_limit = 2,
         .status = 255,
         .files = just_input,
         .tmp_left = false},
#endif
        // the loading error and the usage text go to standard output too
        {.name = "stdout is /dev/full when no value is read",
         .file = "x\n",
         .stdout_to = "/dev/full",
         .status = 255,
         .err = "ERROR, writing standard output failed: " + full + "\n",
         .files = just_input,
         .tmp_left = true},
        {.name = "stdout is /dev/full for the usage text",
         .args = {"-h"},
         .stdout_to = "/dev/full",
         .status = 255,
         .err = "ERROR, writing standard output failed: " + full + "\n",
         .files = {},
         .tmp_left = false},
        {.name = "standard input closed at the question",
         .file = "1\n2\n3\n",
         .stdin_closed = true,
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "standard input ends after y",
         .file = "1\n2\n3\n",
         .answers = "y",
         .status = 0,
         .out = report123 + ask + "Enter sampling step (real number > 0.0): " + announce("./in"),
         .files = {"in.txt", "in_histogram.dat", "in_histogram.dem"},
         .holding = {{"in_histogram.dat", dat123}},
         .tmp_left = false},
    };
}

// Output names: a directory that is not there, a full disk or a directory
// at a name the run writes, names too long, and what the temporary name holds.
std::vector<row> output_name_rows() {
    const std::string long_dir(180, 'd');
    const std::string long_base(70, 'b');  // a path of 251; dir/base_histogram.dat: 180 + 1 + 70 + 14 = 265
    return {
        {.name = "statistics directory does not exist",
         .args = {"1", "nodir/in.txt", "noninter"},
         .status = 255,
         .err = "ERROR, opening statsfp failed.\n",
         .files = {},
         .tmp_left = false},
        {.name = "statistics file on a full disk",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .full_at = "in_stats.txt",
         .status = 255,
         .err = "ERROR, writing ./in_stats.txt failed: " + full + "\n",
         .files = {"in.txt", "in_stats.txt"},
         .tmp_left = true},
        {.name = "histogram data file cannot be created",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .dir_at = "in_histogram.dat",
         .status = 255,
         .out = announce("./in"),
         .err = "ERROR, fopen failed for hdatfn: Is a directory\n",
         .files = {"in.txt", "in_stats.txt"},
         .holding = {{"in_stats.txt", report123}},
         .tmp_left = true},
        {.name = "histogram data file on a full disk",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .full_at = "in_histogram.dat",
         .status = 255,
         .out = announce("./in"),
         .err = "ERROR, writing ./in_histogram.dat failed: " + full + "\n",
         .files = {"in.txt", "in_histogram.dat", "in_stats.txt"},
         .holding = {{"in_stats.txt", report123}},
         .tmp_left = true},
        {.name = "gnuplot script cannot be created",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .dir_at = "in_histogram.dem",
         .status = 0,
         .out = announce("./in"),
         .err = "ERROR, fopen failed for hdemfn: Is a directory\n",
         .files = {"in.txt", "in_histogram.dat", "in_stats.txt"},
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = false},
        {.name = "gnuplot script on a full disk",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .full_at = "in_histogram.dem",
         .status = 0,
         .out = announce("./in"),
         .err = "ERROR, writing ./in_histogram.dem failed: " + full + "\n",
         .files = all_four,
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = false},
        {.name = "a path of 256 characters",
         .args = {"1", std::string(256, 'p'), "noninter"},
         .status = 255,
         .err = "ERROR, input path too long (more than 255 characters)\n",
         .files = {},
         .tmp_left = false},
        {.name = "a path of 1,000 characters",
         .args = {"1", std::string(1000, 'p'), "noninter"},
         .status = 255,
         .err = "ERROR, input path too long (more than 255 characters)\n",
         .files = {},
         .tmp_left = false},
        {.name = "a derived name longer than 255 characters",
         .args = {"1", long_dir + "/" + long_base},
         .file = "1\n2\n",
         .status = 255,
         .err =
             "ERROR, file name too long (more than 255 characters): " + long_dir + "/" + long_base + "_histogram.dat\n",
         .files = {long_dir + "/" + long_base},
         .tmp_left = false},
        // a message carries 1,024 bytes of what dirname printed, however
        // the pipe splits it: the first 100 are read alone (the stand-in
        // writes on once the tool's count of bytes read has grown by them)
        {.name = "dirname prints 100 bytes, then 2,001",
         .file = "1\n2\n",
         .stand_in = "dirname",
         .script = "io=/proc/$PPID/io; [ -r \"$io\" ] || io=\n"
                   "before=${io:+$(sed -n 's/^rchar: //p' \"$io\")}\nprintf '%0100d' 0\n"
                   "while [ -n \"$io\" ] && [ \"$(sed -n 's/^rchar: //p' \"$io\")\" -lt $((before + 100)) ]; do\n"
                   "  sleep 0.01\ndone\nprintf '%02001d' 0\n",
         .status = 255,
         .err = "ERROR, file name too long (more than 255 characters): " + std::string(1024, '0') +
                "/in_histogram.dat\n",
         .files = {"bin/dirname", "in.txt"},
         .tmp_left = false},
        {.name = "a regular file at the temporary name",
         .file = "1\n2\n3\n",
         .tmp = tmp_preparation::file,
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "a symlink at the temporary name",
         .file = "1\n2\n3\n",
         .tmp = tmp_preparation::link,
         .status = 0,
         .out = report123 + ask,
         .files = {"in.txt", "target"},
         .tmp_left = false},
        // dir/base_histogram.dat: 180 + 1 + 61 + 14 = 256, and its terminating
        // byte would land beyond the buffer
        {.name = "a derived name of exactly 256 characters",
         .args = {"1", long_dir + "/" + long_base.substr(9)},
         .file = "1\n2\n",
         .status = 255,
         .err = "ERROR, file name too long (more than 255 characters): " + long_dir + "/" + long_base.substr(9) +
                "_histogram.dat\n",
         .files = {long_dir + "/" + long_base.substr(9)},
         .tmp_left = false},
    };
}

// Utilities that cannot be found.
std::vector<row> missing_utility_rows() {
    return {
        {.name = "cat missing",
         .file = "1\n2\n",
         .missing = "cat",
         .status = 255,
         .err = "ERROR, popen(cat in.txt) failed.\n",
         .files = {"bin/awk", "bin/basename", "bin/dirname", "in.txt"},
         .tmp_left = true},
        {.name = "awk missing",
         .file = "1\n2\n",
         .missing = "awk",
         .status = 255,
         .err = "ERROR, popen(awk {print $1}) failed.\n",
         .files = {"bin/basename", "bin/cat", "bin/dirname", "in.txt"},
         .tmp_left = true},
        {.name = "dirname missing",
         .file = "1\n2\n",
         .missing = "dirname",
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = {"bin/awk", "bin/basename", "bin/cat", "in.txt"},
         .tmp_left = false},
        {.name = "basename missing",
         .file = "1\n2\n",
         .missing = "basename",
         .status = 255,
         .err = "ERROR, popen(basename in.txt) failed.\n",
         .files = {"bin/awk", "bin/cat", "bin/dirname", "in.txt"},
         .tmp_left = false},
    };
}

// The largest descriptor limits at which each pipe cannot be made. The run
// has 0, 1 and 2; dirname's pipe takes 3 and 4, basename's, made while
// dirname's read end is still open, 4 and 5; in a non-interactive run the
// statistics file then takes 3, the column file 4, cat's pipe 5 and 6, awk's
// pipe 7 and 8. Where the utilities start with vfork and exec (for a
// parent-death signal), starting one takes a pipe of two more for a moment,
// on which the child would report a failed exec: starting dirname takes 5
// and 6, basename 6 and 7, awk (then cat) 9 and 10, so the limit that fails
// cat's pipe fails dirname's start first.
std::vector<row> descriptor_limit_rows() {
    const auto fails = [](const char *name, long limit, bool noninter, const std::string &utility) {
        row r{.name = name,
              .args = {"1", "in.txt"},
              .file = "1\n2\n",
              .nofile_limit = limit,
              .status = 255,
              .err = "ERROR, popen(" + utility + ") failed.\n",
              .files = just_input,
              .tmp_left = false};
        if (noninter) {
            r.args.push_back("noninter");
            r.files = {"in.txt", "in_stats.txt"};
            r.holding = {{"in_stats.txt", ""}};
            r.tmp_left = true;
        }
        return r;
    };
    const auto enough = [](const char *name, long limit) {
        return row{.name = name,
                   .args = {"1", "in.txt", "noninter"},
                   .file = "1\n2\n3\n",
                   .nofile_limit = limit,
                   .status = 0,
                   .out = announce("./in"),
                   .files = all_four,
                   .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
                   .tmp_left = false};
    };
#if defined(TALLIVO_PR_SET_PDEATHSIG) || defined(TALLIVO_PROC_PDEATHSIG_CTL)
    return {fails("no descriptor for dirname's pipe", 4, false, "dirname in.txt"),
            fails("no descriptor for starting dirname", 6, false, "dirname in.txt"),
            fails("no descriptor for starting basename", 7, false, "basename in.txt"),
            fails("no descriptor for awk's pipe", 8, true, "awk {print $1}"),
            fails("no descriptor for starting awk", 10, true, "awk {print $1}"),
            enough("eleven descriptors are enough", 11)};
#else
    return {fails("no descriptor for dirname's pipe", 4, false, "dirname in.txt"),
            fails("no descriptor for basename's pipe", 5, false, "basename in.txt"),
            fails("no descriptor for cat's pipe", 6, true, "cat in.txt"),
            fails("no descriptor for awk's pipe", 8, true, "awk {print $1}"), enough("nine descriptors are enough", 9)};
#endif
}

// a header, and bytes and numbers of any kind.
std::vector<row> input_rows() {
    return {
        {.name = "input is a directory",
         .dir_at = "in.txt",
         .status = 255,
         .out = no_value,
         .utility_message = "",
         .files = {},
         .tmp_left = true},
        {.name = "input does not exist",
         .status = 255,
         .out = no_value,
         .utility_message = "in.txt",
         .files = {},
         .tmp_left = true},
        {.name = "input is a FIFO with a writer",
         .setup =
             [](const sandbox &b, invocation &) {
                 mkfifo(b.path("in.txt").c_str(), 0644);
                 std::thread([path = b.path("in.txt")] { std::ofstream(path) << "1\n2\n3\n"; }).detach();
             },
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "empty input", .file = "", .status = 255, .out = no_value, .files = just_input, .tmp_left = true},
        {.name = "one value", .file = "42\n", .status = 255, .out = no_value, .files = just_input, .tmp_left = true},
        // numbers follow, but the header ends the reading
        {.name = "header line",
         .file = "value\n1\n2\n3\n",
         .status = 255,
         .out = no_value,
         .files = just_input,
         .tmp_left = true},
        // the temporary file left holds awk's whole output: an empty line for each
        {.name = "column beyond all fields",
         .args = {"4", "in.txt"},
         .file = "1 2 3\n4 5 6\n",
         .status = 255,
         .out = no_value,
         .files = just_input,
         .tmp_left = true,
         .tmp_holds = "\n\n"},
        {.name = "invalid UTF-8 in other columns",
         .file = "1 \xff\xfe\n2 \xc3\x28\n3 \xed\xa0\x80\n",
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "invalid UTF-8 in the column",
         .file = "\xff\n1\n2\n",
         .status = 255,
         .out = no_value,
         .files = just_input,
         .tmp_left = true},
        // longer than the reader's buffer; far beyond the double range
        {.name = "a number of 300,000 digits",
         .file = std::string(300000, '7') + "\n3\n",
         .status = 0,
         // 3 and inf: the variance, and the half-widths' inf - inf, are the
         // positive NaN on every CPU
         .out = report({.n = "2",
                        .mean = "inf",
                        .median = "inf",
                        .variance = "nan",
                        .sd = "nan",
                        .range = "inf",
                        .min = "3.000000",
                        .max = "inf",
                        .mean_hw = {"nan", "nan", "nan"},
                        .median_hw = {"nan", "nan", "nan"}}) +
                ask,
         .files = just_input,
         .tmp_left = false},
    };
}

// A file-size limit on the files the run writes for the user: writes fail
// with EFBIG, as on a full disk.

// The data file of the integers from..to at the default step: a bin each.
std::string unit_bins(int from, int to) {
    std::string lines;
    char line[32];
    for (int v = from; v <= to; ++v)
        lines.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%f 1\n", (v + 0.01) - 0.01 * 0.5)));
    return lines;
}

std::vector<row> file_size_limit_rows() {
    const std::string step = "Enter sampling step (real number > 0.0): ";
    return {
        {.name = "the histogram data file past a file-size limit",
         .args = {"1", "in.txt", "noninter"},
         .file = numbered_lines(1, 2000),
         .fsize_limit = 16384,
         .status = 255,
         .out = announce("./in"),
         .err = "ERROR, writing ./in_histogram.dat failed: File too large\n",
         .files = {"in.txt", "in_histogram.dat", "in_stats.txt"},
         .tmp_left = true},
        // many chunks of lines, each formatted while the one before it is
        // written: the file holds the lines' bytes up to the limit, in order
        {.name = "a long histogram data file past a file-size limit",
         .args = {"1", "in.txt", "noninter"},
         .file = numbered_lines(1, 20000),
         .fsize_limit = 200000,
         .status = 255,
         .out = announce("./in"),
         .err = "ERROR, writing ./in_histogram.dat failed: File too large\n",
         .files = {"in.txt", "in_histogram.dat", "in_stats.txt"},
         .holding = {{"in_histogram.dat", unit_bins(1, 20000).substr(0, 200000)}},
         .tmp_left = true},
        {.name = "the gnuplot script past a file-size limit",
         .file = "1\n2\n3\n",
         .answers = "y\n",
         .fsize_limit = 100,
         .status = 0,
         .out = report123 + ask + "Enter sampling step (real number > 0.0): " + announce("./in"),
         .err = "ERROR, writing ./in_histogram.dem failed: File too large\n",
         .files = {"in.txt", "in_histogram.dat", "in_histogram.dem"},
         .holding = {{"in_histogram.dat", dat123}},
         .tmp_left = false},
        // the report fits under the limit, the question does not: the
        // dialogue's own flush fails, and says why
        {.name = "the histogram question past a file-size limit",
         .file = "1\n2\n3\n",
         .answers = "n\n",
         .stdout_to = "out.txt",
         .fsize_limit = static_cast<long>(report123.size()) + 10,
         .status = 255,
         .err = "ERROR, writing standard output failed: File too large\n",
         .files = {"in.txt", "out.txt"},
         .holding = {{"out.txt", report123 + ask.substr(0, 10)}},
         .tmp_left = true},
        // a failure told on standard error leaves what standard output
        // still holds to the exit, which says nothing of a failed write
        {.name = "a failure on standard error with standard output past a file-size limit",
         .file = "1\n2\n3\n",
         .answers = "y 1\n",
         .stdout_to = "out.txt",
         .dir_at = "in_histogram.dat",
         .fsize_limit = static_cast<long>(report123.size() + ask.size() + step.size()) + 10,
         .status = 255,
         .err = "ERROR, fopen failed for hdatfn: Is a directory\n",
         .files = {"in.txt", "out.txt"},
         .holding = {{"out.txt", report123 + ask + step + announce("./in").substr(0, 10)}},
         .tmp_left = true},
        // the same for the second question
        {.name = "the question for the step past a file-size limit",
         .file = "1\n2\n3\n",
         .answers = "y\n",
         .stdout_to = "out.txt",
         .fsize_limit = static_cast<long>(report123.size() + ask.size()) + 10,
         .status = 255,
         .err = "ERROR, writing standard output failed: File too large\n",
         .files = {"in.txt", "out.txt"},
         .holding = {{"out.txt",
                      report123 + ask + std::string("Enter sampling step (real number > 0.0): ").substr(0, 10)}},
         .tmp_left = true},
    };
}

// The family's rows, its sections in the order of the tests.
std::vector<row> family_rows() {
    std::vector<row> rows;
    for (const auto section : {standard_stream_rows, output_name_rows, missing_utility_rows, descriptor_limit_rows,
                               input_rows, file_size_limit_rows})
        for (row &r : section())
            rows.push_back(std::move(r));
    return rows;
}

}  // namespace

TEST_P(FaultMatrixRow, Row) { check_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrixRow, testing::ValuesIn(family_rows()), test_name);

TEST(FaultMatrix, UnreadableInput) {
    // root reads any file, unless it runs without the capabilities for that
    if (geteuid() == 0 && !can_drop_read_override())
        GTEST_SKIP() << "root reads any file, and cannot drop that here";
    sandbox box;
    box.write("in.txt", "1\n2\n", 0000);
    invocation inv{{"1", "in.txt"}};
    inv.without_read_override = true;
    inv.tmp_left = true;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, with_tmp(no_value, r.pid));
    expect_utility_message(r.err, "in.txt");
}

TEST(FaultMatrix, ADataFileThatCannotGrow) {
    // A write that fails with EPERM: the data file's name is a link to a
    // memfd of this process sealed against growing. Its lines are more than
    // the stream's buffer, so the failure comes at the data file's own
    // writes, which must keep the reason they failed.
#if defined(MFD_ALLOW_SEALING) && defined(F_SEAL_GROW)
    const int fd = memfd_create("dat", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (fd < 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0)
        GTEST_SKIP() << "no sealed memfd here: " << std::strerror(errno);
    sandbox box;
    box.write("in.txt", numbers(1, 2000));
    const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    ASSERT_EQ(symlink(target.c_str(), box.path("in_histogram.dat").c_str()), 0);
    invocation inv{{"1", "in.txt", "noninter"}};
    inv.tmp_left = true;
    const run_result r = box.run(inv);
    close(fd);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, announce("./in"));
    EXPECT_EQ(r.err, "ERROR, writing ./in_histogram.dat failed: Operation not permitted\n");
    EXPECT_EQ(box.files(), (std::vector<std::string>{"in.txt", "in_histogram.dat", "in_stats.txt"}));
#else
    GTEST_SKIP() << "no sealed memfd here";
#endif
}

TEST(FaultMatrix, ADataFileThatCannotShrink) {
    // An output that cannot be emptied fails to open: written over from its
    // start, it would keep the end of what it held. Its name is a link to a
    // memfd of this process, longer than the run's data file and sealed
    // against shrinking; it keeps what it held.
#if defined(MFD_ALLOW_SEALING) && defined(F_SEAL_SHRINK)
    const std::string old(4096, 'o');
    const int fd = memfd_create("dat", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size()) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        GTEST_SKIP() << "no sealed memfd here: " << std::strerror(errno);
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    ASSERT_EQ(symlink(target.c_str(), box.path("in_histogram.dat").c_str()), 0);
    invocation inv{{"1", "in.txt", "noninter"}};
    inv.tmp_left = true;
    const run_result r = box.run(inv);
    const std::string left = box.read("in_histogram.dat");
    close(fd);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, announce("./in"));
    EXPECT_EQ(r.err, "ERROR, fopen failed for hdatfn: Operation not permitted\n");
    EXPECT_EQ(left, old);
    EXPECT_EQ(box.files(), (std::vector<std::string>{"in.txt", "in_histogram.dat", "in_stats.txt"}));
#else
    GTEST_SKIP() << "no sealed memfd here";
#endif
}
