// The fault matrix's common ground: a row (one black-box run under one
// hostile condition, and everything it must leave), the stand-in utilities
// the rows share, and the fixture of the test that runs a row (in
// fault_matrix_test.cpp). The rows live in files by the family of rules
// they hold: fault_matrix_test.cpp (streams, names, missing utilities,
// descriptor limits, inputs), verdict_test.cpp (how the ends of cat and awk
// count), column_file_test.cpp (the column file's writes), signals_test.cpp
// (signals and stops), start_failures_test.cpp (starts that cannot be set
// up) and small_tmp_test.cpp (a /tmp of the run's own). "{tmp}" in an
// expected text stands for the run's temporary file name.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.h"
#include "harness.h"
#include "same_text.h"

inline std::string with_tmp(std::string text, int pid) {
    for (std::size_t at; (at = text.find("{tmp}")) != std::string::npos;)
        text.replace(at, 5, tmp_name(pid));
    return text;
}

// The report on n values that are all 1: no spread, and no value below the
// centre to anchor a window at.
inline std::string ones(const std::string &n) {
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

inline const std::string full = "No space left on device";
inline const std::string no_value = "ERROR: no value read in {tmp}\n";

// What a row's input file holds, or none: a text, or what makes it when the
// row runs. GoogleTest copies each row several times as it registers the
// rows, in every process that runs one of them: the copies share a text, and
// a large one is made by the row that needs it alone.
class file_text {
public:
    file_text() = default;
    file_text(std::string text)
        : make([shared = std::make_shared<const std::string>(std::move(text))] { return *shared; }) {}
    file_text(const char *text) : file_text(std::string(text)) {}
    explicit file_text(std::function<std::string()> make) : make(std::move(make)) {}
    explicit operator bool() const { return static_cast<bool>(make); }
    std::string operator*() const { return make(); }

private:
    std::function<std::string()> make;
};

// The lines "from\n" to "to\n" as a row's file.
inline file_text numbered_lines(int from, int to) {
    return file_text([from, to] { return numbers(from, to); });
}

struct row {
    const char *name;
    std::vector<std::string> args = {"1", "in.txt"};
    file_text file;  // what the file named by args[1] holds; none: no such file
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
    std::string needs;           // a program the row runs, which must be installed, or the row is skipped
    const char *skip = nullptr;  // why the row does not apply to this build, which skips it
    bool stdout_unread = false;  // the reader of standard output is gone
    long fsize_limit = 0;        // RLIMIT_FSIZE in bytes
    long nofile_limit = 0;       // RLIMIT_NOFILE
    std::vector<int> ignored_signals;  // ignored when the run starts
    int blocked_signal = 0;            // blocked when the run starts
    interruption interrupt;      // when_file is a name in the sandbox
    std::function<void(const sandbox &, invocation &)> setup;  // what the columns above cannot make

    int status;
    std::string out;
    std::string err;  // exact, unless utility_message is set
    // stderr is a utility's own message, whose wording each utility chooses:
    // it must be there, and name this text
    std::optional<std::string> utility_message;
    std::vector<std::string> files;                            // every file left in the sandbox, sorted
    std::vector<std::pair<std::string, std::string>> holding;  // what some of them hold
    bool tmp_left;                         // the run leaves its temporary file (invocation::tmp_left)
    std::optional<std::string> tmp_holds;  // what the temporary file left holds, when set
    std::string tmp_starts;                // what it begins with, when set
};

// A stand-in cat that writes two lines, says it has, and then never ends
// (exec, so that stopping it leaves no process of its own behind).
inline const std::string stalling_cat = "printf '1\\n2\\n'\n: > \"$0.started\"\nexec sleep 100\n";
const std::vector<std::string> stalled_files = {"bin/cat", "bin/cat.started", "in.txt"};

// A stand-in cat that runs the real cat without exec, on a source that runs
// `first` and then keeps writing empty lines: stopping the script alone
// leaves the source and the real cat running until their next write, when
// the broken pipe ends them once awk has gone. (What a wrapper started on a
// source that never writes again would stay.)
inline std::string wrapping_cat(const std::string &first) {
    return "{ " + first + "; exec yes ''; } | " + real_utility("cat") + "\n";
}

// A stand-in cat that says it has started, then writes empty lines without
// end (exec: no process of its own is left once the pipe is broken).
inline const std::string endless_cat = ": > \"$0.started\"\nexec yes ''\n";
// The same, a line of 1,000 blanks every 0.1 s: read as whole lines (column
// 0), four of them fill the block that awk writes to a pipe at once.
inline const std::string slow_cat = ": > \"$0.started\"\nwhile :; do printf '%1000s\\n' ''; sleep 0.1; done\n";

// A stand-in cat that ends with `end` (a shell command: exit 1, kill -9 $$)
// before anything reaches awk: its output, that of the shell command
// `output`, is written by a child that waits until the system reports the
// stand-in ended (a zombie, which the run reaps only once it looks). So awk
// sees its input end only once cat's end is fixed, however late the run
// looks.
inline std::string cat_that_ends_first(const std::string &output, const std::string &end) {
    return "( until read -r _ _ state _ </proc/$$/stat && [ \"$state\" = Z ]; do sleep 0.005; done\n  " + output +
           " ) &\n" + end + "\n";
}

// Stand-in awks for a column of one field a line, which write what
// awk '{print $1}' writes, in the pieces that awks write to a pipe: each
// line on its own, with a pause after it (an awk that writes by line, as
// busybox's does, to a run that reads each line as it comes); or its first
// `bytes` bytes as they are, then after a pause the rest through the awk
// under test (an awk that writes by block).
inline const std::string awk_by_lines =
    "while IFS= read -r l || [ -n \"$l\" ]; do printf '%s\\n' \"$l\"; sleep 0.03; done\n";
inline std::string awk_by_blocks(std::size_t bytes) {
    return "head -c " + std::to_string(bytes) + "\nsleep 0.3\nexec " + real_utility("awk") + " '{print $1}'\n";
}

// A stand-in for dirname or basename that prints name and a newline, each
// byte a write of its own, with a pause between them.
inline std::string one_byte_at_a_time(const std::string &name) {
    std::string script = "for c in";
    for (const char c : name)
        script += std::string(" '") + c + "'";
    return script + "; do printf %s \"$c\"; sleep 0.02; done\necho\n";
}

// PATH holds stand-ins that run the utilities under test, but none for
// `missing`.
inline void without(const sandbox &box, invocation &inv, const std::string &missing) {
    for (const char *u : {"dirname", "basename", "cat", "awk"})
        if (missing != u)
            fake_utility(box, u, "exec " + real_utility(u) + " \"$@\"\n");
    inv.path = box.path("bin");
}

inline bool installed(const std::string &program) {
    for (const char *dir : {"/usr/bin/", "/bin/"})
        if (access((dir + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

inline void expect_utility_message(const std::string &err, const std::string &names) {
    EXPECT_NE(err, "");
    EXPECT_NE(err.find(names), std::string::npos) << err;
}

const std::vector<std::string> just_input = {"in.txt"};
const std::vector<std::string> all_four = {"in.txt", "in_histogram.dat", "in_histogram.dem", "in_stats.txt"};
inline const std::string report123 = one_two_three;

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

// Runs a row and checks all it must leave; `environment` is added to the
// run's.
inline void check_row(const row &r, const std::vector<std::string> &environment = {}) {
    if (r.skip != nullptr)
        GTEST_SKIP() << r.skip;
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
    inv.ignored_signals = r.ignored_signals;
    inv.blocked_signal = r.blocked_signal;
    inv.interrupt = r.interrupt;
    inv.tmp_left = r.tmp_left;
    if (!inv.interrupt.when_file.empty())
        inv.interrupt.when_file = box.path(inv.interrupt.when_file);
    if (r.setup)
        r.setup(box, inv);
    inv.environment.insert(inv.environment.end(), environment.begin(), environment.end());

    const run_result got = box.run(inv);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.out, with_tmp(r.out, got.pid));
    if (r.utility_message)
        expect_utility_message(got.err, *r.utility_message);
    else
        EXPECT_EQ(got.err, with_tmp(r.err, got.pid));
    EXPECT_EQ(box.files(), r.files);
    for (const auto &[name, content] : r.holding)
        EXPECT_TRUE(same_text(box.read(name), content)) << name;
    // the harness has checked that the temporary file is left or gone as the
    // row says, and that a prepared name stays as it was made
    if (r.tmp_holds) {
        EXPECT_EQ(got.tmp, *r.tmp_holds);
    }
    if (!r.tmp_starts.empty()) {
        EXPECT_EQ(got.tmp.value_or("").substr(0, r.tmp_starts.size()), r.tmp_starts);
    }
    if (r.tmp == tmp_preparation::link) {
        EXPECT_EQ(box.read("target"), "precious\n");
    }
}

// Each row is a test of its own, named after it, so that one can be run
// alone: ctest -R 'FaultMatrixRow.*SIGCHLD', or --gtest_filter on cli_tests.
// The test itself is in fault_matrix_test.cpp; each family's file
// instantiates it with its rows.
class FaultMatrixRow : public testing::TestWithParam<row> {};

// A row as a failure shows it.
inline void PrintTo(const row &r, std::ostream *os) { *os << '"' << r.name << '"'; }

inline std::string test_name(const testing::TestParamInfo<row> &info) {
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
