// The fault matrix: every black-box failure but the command line's own
// (cli_test.cpp tables those beside the command lines that go through), and
// every hostile condition, one row each: a bad input, a stand-in or missing
// utility, a failing or closed stream, an unusable output name or temporary
// name, a signal, a limit. A row runs the tool and
// checks its status, both output streams, every file it leaves and whether
// its temporary file stays. "{tmp}" in an expected text stands for the run's
// temporary file name.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glob.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "expected.h"
#include "harness.h"

namespace {

std::string with_tmp(std::string text, int pid) {
    for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;)
        text.replace(at, 5, tmp_name(pid));
    return text;
}

// The report on n values that are all 1: no spread, and no value below the
// centre to anchor a window at.
std::string ones(const std::string &n) {
    return report({.n = n,
                   .mean = "1.000000",
                   .median = "1.000000",
                   .variance = "0.000000",
                   .sd = "0.000000",
                   .range = "0.000000",
                   .min = "1.000000",
                   .max = "1.000000",
                   .mean_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                   .median_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"}});
}

const std::string full = "No space left on device";
const std::string no_value = "ERROR: no value read in {tmp}\n";

struct row {
    const char *name;
    std::vector<std::string> args = {"1", "in.txt"};
    std::optional<std::string> file;  // what the file named by args[1] holds; none: no such file
    std::string answers;              // standard input
    std::string stdout_to;            // a file that takes standard output
    bool stdin_closed = false;
    bool stdout_closed = false;
    bool stderr_closed = false;
    std::string stand_in;  // a utility replaced by a shell script, first on PATH
    std::string script;
    std::string missing;  // the one utility that cannot be found
    std::string dir_at;   // a directory made at this name
    std::string full_at;  // a symlink to /dev/full made at this name
    // file: the name holds "keep", which must stay; link: a symlink to the
    // file "target", which must stay as it is
    tmp_preparation tmp = tmp_preparation::none;
    std::string needs;  // a program the row runs, which must be installed, or the row is skipped
    bool stdout_unread = false;                                // the reader of standard output is gone
    long fsize_limit = 0;                                      // RLIMIT_FSIZE in bytes
    long nofile_limit = 0;                                     // RLIMIT_NOFILE
    int ignored_signal = 0;                                    // ignored when the run starts
    int blocked_signal = 0;                                    // blocked when the run starts
    interruption interrupt;                                    // when_file is a name in the sandbox
    std::function<void(const sandbox &, invocation &)> setup;  // what the columns above cannot make

    int status;
    std::string out;
    std::string err;  // exact, unless utility_message is set
    // stderr is a utility's own message, whose wording each utility chooses:
    // it must be there, and name this text
    std::optional<std::string> utility_message;
    std::vector<std::string> files;                            // every file left in the sandbox, sorted
    std::vector<std::pair<std::string, std::string>> holding;  // what some of them hold
    bool tmp_left;
    std::optional<std::string> tmp_holds;  // what the temporary file left holds, when set
    std::string tmp_starts;  // what it begins with, when set
};

// A stand-in cat that writes two lines, says it has, and then never ends
// (exec, so that stopping it leaves no process of its own behind).
const std::string stalling_cat = "printf '1\\n2\\n'\n: > \"$0.started\"\nexec sleep 100\n";
const std::vector<std::string> stalled_files = {"bin/cat", "bin/cat.started", "in.txt"};

// A stand-in cat that runs the real cat without exec, on a source that runs
// `first` and then keeps writing empty lines: stopping the script alone
// leaves the source and the real cat running until their next write, when
// the broken pipe ends them once awk has gone. (What a wrapper started on a
// source that never writes again would stay.)
std::string wrapping_cat(const std::string &first) {
    return "{ " + first + "; exec yes ''; } | " + real_utility("cat") + "\n";
}

// A stand-in cat that says it has started, then writes empty lines without
// end (exec: no process of its own is left once the pipe is broken).
const std::string endless_cat = ": > \"$0.started\"\nexec yes ''\n";
// The same, a line of 1,000 blanks every 0.1 s: read as whole lines (column
// 0), four of them fill the block that awk writes to a pipe at once.
const std::string slow_cat = ": > \"$0.started\"\nwhile :; do printf '%1000s\\n' ''; sleep 0.1; done\n";

// A stand-in cat that ends with `end` (a shell command: exit 1, kill -9 $$)
// before anything reaches awk: its output, `data` (a printf format), is
// written by a child that waits until the system reports the stand-in ended
// (a zombie, which the run reaps only once it looks). So awk sees its input
// end only once cat's end is fixed, however late the run looks.
std::string cat_that_ends_first(const std::string &data, const std::string &end) {
    return "( until read -r _ _ state _ </proc/$$/stat && [ \"$state\" = Z ]; do sleep 0.005; done\n"
           "  printf '" +
           data + "' ) &\n" + end + "\n";
}

// A stand-in for dirname or basename that prints name and a newline, each
// byte a write of its own, with a pause between them.
std::string one_byte_at_a_time(const std::string &name) {
    std::string script = "for c in";
    for (const char c : name)
        script += std::string(" '") + c + "'";
    return script + "; do printf %s \"$c\"; sleep 0.02; done\necho\n";
}

// PATH holds stand-ins that run the utilities under test, but none for
// `missing`.
void without(const sandbox &box, invocation &inv, const std::string &missing) {
    for (const char *u : {"dirname", "basename", "cat", "awk"})
        if (missing != u)
            fake_utility(box, u, "exec " + real_utility(u) + " \"$@\"\n");
    inv.path = box.path("bin");
}

bool installed(const std::string &program) {
    for (const char *dir : {"/usr/bin/", "/bin/"})
        if (access((dir + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

void expect_utility_message(const std::string &err, const std::string &names) {
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(names), std::string::npos) << err;
}

const std::vector<std::string> just_input = {"in.txt"};
const std::vector<std::string> all_four = {"in.txt", "in_histogram.dat", "in_histogram.dem", "in_stats.txt"};
const std::string report123 = one_two_three;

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
        {.name = "a derived name longer than 255 characters",
         .args = {"1", long_dir + "/" + long_base},
         .file = "1\n2\n",
         .status = 255,
         .err =
             "ERROR, file name too long (more than 255 characters): " + long_dir + "/" + long_base + "_histogram.dat\n",
         .files = {long_dir + "/" + long_base},
         .tmp_left = false},
        {.name = "a regular file at the temporary name",
         .file = "1\n2\n3\n",
         .tmp = tmp_preparation::file,
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = true},
        {.name = "a symlink at the temporary name",
         .file = "1\n2\n3\n",
         .tmp = tmp_preparation::link,
         .status = 0,
         .out = report123 + ask,
         .files = {"in.txt", "target"},
         .tmp_left = true},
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

// The largest descriptor limits at which each pipe cannot be made: the
// run has 0, 1 and 2, and starting a utility takes a pipe of two more for a
// moment, on which the child would report a failed exec. dirname's pipe
// takes 3 and 4, its start 5 and 6; basename's, made while dirname's is
// read, 4 and 5, its start 6 and 7; in a non-interactive run the statistics
// file then takes 3, the column file 4, cat's pipe 5 and 6, awk's pipe 7 and
// 8, and starting awk (then cat) 9 and 10. So the limit that fails cat's
// pipe fails dirname's start first.
std::vector<row> descriptor_limit_rows() {
    return {
        {.name = "no descriptor for dirname's pipe",
         .file = "1\n2\n",
         .nofile_limit = 4,
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = just_input,
         .tmp_left = false},
        {.name = "no descriptor for starting dirname",
         .file = "1\n2\n",
         .nofile_limit = 6,
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = just_input,
         .tmp_left = false},
        {.name = "no descriptor for starting basename",
         .file = "1\n2\n",
         .nofile_limit = 7,
         .status = 255,
         .err = "ERROR, popen(basename in.txt) failed.\n",
         .files = just_input,
         .tmp_left = false},
        {.name = "no descriptor for awk's pipe",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n",
         .nofile_limit = 8,
         .status = 255,
         .err = "ERROR, popen(awk {print $1}) failed.\n",
         .files = {"in.txt", "in_stats.txt"},
         .holding = {{"in_stats.txt", ""}},
         .tmp_left = true},
        {.name = "no descriptor for starting awk",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n",
         .nofile_limit = 10,
         .status = 255,
         .err = "ERROR, popen(awk {print $1}) failed.\n",
         .files = {"in.txt", "in_stats.txt"},
         .holding = {{"in_stats.txt", ""}},
         .tmp_left = true},
        {.name = "eleven descriptors are enough",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .nofile_limit = 11,
         .status = 0,
         .out = announce("./in"),
         .files = all_four,
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = false},
    };
}

// What the utilities write and how they end: stand-ins that fail, cut their
// output short, stall, or write it in pieces.
std::vector<row> utility_output_rows() {
    return {
        {.name = "stand-in dirname prints nothing",
         .file = "1\n2\n",
         .stand_in = "dirname",
         .script = "exit 0\n",
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = {"bin/dirname", "in.txt"},
         .tmp_left = false},
        // only a final newline is taken off what the utility printed
        {.name = "stand-in basename prints its name without a newline",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stand_in = "basename",
         .script = "printf data\n",
         .status = 0,
         .out = announce("./data"),
         .files = {"bin/basename", "data_histogram.dat", "data_histogram.dem", "data_stats.txt", "in.txt"},
         .holding = {{"data_stats.txt", report123}},
         .tmp_left = false},
        {.name = "stand-in awk prints values, then exits 1",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n",
         .status = 255,
         .err = "ERROR, awk ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk prints values, then is killed",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nkill -9 $$\n",
         .status = 255,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in cat fails after some values",
         .file = "1\n2\n3\n4\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\n'\nexit 2\n",
         .status = 255,
         .err = "ERROR, cat ended with status 2; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // awk ends every line it writes: a last line without a newline was cut
        // short, even where awk says it went well (some awks exit 0 after
        // their writes failed on a full disk)
        {.name = "stand-in awk cuts its last line, then exits 0",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n12'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // a tab is white space, but no newline: the last line was cut all the same
        {.name = "stand-in awk ends its output with a tab, then exits 0",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n\\t'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk cuts its only line: no value read comes first",
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '12'\n",
         .status = 255,
         .out = no_value,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        {.name = "stand-in awk cuts a line after the word that ends the reading",
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nEND\\n4'\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "input whose last line has no newline",
         .file = "1\n2\n3",
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        // the run holds no end of the pipe from cat to awk: once awk has gone,
        // cat's next write finds no reader, and the SIGPIPE that ends it counts
        {.name = "stand-in awk reads two lines and exits 0 while cat has more",
         .file = numbers(1, 100000),
         .stand_in = "awk",
         .script = "read -r a\nread -r b\nprintf '%s\\n%s\\n' \"$a\" \"$b\"\n",
         .status = 255,
         .err = "ERROR, cat was killed by signal " + std::to_string(SIGPIPE) + "; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // once awk has failed, the column is lost: a cat stalled on its source
        // is stopped, not waited for
        {.name = "stand-in awk prints values, then is killed, while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         // writes until awk is gone, then stalls; never a process of its own
         .script = "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n",
         .setup = [](const sandbox &b,
                     invocation &) { fake_utility(b, "awk", "head -n 1 >/dev/null\nprintf '1\\n2\\n3\\n'\nkill -9 $$\n"); },
         .status = 255,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // the run writes the column file itself, and a write that fails fails
        // the run at once, before anything else is judged: here cat, stalled
        // on its source, is stopped (the limit is the run's, not awk's)
        {.name = "the column file past a file-size limit while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         .script = "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n",
         .fsize_limit = 8,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // awk ends its output, and the column file holds awk's output as a
        // whole; only then is awk's status judged: an awk that closes its
        // output and fails later fails the run, and so does a cat that does
        {.name = "stand-in awk closes its output, then fails",
         .file = "1\n2\n3\n4\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexec >&-\nsleep 0.3\nexit 1\n",
         .status = 255,
         .err = "ERROR, awk ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true,
         .tmp_holds = "1\n2\n3\n"},
        {.name = "stand-in cat closes its output, then fails",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\n'\nexec >&-\nsleep 0.3\nexit 1\n",
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        // a stop at text at the very end of awk's output is an end of the
        // column: the last byte there is no newline, so it was cut
        {.name = "stand-in awk exits 0 with the line where the reading stops cut",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nab'\n",
         .status = 255,
         .err = "ERROR, awk's output {tmp} was cut short; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // a stand-in awk that shows the program it was given
        {.name = "a column number beyond int saturates",
         .args = {"99999999999", "in.txt"},
         .file = "1\n2\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\necho \"$1\" >&2\n",
         .status = 255,
         .out = no_value,
         .err = "{print $2147483647}\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // the column file is read while it grows: 1, 25, 3
        {.name = "a number split across awk's writes is read whole",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2'\nsleep 0.3\nprintf '5\\n3\\n'\n",
         .status = 0,
         // sum 29; squared deviations 75.111 + 44.444 + 235.111 = 354.667, / 2; the windows
         // reach the 25 on the far side: 25 - 9.666667 and 25 - 3
         .out = report({.n = "3",
                        .mean = "9.666667",
                        .median = "3.000000",
                        .variance = "177.333333",
                        .sd = "13.316656",
                        .range = "24.000000",
                        .min = "1.000000",
                        .max = "25.000000",
                        .mean_hw = {"15.333333", "15.333333", "15.333333"},
                        .median_hw = {"22.000000", "22.000000", "22.000000"}}) +
                ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // a NUL in the column file ends the reading like any other text (what
        // awks do with a NUL in their input differs)
        {.name = "NUL byte in the column ends the reading",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\0\\n3\\n'\n",
         .status = 0,
         .out = report({.n = "2",
                        .mean = "1.500000",
                        .median = "1.500000",
                        .variance = "0.500000",
                        .sd = "0.707107",
                        .range = "1.000000",
                        .min = "1.000000",
                        .max = "2.000000",
                        .mean_hw = {"0.500000", "0.500000", "0.500000"},
                        .median_hw = {"0.500000", "0.500000", "0.500000"}}) +
                ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "negative column: awk's message, then no value",
         .args = {"-1", "in.txt"},
         .file = "1\n2\n",
         .status = 255,
         .out = no_value,
         .utility_message = "",
         .files = just_input,
         .tmp_left = true},
        // the names may reach the pipe in as many pieces as they have bytes
        {.name = "dirname and basename print a byte at a time",
         .args = {"1", "sub/in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stand_in = "dirname",
         .script = one_byte_at_a_time("sub"),
         .setup = [](const sandbox &b, invocation &) { fake_utility(b, "basename", one_byte_at_a_time("in.txt")); },
         .status = 0,
         .out = announce("sub/in"),
         .files = {"bin/basename", "bin/dirname", "sub/in.txt", "sub/in_histogram.dat", "sub/in_histogram.dem",
                   "sub/in_stats.txt"},
         .holding = {{"sub/in_stats.txt", report123}, {"sub/in_histogram.dat", dat123}},
         .tmp_left = false},
    };
}

// The input: a directory, a name that is not there, a FIFO, too few values,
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

// Signals: the utilities are stopped, the temporary file goes, and the
// run ends by the same signal.
std::vector<row> signal_rows() {
    return {
        {.name = "SIGTERM to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGTERM, .when_file = "bin/cat.started"},
         .status = 128 + SIGTERM,
         .files = stalled_files,
         .tmp_left = false},
        {.name = "SIGTERM to the tool while a wrapper cat runs the real cat",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = wrapping_cat("printf '1\\n2\\n'; : > \"$0.started\""),
         .interrupt = {.sig = SIGTERM, .when_file = "bin/cat.started"},
         .status = 128 + SIGTERM,
         .files = stalled_files,
         .tmp_left = false},
        {.name = "SIGINT to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGINT, .when_file = "bin/cat.started"},
         .status = 128 + SIGINT,
         .files = stalled_files,
         .tmp_left = false},
        {.name = "SIGHUP to the tool during the extraction",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGHUP, .when_file = "bin/cat.started"},
         .status = 128 + SIGHUP,
         .files = {"bin/cat", "bin/cat.started", "in.txt", "in_stats.txt"},
         .tmp_left = false},
        {.name = "SIGQUIT to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGQUIT, .when_file = "bin/cat.started"},
         .status = 128 + SIGQUIT,
         .files = stalled_files,
         .tmp_left = false},
    // signals less often sent end the run the same way
#ifdef SIGPWR
        {.name = "SIGPWR to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGPWR, .when_file = "bin/cat.started"},
         .status = 128 + SIGPWR,
         .files = stalled_files,
         .tmp_left = false},
#endif
        {.name = "a real-time signal to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGRTMIN, .when_file = "bin/cat.started"},
         .status = 128 + SIGRTMIN,
         .files = stalled_files,
         .tmp_left = false},
        // SIGKILL cannot be caught: the temporary file stays. To the run's
        // group it ends cat and awk with the tool, even on a source that never
        // writes again; to the tool alone, the system ends them with it (see
        // RunEnd below for sources that stall or trickle), and where it cannot,
        // the broken pipe does at their next write
        {.name = "SIGKILL to the process group while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGKILL, .to_group = true, .when_file = "bin/cat.started"},
         .status = 128 + SIGKILL,
         .files = stalled_files,
         .tmp_left = true},
        {.name = "SIGKILL to the tool alone during an endless extraction",
         .file = "x\n",
         .stand_in = "cat",
         .script = endless_cat,
         .interrupt = {.sig = SIGKILL, .when_file = "bin/cat.started"},
         .status = 128 + SIGKILL,
         .files = stalled_files,
         .tmp_left = true},
        {.name = "SIGKILL to the tool alone while a slow source writes",
         .args = {"0", "in.txt"},
         .file = "x\n",
         .stand_in = "cat",
         .script = slow_cat,
         .interrupt = {.sig = SIGKILL, .when_file = "bin/cat.started"},
         .status = 128 + SIGKILL,
         .files = stalled_files,
         .tmp_left = true},
        // the utilities start with SIGPIPE at its default, though the run was
        // started with it ignored: busybox's awk would write on to a pipe
        // without a reader for good
        {.name = "SIGKILL to the tool alone, started with SIGPIPE ignored",
         .file = "x\n",
         .stand_in = "cat",
         .script = endless_cat,
         .needs = "busybox",
         .ignored_signal = SIGPIPE,
         .interrupt = {.sig = SIGKILL, .when_file = "bin/cat.started"},
         .setup = [](const sandbox &b, invocation &) { fake_utility(b, "awk", "exec busybox awk \"$@\"\n"); },
         .status = 128 + SIGKILL,
         .files = {"bin/awk", "bin/cat", "bin/cat.started", "in.txt"},
         .tmp_left = true},
        // awk has closed its output and lingers: the run waits for it, and a
        // signal in the meantime still ends the run at once
        {.name = "SIGTERM to the tool while it waits for awk",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\n'\nexec >&-\n: > \"$0.closed\"\nexec sleep 100\n",
         .interrupt = {.sig = SIGTERM, .when_file = "bin/awk.closed"},
         .status = 128 + SIGTERM,
         .files = {"bin/awk", "bin/awk.closed", "in.txt"},
         .tmp_left = false},
        {.name = "Ctrl-C to the process group during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGINT, .to_group = true, .when_file = "bin/cat.started"},
         .status = 128 + SIGINT,
         .files = stalled_files,
         .tmp_left = false},
        {.name = "Ctrl-C to the process group at the question",
         .file = "1\n2\n3\n",
         .interrupt = {.sig = SIGINT, .to_group = true, .when_out = ask},
         .status = 128 + SIGINT,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        // the harness closes standard input once the signal is sent: the run
        // then goes on to its end as if nothing had come
        {.name = "Ctrl-C at the question of a run started with SIGINT ignored",
         .file = "1\n2\n3\n",
         .ignored_signal = SIGINT,
         .interrupt = {.sig = SIGINT, .to_group = true, .when_out = ask},
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        // a signal blocked by whoever started the run acts as in any other run
        {.name = "Ctrl-C to the process group of a run started with SIGINT blocked",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .blocked_signal = SIGINT,
         .interrupt = {.sig = SIGINT, .to_group = true, .when_file = "bin/cat.started"},
         .status = 128 + SIGINT,
         .files = stalled_files,
         .tmp_left = false},
        {.name = "SIGINT to the tool alone, started with SIGINT blocked",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .blocked_signal = SIGINT,
         .interrupt = {.sig = SIGINT, .when_file = "bin/cat.started"},
         .status = 128 + SIGINT,
         .files = stalled_files,
         .tmp_left = false},
        // the system would reap the utilities unseen: every wait would fail
        {.name = "SIGCHLD ignored when the run starts",
         .file = "1\n2\n3\n",
         .ignored_signal = SIGCHLD,
         .status = 0,
         .out = report123 + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "the reader of standard output is gone",
         .file = "1\n2\n3\n",
         .stdout_unread = true,
         .status = 128 + SIGPIPE,
         .files = just_input,
         .tmp_left = false},
        // every file is written before the announcements reach standard output
        {.name = "the reader of standard output is gone, non-interactive",
         .args = {"1", "in.txt", "noninter"},
         .file = "1\n2\n3\n",
         .stdout_unread = true,
         .status = 128 + SIGPIPE,
         .files = all_four,
         .holding = {{"in_stats.txt", report123}, {"in_histogram.dat", dat123}},
         .tmp_left = false},
    // the system's notice of I/O and the coprocessor's stack fault, where
    // it has them, end the run as SIGTERM does
#ifdef SIGPOLL
        {.name = "SIGPOLL to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGPOLL, .when_file = "bin/cat.started"},
         .status = 128 + SIGPOLL,
         .files = stalled_files,
         .tmp_left = false},
#endif
#ifdef SIGSTKFLT
        {.name = "SIGSTKFLT to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGSTKFLT, .when_file = "bin/cat.started"},
         .status = 128 + SIGSTKFLT,
         .files = stalled_files,
         .tmp_left = false},
#endif
        // ignored when the run starts (nohup), SIGHUP stays ignored in the
        // utilities too: one sent to awk does not end it
        {.name = "SIGHUP to awk in a run started with SIGHUP ignored",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "kill -HUP $$\nexec " + real_utility("awk") + " \"$@\"\n",
         .ignored_signal = SIGHUP,
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
    };
}

// Once the reading stops, the rest of the column is not waited for.
std::vector<row> early_stop_rows() {
    const std::string million_ones = ones("1000000");
    std::string ones_then_word;  // 65,540 bytes: a pipe holds 65,536 of them, up to "abc "
    for (int i = 0; i < 32766; ++i)
        ones_then_word += "1\n";
    ones_then_word += "abc def\n";
    return {
        // at an early stop the rest of the line may wait in the pipe: awk's last
        // byte is not known, and an awk that went well is not taken for cut
        {.name = "an awk that went well, the rest of the stop's line still in the pipe",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nexec cat \"$0.out\"\n",
         .setup = [ones_then_word](const sandbox &b, invocation &) { b.write("bin/awk.out", ones_then_word); },
         .status = 0,
         .out = ones("32766") + ask,
         .files = {"bin/awk", "bin/awk.out", "in.txt"},
         .tmp_left = false},
        {.name = "an endless column stops at 1,000,000 values",
         .args = {"0", "in.txt"},
         .file = "x\n",
         .stand_in = "cat",
         .script = "exec yes '1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1'\n",
         .status = 0,
         .out = limit_warning + million_ones + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        {.name = "an endless column stops at a word",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\nx\\n'\nexec yes 1\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        // awk reads and writes in blocks: enough lines after the word that
        // the word reaches the file while the source still runs
        {.name = "an endless source through a wrapper cat stops at a word",
         .file = "x\n",
         .stand_in = "cat",
         .script = wrapping_cat("printf '1\\n2\\n3\\nx\\n'; yes 0 | head -n 100000"),
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        // a utility that had failed before the reading stopped may have cut
        // the column short: here a word (1.5e-3 becomes 1.5 and e), there the
        // 1,000,000th number (12.345 becomes 12.3)
        {.name = "stand-in cat dies in the middle of a number",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("1\\n2\\n4\\n1.5e", "exit 1"),
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},
        {.name = "awk is killed in the middle of the 1,000,000th value",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nyes 1 | head -n 999999\nprintf 12.3\nkill -9 $$\n",
         .status = 255,
         .out = limit_warning,
         .err = "ERROR, awk was killed by signal 9; the column may be incomplete\n",
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // but a failure after what was read was whole does not count: a line
        // follows the one where the reading stopped
        // (a stand-in with no process of its own to leave behind when stopped)
        {.name = "the column file passes a file-size limit a line beyond the 1,000,000th value",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nexec yes 1\n",
         .fsize_limit = 2000010,
         .status = 0,
         .out = limit_warning + million_ones + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // (what follows is judged from the bytes received when the reading
        // stops, and some awks write each line on its own: here a stand-in awk
        // passes on cat's one write as one, so that the line after the word
        // comes with it)
        {.name = "cat is killed a line after the word that ends the reading",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\nEND\\n4\\n'\nkill -9 $$\n",
         .setup = [](const sandbox &b, invocation &) { fake_utility(b, "awk", "exec " + real_utility("cat") + "\n"); },
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = false},
        // what the reading used is judged from the bytes received alone: a
        // stop on a line that has not ended is taken at once, though awk stalls
        // there for good or writes on without a newline; and awk, still
        // running, is stopped without its end counting (it is stopped before
        // its pipe is closed, so it cannot die of the broken pipe first)
        {.name = "stand-in awk stalls on the line where the reading stops",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx y'\nexec sleep 100\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "stand-in awk keeps writing the line where the reading stops",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx '\nexec cat /dev/zero\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // the utilities are stopped at the early stop itself, not only when the
        // run ends: SIGKILL at the question, which no handler sees, finds an
        // awk that stalls (and would never write again) gone already
        {.name = "SIGKILL at the question after the reading stopped at a word",
         .file = "1\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nprintf '1\\n2\\n3\\nx\\n'\nexec sleep 100\n",
         .interrupt = {.sig = SIGKILL, .when_out = ask},
         .status = 128 + SIGKILL,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = true},
        // any byte after the line where the reading stopped shows that line
        // whole, a NUL too; here cat failed before awk wrote it all
        {.name = "a NUL after the line where the reading stops, after cat failed",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n'\nkill -9 $$\n",
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx\\n\\0'\n");
             },
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = false},
        // nothing received ends the line where the reading stopped, which awk
        // may still be writing: cat's failure counts (cat has ended before awk
        // writes anything, and awk is still running when the run stops it)
        {.name = "stand-in cat fails, and the line where the reading stops has not ended",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("1\\n", "exit 1"),
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx '\nexec sleep 100\n");
             },
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // a death by SIGKILL is the stop's own end, whoever sent it: at an
        // early stop it never counts, even where what was read may be cut
        {.name = "stand-in cat killed by SIGKILL, and the line where the reading stops has not ended",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("1\\n", "kill -9 $$"),
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx '\nexec sleep 100\n");
             },
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = false},
        // the line where the reading stopped is longer than any one look at
        // it, and nothing follows it: cat's failure counts
        {.name = "stand-in cat fails with a long last line where the reading stops",
         .file = "x\n",
         .stand_in = "cat",
         .script = cat_that_ends_first("1\\n", "exit 1"),
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "awk", real_utility("cat") + " >/dev/null\nprintf '1\\n2\\n3\\nx %5000s\\n' ''\n");
             },
         .status = 255,
         .err = "ERROR, cat ended with status 1; the column may be incomplete\n",
         .files = {"bin/awk", "bin/cat", "in.txt"},
         .tmp_left = true},
        // the temporary file left holds at least the line where the reading stopped
        {.name = "a header in front of an endless column",
         .file = "x\n",
         .stand_in = "cat",
         .script = "echo value\nexec yes 1\n",
         .status = 255,
         .out = no_value,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true,
         .tmp_starts = "value\n"},
        // cat has ended (clean) long before the reading stops: the awk that
        // still runs is stopped all the same, and how it then ends does not count
        {.name = "an awk still running after cat has ended stops at a word",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nsleep 0.1\nprintf '1\\n2\\n3\\nx\\n'\nexec sleep 100\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
    };
}

// A file-size limit: writes fail with EFBIG, as on a full disk.
std::vector<row> file_size_limit_rows() {
    const auto ones_around_a_word = [](int before) {
        std::string lines;
        for (int i = 0; i < before + 1000; ++i)
            lines += i == before ? "x\n" : "1\n";
        return lines;
    };
    return {
        // a limit of 1 KiB (ulimit -f 1 in bash), and a word that ends the
        // reading: bytes past the line where it stops are never used, so
        // their lost write does not count; a write lost before it does
        {.name = "the column file passes a file-size limit after the word that ends the reading",
         .file = ones_around_a_word(100),
         .fsize_limit = 1024,
         .status = 0,
         .out = ones("100") + ask,
         .files = just_input,
         .tmp_left = false},
        {.name = "the column file passes a file-size limit before the word that ends the reading",
         .file = ones_around_a_word(600),
         .fsize_limit = 1024,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = just_input,
         .tmp_left = true},
        {.name = "the histogram data file past a file-size limit",
         .args = {"1", "in.txt", "noninter"},
         .file = numbers(1, 2000),
         .fsize_limit = 16384,
         .status = 255,
         .out = announce("./in"),
         .err = "ERROR, writing ./in_histogram.dat failed: File too large\n",
         .files = {"in.txt", "in_histogram.dat", "in_stats.txt"},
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
        // the run, not awk, writes the column file: its write fails, whatever
        // awk would have done
        {.name = "the column file past a file-size limit",
         .file = numbers(1, 20000),
         .fsize_limit = 16384,
         .status = 255,
         .err = "ERROR, writing {tmp} failed: File too large\n",
         .files = just_input,
         .tmp_left = true},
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
        // the same for the second question
        {.name = "the question for the step past a file-size limit",
         .file = "1\n2\n3\n",
         .answers = "y\n",
         .stdout_to = "out.txt",
         .fsize_limit = static_cast<long>(report123.size() + ask.size()) + 10,
         .status = 255,
         .err = "ERROR, writing standard output failed: File too large\n",
         .files = {"in.txt", "out.txt"},
         .holding = {{"out.txt", report123 + ask + std::string("Enter sampling step (real number > 0.0): ").substr(0, 10)}},
         .tmp_left = true},
    };
}

// The whole matrix, its sections in the order of the tests.
std::vector<row> fault_rows() {
    std::vector<row> rows;
    for (const auto section : {standard_stream_rows, output_name_rows, missing_utility_rows, descriptor_limit_rows,
                               utility_output_rows, input_rows, signal_rows, early_stop_rows, file_size_limit_rows})
        for (row &r : section())
            rows.push_back(std::move(r));
    return rows;
}

// Each row is a test of its own, named after it, so that one can be run
// alone: ctest -R 'FaultMatrixRow.*SIGCHLD', or --gtest_filter on cli_tests.
class FaultMatrixRow : public testing::TestWithParam<row> {};

// A row as a failure shows it.
void PrintTo(const row &r, std::ostream *os) { *os << '"' << r.name << '"'; }

std::string test_name(const testing::TestParamInfo<row> &info) {
    std::string name;
    for (const char *p = info.param.name; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

}  // namespace

TEST_P(FaultMatrixRow, Row) {
    const row &r = GetParam();
    if ((r.stdout_to == "/dev/full" || !r.full_at.empty()) && access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    if (!r.needs.empty() && !installed(r.needs))
        GTEST_SKIP() << "no " << r.needs;
    sandbox box;
    invocation inv{r.args, r.answers};
    inv.stdout_file = r.stdout_to;
    inv.stdin_closed = r.stdin_closed;
    inv.stdout_closed = r.stdout_closed;
    inv.stderr_closed = r.stderr_closed;
    if (r.file)
        box.write(r.args[1], *r.file);
    if (!r.dir_at.empty()) {
        ASSERT_EQ(mkdir(box.path(r.dir_at).c_str(), 0755), 0);
    }
    if (!r.full_at.empty()) {
        ASSERT_EQ(symlink("/dev/full", box.path(r.full_at).c_str()), 0);
    }
    if (!r.stand_in.empty()) {
        fake_utility(box, r.stand_in, r.script);
        inv.path = fake_path(box);
    }
    if (!r.missing.empty())
        without(box, inv, r.missing);
    inv.tmp_prepare = r.tmp;
    if (r.tmp == tmp_preparation::link) {
        box.write("target", "precious\n");
        inv.link_target = box.path("target");
    }
    inv.stdout_unread = r.stdout_unread;
    inv.fsize_limit = r.fsize_limit;
    inv.nofile_limit = r.nofile_limit;
    inv.ignored_signal = r.ignored_signal;
    inv.blocked_signal = r.blocked_signal;
    inv.interrupt = r.interrupt;
    if (!inv.interrupt.when_file.empty())
        inv.interrupt.when_file = box.path(inv.interrupt.when_file);
    if (r.setup)
        r.setup(box, inv);

    const run_result got = box.run(inv);
    EXPECT_EQ(got.status, r.status);
    EXPECT_FALSE(got.left_running) << "a process of the run outlived it";
    EXPECT_EQ(got.out, with_tmp(r.out, got.pid));
    if (r.utility_message)
        expect_utility_message(got.err, *r.utility_message);
    else
        EXPECT_EQ(got.err, with_tmp(r.err, got.pid));
    EXPECT_EQ(box.files(), r.files);
    for (const auto &[name, content] : r.holding)
        EXPECT_EQ(box.read(name), content) << name;
    const std::string tmp = tmp_name(got.pid);
    struct stat st;
    EXPECT_EQ(lstat(tmp.c_str(), &st) == 0, r.tmp_left);
    if (r.tmp == tmp_preparation::file) {
        EXPECT_EQ(slurp(tmp), "keep");
    }
    if (r.tmp_holds) {
        EXPECT_EQ(slurp(tmp), *r.tmp_holds);
    }
    if (!r.tmp_starts.empty()) {
        EXPECT_EQ(slurp(tmp).substr(0, r.tmp_starts.size()), r.tmp_starts);
    }
    if (r.tmp == tmp_preparation::link) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(box.read("target"), "precious\n");
    }
    // the file the run took beside a taken name is gone with the run
    glob_t taken;
    EXPECT_EQ(glob((tmp + "_*").c_str(), 0, nullptr, &taken), GLOB_NOMATCH);
    globfree(&taken);
    unlink(tmp.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrixRow, testing::ValuesIn(fault_rows()), test_name);

TEST(FaultMatrix, UnreadableInput) {
    // root reads any file, unless it runs without the capabilities for that
    if (geteuid() == 0 && !can_drop_read_override())
        GTEST_SKIP() << "root reads any file, and cannot drop that here";
    sandbox box;
    box.write("in.txt", "1\n2\n", 0000);
    invocation inv{{"1", "in.txt"}};
    inv.without_read_override = true;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, with_tmp(no_value, r.pid));
    expect_utility_message(r.err, "in.txt");
    unlink(tmp_name(r.pid).c_str());
}

// A column file that /tmp has no room for: the run's write of it fails, and
// the run fails with it, whatever awk does. busybox's awk exits 0 after its
// own writes failed, and a full file system cuts a file at a page boundary,
// where lines of 8 bytes always end: no look at what awk wrote could see the
// cut. The run has a 64 KiB /tmp of its own; the input is 800,000 bytes.
TEST(FaultMatrix, ColumnFileOnAFullTmp) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a /tmp of its own needs root";
    std::string input;
    char line[16];
    for (int i = 0; i < 100000; ++i)
        input.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%07.3f\n", i / 1000.0)));
    // as root this must run, busybox too: CI runs as root, and a skip there would hide the fault
    ASSERT_TRUE(installed("busybox")) << "busybox is needed for this test";
    for (const char *awk : {"exec busybox awk \"$@\"\n", ""}) {
        sandbox box;
        box.write("in.txt", input);
        invocation inv{{"1", "in.txt", "noninter"}};
        if (*awk != '\0') {
            fake_utility(box, "awk", awk);
            inv.path = fake_path(box);
        }
        inv.tmp_tmpfs_size = "64k";
        const run_result r = box.run(inv);
        EXPECT_EQ(r.status, 255) << awk;
        EXPECT_EQ(r.out, "") << awk;
        EXPECT_EQ(r.err, with_tmp("ERROR, writing {tmp} failed: No space left on device\n", r.pid)) << awk;
        EXPECT_FALSE(r.left_running) << awk;
        // the statistics file is made before the column is read, and stays empty
        EXPECT_EQ(box.read("in_stats.txt"), "") << awk;
    }
}

TEST(FaultMatrix, ReadOnlyTmp) {
    // /tmp read-only for this test process and the runs it starts alone: a
    // mount namespace of its own, in which a read-only view of /tmp is
    // mounted over it for the run and taken away after it.
#ifdef __linux__
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make /tmp read-only for one process";
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    if (mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "/tmp cannot be mounted over: " << std::strerror(errno);
    if (mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const int err = errno;
        umount("/tmp");
        GTEST_SKIP() << "/tmp cannot be made read-only: " << std::strerror(err);
    }
    const run_result r = box.run({{"1", "in.txt"}});
    ASSERT_EQ(umount("/tmp"), 0) << std::strerror(errno);
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(r.left_running);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR, cannot create " + tmp_name(r.pid) + ": Read-only file system\n");
    EXPECT_EQ(box.files(), std::vector<std::string>{"in.txt"});
    EXPECT_NE(access(tmp_name(r.pid).c_str(), F_OK), 0);
#else
    GTEST_SKIP() << "needs Linux mount namespaces";
#endif
}

// A /tmp the run may not write: its own message, for the name it tried,
// and no other name tried beside it (a name beside the first is only for
// one that an old run left).
TEST(FaultMatrix, UnwritableTmp) {
    if (geteuid() != 0 || !can_drop_read_override())
        GTEST_SKIP() << "a /tmp of its own needs root, and root must be able to drop its override";
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    invocation inv{{"1", "in.txt"}};
    inv.tmp_tmpfs_size = "64k,mode=555";
    inv.without_read_override = true;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR, cannot create " + tmp_name(r.pid) + ": Permission denied\n");
    EXPECT_FALSE(r.left_running);
    EXPECT_EQ(box.files(), std::vector<std::string>{"in.txt"});
}

namespace {

// The run's input as a source that does not end: a FIFO in the sandbox that
// the test holds open for writing (read-write, so that opening it waits for
// no reader). A stalling one sends 500 lines at once and then stays silent;
// a trickling one sends a line every 3 ms. `marker` is made once the run's
// cat has read all that was sent (awk, started before cat, runs by then).
class endless_source {
public:
    endless_source(const sandbox &box, bool trickle) : marker(box.path("source.read")) {
        const std::string path = box.path("source");
        if (mkfifo(path.c_str(), 0644) != 0 || (fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
            throw std::runtime_error("endless_source: no FIFO");
        writer = std::thread([this, trickle] { send(trickle); });
    }
    ~endless_source() {
        done = true;
        writer.join();
        close(fd);
    }
    endless_source(const endless_source &) = delete;
    endless_source &operator=(const endless_source &) = delete;

    const std::string marker;

private:
    void send(bool trickle) {
        const std::string lines = trickle ? "1\n" : numbers(1, 500);
        bool sent = false, told = false;
        while (!done) {
            int unread = 1;
            if (sent && !told && ioctl(fd, FIONREAD, &unread) == 0 && unread == 0)
                told = std::ofstream(marker).good();
            if (trickle || !sent)
                sent = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) || sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(trickle ? 3 : 1));
        }
    }

    int fd = -1;
    std::atomic<bool> done{false};
    std::thread writer;
};

// A signal to the tool alone while cat reads a source that does not end.
struct ending_row {
    const char *name;
    int sig;
    bool trickle;
};

class RunEnd : public testing::TestWithParam<ending_row> {};

void PrintTo(const ending_row &r, std::ostream *os) { *os << '"' << r.name << '"'; }

std::string ending_name(const testing::TestParamInfo<ending_row> &info) { return info.param.name; }

// SIGKILL no handler sees: the system ends the utilities with the tool, and
// the temporary file stays. Any other signal that ends a run, a fault's too,
// stops them and removes the file, and the run ends by that signal.
const ending_row ending_rows[] = {
    {"SIGKILLWhileTheSourceStalls", SIGKILL, false}, {"SIGKILLWhileTheSourceTrickles", SIGKILL, true},
    {"SIGSEGV", SIGSEGV, false},                     {"SIGBUS", SIGBUS, false},
    {"SIGILL", SIGILL, false},                       {"SIGFPE", SIGFPE, false},
    {"SIGABRT", SIGABRT, false},                     {"SIGTRAP", SIGTRAP, false},
    {"SIGSYS", SIGSYS, false},                       {"SIGSEGVWhileTheSourceTrickles", SIGSEGV, true},
};

}  // namespace

TEST_P(RunEnd, NoUtilityOutlivesTheTool) {
    const ending_row &e = GetParam();
    sandbox box;
    const endless_source source(box, e.trickle);
    invocation inv{{"1", "source"}};
    inv.interrupt = {.sig = e.sig, .when_file = source.marker};
    inv.grace = std::chrono::seconds(1);
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 128 + e.sig);
    EXPECT_FALSE(r.left_running) << "a utility outlived the tool by a second";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access(tmp_name(r.pid).c_str(), F_OK) == 0, e.sig == SIGKILL);
    unlink(tmp_name(r.pid).c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEnd, testing::ValuesIn(ending_rows), ending_name);

// After a failed awk the column is lost, and cat, stalled on a source that
// never writes again, is stopped before the failure is told: standard error
// is held full, so that the tool waits in its write of the message, and by
// then the tool is alone in its session.
TEST(FaultMatrix, CatIsStoppedBeforeAFailedAwkIsTold) {
    if (access("/proc/self/syscall", R_OK) != 0)
        GTEST_SKIP() << "no /proc/PID/syscall to see the tool wait in its write";
    sandbox box;
    const endless_source source(box, false);
    fake_utility(box, "awk", "head -n 1 >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n");
    invocation inv{{"1", "source"}};
    inv.path = fake_path(box);
    std::vector<int> in_session;
    inv.while_stderr_blocked = [&in_session](int pid) { in_session = session_processes(pid); };
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR, awk ended with status 1; the column may be incomplete\n");
    EXPECT_EQ(in_session, std::vector<int>{r.pid}) << "a utility ran on while the failure was told";
    EXPECT_FALSE(r.left_running);
    unlink(tmp_name(r.pid).c_str());
}

namespace {

// A descriptor of process pid's own open file fd: the same open file, whose
// flags are the process's too (pidfd_getfd, Linux 5.6); -1 where none can be had.
int other_process_fd(int pid, int fd) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    const int got = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    close(pidfd);
    return got;
#else
    (void)pid;
    (void)fd;
    return -1;
#endif
}

}  // namespace

// A read of awk's output that fails says so. The stand-in awk tells which
// of the tool's descriptors reads its output; the test makes that open file
// non-blocking, so that the tool's read once awk falls silent fails with
// EAGAIN where it would wait.
TEST(FaultMatrix, AFailedReadOfAwksOutput) {
    const int own = other_process_fd(getpid(), 1);
    if (own < 0)
        GTEST_SKIP() << "no pidfd_getfd to take another process's descriptor";
    close(own);
    sandbox box;
    box.write("in.txt", "1\n");
    fake_utility(box, "awk",
                 "cat >/dev/null\nprintf '1\\n2\\n'\nout=$(readlink /proc/$$/fd/1)\n"
                 "for f in /proc/$PPID/fd/*; do [ \"$(readlink \"$f\")\" = \"$out\" ] && echo $PPID ${f##*/} >\"$0.t\"; done\n"
                 "mv \"$0.t\" \"$0.fd\"\nuntil [ -e \"$0.go\" ]; do sleep 0.005; done\nprintf '3\\n'\nexec sleep 100\n");
    invocation inv{{"1", "in.txt"}};
    inv.path = fake_path(box);
    std::thread nonblocking([&box] {
        int pid = 0, fd = -1;
        for (int i = 0; i < 6000 && !(std::ifstream(box.path("bin/awk.fd")) >> pid >> fd); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int taken = other_process_fd(pid, fd);
        if (taken >= 0) {
            fcntl(taken, F_SETFL, fcntl(taken, F_GETFL) | O_NONBLOCK);
            close(taken);
        }
        std::ofstream(box.path("bin/awk.go"));
    });
    const run_result r = box.run(inv);
    nonblocking.join();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR, reading awk's output failed: " + std::string(std::strerror(EAGAIN)) + "\n");
    EXPECT_FALSE(r.left_running);
    unlink(tmp_name(r.pid).c_str());
}
