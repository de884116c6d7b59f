// The fault matrix: every black-box failure and hostile condition, one row
// each: a bad input, a stand-in or missing utility, a failing or closed
// stream, an unusable output name or temporary name. A row runs the tool and
// checks its status, both output streams, every file it leaves and whether
// its temporary file stays. "{tmp}" in an expected text stands for the run's
// temporary file name.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.h"
#include "harness.h"

namespace {

std::string with_tmp(std::string text, int pid) {
    for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;)
        text.replace(at, 5, tmp_name(pid));
    return text;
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
    std::string stand_in;  // a utility replaced by a shell script, first on PATH
    std::string script;
    std::string missing;  // the one utility that cannot be found
    std::string dir_at;   // a directory made at this name
    std::string full_at;  // a symlink to /dev/full made at this name
    // file: the name holds "keep", which must stay; link: a symlink to the
    // file "target", which must stay as it is
    tmp_preparation tmp = tmp_preparation::none;
    bool stdout_unread = false;                                // the reader of standard output is gone
    long fsize_limit = 0;                                      // RLIMIT_FSIZE in bytes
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
};

// A stand-in cat that writes two lines, says it has, and then never ends
// (exec, so that stopping it leaves no process of its own behind).
const std::string stalling_cat = "printf '1\\n2\\n'\n: > \"$0.started\"\nexec sleep 100\n";
const std::vector<std::string> stalled_files = {"bin/cat", "bin/cat.started", "in.txt"};

// A stand-in cat that runs the real cat without exec, on a source that runs
// `first` and then never ends: stopping the script alone would leave the
// source and the real cat running. (A source that kept writing would end by
// the broken pipe once awk had gone.)
std::string wrapping_cat(const std::string &first) {
    return "{ " + first + "; exec sleep 100; } | " + real_utility("cat") + "\n";
}

// PATH holds stand-ins that run the utilities under test, but none for
// `missing`.
void without(const sandbox &box, invocation &inv, const std::string &missing) {
    for (const char *u : {"dirname", "basename", "cat", "awk"})
        if (missing != u)
            fake_utility(box, u, "exec " + real_utility(u) + " \"$@\"\n");
    inv.path = box.path("bin");
}

void expect_utility_message(const std::string &err, const std::string &names) {
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(names), std::string::npos) << err;
}

std::vector<row> fault_rows() {
    const std::vector<std::string> just_input = {"in.txt"};
    const std::vector<std::string> all_four = {"in.txt", "in_histogram.dat", "in_histogram.dem", "in_stats.txt"};
    const std::string report123 = one_two_three;
    const std::string million_ones = report({.n = "1000000",
                                             .mean = "1.000000",
                                             .median = "1.000000",
                                             .variance = "0.000000",
                                             .sd = "0.000000",
                                             .range = "0.000000",
                                             .min = "1.000000",
                                             .max = "1.000000",
                                             .mean_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"},
                                             .median_hw = {"NOT FOUND", "NOT FOUND", "NOT FOUND"}});
    const std::string long_dir(180, 'd');
    const std::string long_base(70, 'b');  // a path of 251; dir/base_histogram.dat: 180 + 1 + 70 + 14 = 265
    return {
        // standard streams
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

        // output names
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

        // utilities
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
        {.name = "stand-in dirname prints nothing",
         .file = "1\n2\n",
         .stand_in = "dirname",
         .script = "exit 0\n",
         .status = 255,
         .err = "ERROR, popen(dirname in.txt) failed.\n",
         .files = {"bin/dirname", "in.txt"},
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
        // only awk writes the column file: once it has failed, a cat stalled on
        // its source is stopped, not waited for
        {.name = "awk dies past a file-size limit while cat stalls",
         .file = "x\n",
         .stand_in = "cat",
         // writes until awk is gone, then stalls; never a process of its own
         .script = "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n",
         .fsize_limit = 8,
         .status = 255,
         .err = "ERROR, awk was killed by signal " + std::to_string(SIGXFSZ) + "; the column may be incomplete\n",
         .files = {"bin/cat", "in.txt"},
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

        // the input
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
        {.name = "column beyond all fields",
         .args = {"4", "in.txt"},
         .file = "1 2 3\n4 5 6\n",
         .status = 255,
         .out = no_value,
         .files = just_input,
         .tmp_left = true},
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

        // signals: the utilities are stopped, the temporary file goes, and the
        // run ends by the same signal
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

        // once the reading stops, the rest of the column is not waited for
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
         .script = "printf '1\\n2\\n4\\n1.5e'\nexit 1\n",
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
        {.name = "awk is killed by a file-size limit a line beyond the 1,000,000th value",
         .file = "x\n",
         .stand_in = "awk",
         .script = "cat >/dev/null\nexec yes 1\n",
         .fsize_limit = 2000010,
         .status = 0,
         .out = limit_warning + million_ones + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        {.name = "cat is killed a line after the word that ends the reading",
         .file = "x\n",
         .stand_in = "cat",
         .script = "printf '1\\n2\\n3\\nEND\\n4\\n'\nkill -9 $$\n",
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = false},
        {.name = "a header in front of an endless column",
         .file = "x\n",
         .stand_in = "cat",
         .script = "echo value\nexec yes 1\n",
         .status = 255,
         .out = no_value,
         .files = {"bin/cat", "in.txt"},
         .tmp_left = true},

        // a file-size limit: writes fail with EFBIG, as on a full disk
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
        {.name = "awk writes the column file past a file-size limit",
         .file = numbers(1, 20000),
         .fsize_limit = 16384,
         .status = 255,
         .err = "ERROR, awk was killed by signal " + std::to_string(SIGXFSZ) + "; the column may be incomplete\n",
         .files = just_input,
         .tmp_left = true},
    };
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
    sandbox box;
    invocation inv{r.args, r.answers};
    inv.stdout_file = r.stdout_to;
    inv.stdin_closed = r.stdin_closed;
    inv.stdout_closed = r.stdout_closed;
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
