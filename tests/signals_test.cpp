// Signals and stops: a signal that ends a run stops the utilities, removes
// the temporary file and ends the run by the same signal; SIGKILL, which no
// handler sees, ends the utilities with the tool where the system can.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#if __has_include(<sys/mount.h>)
#include <sys/mount.h>
#endif
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_rows.h"

namespace {

// A set of signals as the stand-in below writes it: 16 hex digits, signal n
// at bit n - 1.
std::string proc_mask(std::initializer_list<int> sigs) {
    unsigned long long mask = 0;
    for (const int sig : sigs)
        mask |= 1ULL << (sig - 1);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", mask);
    return text;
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
        // awk has ended well and been reaped; the tool waits for cat, which
        // stalls, and a signal meanwhile still ends the run: the wait takes
        // no signal's turn. The stand-in cat says so once awk is gone and
        // the tool sleeps in a wait (Linux's wchan; elsewhere after 5 s).
        {.name = "SIGTERM to the tool while it waits for cat after awk ended",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "echo $$ > \"$0.pid\"\nprintf '1\\n2\\n3\\n'\n",
         .interrupt = {.sig = SIGTERM, .when_file = "bin/cat.waited"},
         .setup =
             [](const sandbox &b, invocation &) {
                 fake_utility(b, "cat",
                              "until [ -s \"${0%/*}/awk.pid\" ]; do sleep 0.01; done\n"
                              "read -r awk < \"${0%/*}/awk.pid\"\ni=0\n"
                              "while [ $i -lt 500 ]; do\n"
                              "  if [ ! -e /proc/$awk ]; then\n"
                              "    w=; read -r w < /proc/$PPID/wchan 2>/dev/null; [ \"$w\" != do_wait ] || break\n"
                              "  fi\n"
                              "  sleep 0.01; i=$((i + 1))\n"
                              "done\n: > \"$0.waited\"\nexec sleep 100\n");
             },
         .status = 128 + SIGTERM,
         .files = {"bin/awk", "bin/awk.pid", "bin/cat", "bin/cat.waited", "in.txt"},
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
        {.name = "the last real-time signal to the tool during the extraction",
         .file = "1\n2\n3\n",
         .stand_in = "cat",
         .script = stalling_cat,
         .interrupt = {.sig = SIGRTMAX, .when_file = "bin/cat.started"},
         .status = 128 + SIGRTMAX,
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
         .ignored_signals = {SIGPIPE},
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
         .ignored_signals = {SIGINT},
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
        // a utility starts with no signal blocked, whatever the run has
        // blocked: here SIGWINCH, which the run leaves as it found it
        {.name = "the signals blocked in awk, started with SIGWINCH blocked",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "while read -r key mask; do\n"
                   "  [ \"$key\" != SigBlk: ] || echo \"$mask\" > \"$0.blocked\"\n"
                   "done </proc/$$/status\nexec " +
                   real_utility("awk") + " \"$@\"\n",
         .blocked_signal = SIGWINCH,
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/awk.blocked", "in.txt"},
         .holding = {{"bin/awk.blocked", "0000000000000000\n"}},
         .tmp_left = false},
        // the system would reap the utilities unseen: every wait would fail
        {.name = "SIGCHLD ignored when the run starts",
         .file = "1\n2\n3\n",
         .ignored_signals = {SIGCHLD},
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
         .ignored_signals = {SIGHUP},
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // and so does one numbered above SIGPIPE, whose rule is the other way
        {.name = "SIGTERM to awk in a run started with SIGTERM ignored",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "kill -TERM $$\nexec " + real_utility("awk") + " \"$@\"\n",
         .ignored_signals = {SIGTERM},
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "in.txt"},
         .tmp_left = false},
        // every signal ignored at the start stays so in the utilities, those
        // that end no process too, but SIGPIPE; the stand-in awk records
        // those of signals 1 to 31 that it starts with ignored (the tool's
        // own SIGXFSZ has no place among them; above them glibc keeps two
        // signals for itself, which its posix_spawn leaves ignored)
        {.name = "the signals ignored in awk, started with SIGHUP, SIGTSTP, SIGTTOU, SIGURG, SIGWINCH and SIGPIPE ignored",
         .file = "1\n2\n3\n",
         .stand_in = "awk",
         .script = "while read -r key mask; do\n"
                   "  [ \"$key\" != SigIgn: ] || printf '%016x\\n' $((0x$mask & 0x7fffffff)) > \"$0.ignored\"\n"
                   "done </proc/$$/status\nexec " +
                   real_utility("awk") + " \"$@\"\n",
         .ignored_signals = {SIGHUP, SIGTSTP, SIGTTOU, SIGURG, SIGWINCH, SIGPIPE},
         .status = 0,
         .out = report123 + ask,
         .files = {"bin/awk", "bin/awk.ignored", "in.txt"},
         .holding = {{"bin/awk.ignored", proc_mask({SIGHUP, SIGTSTP, SIGTTOU, SIGURG, SIGWINCH}) + "\n"}},
         .tmp_left = false},
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Signals, FaultMatrixRow, testing::ValuesIn(signal_rows()), test_name);

namespace {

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
    {"SIGKILLWhileTheSourceStalls", SIGKILL, false},
    {"SIGKILLWhileTheSourceTrickles", SIGKILL, true},
    {"SIGSEGV", SIGSEGV, false},
    {"SIGBUS", SIGBUS, false},
    {"SIGILL", SIGILL, false},
    {"SIGFPE", SIGFPE, false},
    {"SIGABRT", SIGABRT, false},
    {"SIGTRAP", SIGTRAP, false},
    {"SIGSYS", SIGSYS, false},
    {"SIGSEGVWhileTheSourceTrickles", SIGSEGV, true},
};

}  // namespace

TEST_P(RunEnd, NoUtilityOutlivesTheTool) {
    const ending_row &e = GetParam();
#if !defined(TALLIVO_PR_SET_PDEATHSIG) && !defined(TALLIVO_PROC_PDEATHSIG_CTL)
    if (e.sig == SIGKILL)
        GTEST_SKIP() << "no parent-death signal here: SIGKILL to the tool alone leaves cat and awk on such a source";
#endif
    sandbox box;
    const endless_source source(box, e.trickle);
    invocation inv{{"1", "source"}};
    inv.interrupt = {.sig = e.sig, .when_file = source.marker};
    // a utility that outlives the tool by a second fails the test
    inv.grace = std::chrono::seconds(1);
    inv.tmp_left = e.sig == SIGKILL;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 128 + e.sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEnd, testing::ValuesIn(ending_rows), ending_name);

// A SIGKILL to the tool while a utility's start has not yet set the death
// signal: the child, left to another parent, ends before it becomes the
// utility. A preloaded library holds the fourth start (dirname, basename,
// awk, then cat) until the tool is gone; cat's source sends nothing, so a
// cat that ran would stay.
TEST(DeathSignal, AStartOrphanedBeforeItsDeathSignalEndsThere) {
#ifndef PAUSE_START_SHIM
    GTEST_SKIP() << "no prctl death signal here, nor a library to preload that holds it back";
#else
    sandbox box;
    const std::string source = box.path("source");
    ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
    const int held_open = open(source.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held_open, 0);
    invocation inv{{"1", "source"}};
    inv.environment = preloading(box, PAUSE_START_SHIM);
    inv.environment.insert(inv.environment.end(), {"PAUSE_START_DIR=" + box.dir(), "PAUSE_START_AT=4"});
    inv.interrupt = {.sig = SIGKILL, .when_file = box.path("paused")};
    // an orphaned start that became cat, with no parent to die with, would
    // outlive the tool by a second, which fails the test
    inv.grace = std::chrono::seconds(1);
    inv.tmp_left = true;
    const run_result r = box.run(inv);
    close(held_open);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(box.read("starts"), "xxxx");
#endif
}

// At an early stop cat is killed before awk, so that cat never meets its
// reader's end: a cat that ignores SIGPIPE and tells of the write that
// failed (a wrapper that traps it, say) would put that on the run's standard
// error. A preloaded library has each SIGKILL the tool sends return only
// once the utility killed and the other one have ended, so that each
// reacts to the other's end whatever the timing: the stand-in awk ends at
// the end of its input, the stand-in cat tells of its reader's end.
TEST(EarlyStop, CatIsKilledBeforeAwk) {
#ifndef WAIT_ON_KILL_SHIM
    GTEST_SKIP() << "no library to preload that waits on a kill";
#else
    if (access(("/proc/self/task/" + std::to_string(getpid()) + "/children").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no /proc/PID/task/TID/children to see the tool's children end";
    sandbox box;
    box.write("in.txt", "");
    fake_utility(box, "cat",
                 "trap '' PIPE\nwhile printf '1\\n' 2>/dev/null; do :; done\n"
                 "echo 'cat: write error: Broken pipe' >&2\nexit 1\n");
    // the early stop at x, on a line that a received byte follows
    fake_utility(box, "awk", "printf '1\\n2\\n3\\nx\\n4\\n'\nexec " + real_utility("cat") + " >/dev/null\n");
    invocation inv{{"1", "in.txt"}};
    inv.path = fake_path(box);
    inv.environment = preloading(box, WAIT_ON_KILL_SHIM);
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report123 + ask);
    EXPECT_EQ(r.err, "");
#endif
}

namespace {

// A signal sent to a utility's start alone, once its child has let its
// signals in and before it execs: by then the child has every signal at the
// action the utility starts with, none at the tool's handler, and only the
// stops held back from their default. A preloaded library has awk's start
// (the third) send the signal to itself from its execvp, so the child is
// ended by it there: awk writes nothing, and the run fails as on an empty
// column, whose file stays.
struct held_start_row {
    const char *name;
    int sig;
};

class HeldStart : public testing::TestWithParam<held_start_row> {};

void PrintTo(const held_start_row &r, std::ostream *os) { *os << '"' << r.name << '"'; }

std::string held_start_name(const testing::TestParamInfo<held_start_row> &info) { return info.param.name; }

const held_start_row held_start_rows[] = {
    // the first signal and the last: the tool's handler, running in the
    // child, would remove the column file
    {"SIGHUP", SIGHUP},
    {"SIGRTMAX", SIGRTMAX},
    // held back as a stop is, either would be lost, and awk would run
    {"SIGTERM", SIGTERM},
    {"SIGPROF", SIGPROF},
};

}  // namespace

TEST_P(HeldStart, ASignalToTheStartAloneEndsItAtItsDefault) {
#ifndef PAUSE_START_SHIM
    GTEST_SKIP() << "no vfork start here, nor a library to preload that holds one";
#else
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    invocation inv{{"1", "in.txt"}};
    inv.environment = preloading(box, PAUSE_START_SHIM);
    inv.environment.insert(inv.environment.end(), {"PAUSE_START_DIR=" + box.dir(), "PAUSE_START_AT=3",
                                                   "PAUSE_START_IN=exec",
                                                   "PAUSE_START_SIGNAL=" + std::to_string(GetParam().sig)});
    inv.tmp_left = true;
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, with_tmp(no_value, r.pid));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.tmp, "");
    EXPECT_EQ(box.read("starts"), "xxxx");
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldStart, testing::ValuesIn(held_start_rows), held_start_name);

namespace {

// The run as the first process of a PID namespace of its own, as in a
// container without an init (docker stop sends SIGTERM): the system drops a
// signal at its default action there, so the run, once its handler has
// cleaned up, ends itself with the status a shell gives the death by it,
// and says nothing. Any other run dies of the signal itself, which its
// parent sees (a shell that runs a script stops it on a child's SIGINT).
// Each run has a mount namespace too, in which /tmp is the sandbox's
// directory tmp: every first process has one temporary name. Root only.
enum class first_moment {
    stalled_source,  // noninter, cat waiting on a FIFO after 500 lines
    question,        // interactive, at the question
    stdout_gone,     // interactive, the reader of standard output gone: SIGPIPE
};

struct first_process_row {
    const char *name;
    first_moment at;
    int sig;
    bool first = true;  // the first process of a PID namespace
};

class FirstProcess : public testing::TestWithParam<first_process_row> {};

void PrintTo(const first_process_row &r, std::ostream *os) { *os << '"' << r.name << '"'; }

std::string first_process_name(const testing::TestParamInfo<first_process_row> &info) { return info.param.name; }

const first_process_row first_process_rows[] = {
    {"SIGTERMWhileCatWaits", first_moment::stalled_source, SIGTERM},
    {"SIGINTWhileCatWaits", first_moment::stalled_source, SIGINT},
    {"SIGHUPWhileCatWaits", first_moment::stalled_source, SIGHUP},
    {"SIGUSR1WhileCatWaits", first_moment::stalled_source, SIGUSR1},
    {"SIGSEGVSentWhileCatWaits", first_moment::stalled_source, SIGSEGV},
    {"SIGTERMAtTheQuestion", first_moment::question, SIGTERM},
    {"SIGINTAtTheQuestion", first_moment::question, SIGINT},
    {"SIGHUPAtTheQuestion", first_moment::question, SIGHUP},
    {"SIGPIPEWithStandardOutputUnread", first_moment::stdout_gone, SIGPIPE},
    {"NotFirstSIGTERMWhileCatWaits", first_moment::stalled_source, SIGTERM, false},
    {"NotFirstSIGSEGVSentWhileCatWaits", first_moment::stalled_source, SIGSEGV, false},
    {"NotFirstSIGINTAtTheQuestion", first_moment::question, SIGINT, false},
    {"NotFirstSIGPIPEWithStandardOutputUnread", first_moment::stdout_gone, SIGPIPE, false},
};

// The namespaces' parent, in a child of the test: a mount namespace with
// the directory tmp bound at /tmp, and where first is set a PID namespace,
// whose first process becomes the tool (exe), in the sandbox (dir), on the
// pipes in, out and err. Sends the tool's pid, then its wait status, on
// report; ends with 120 when the namespaces cannot be made. System calls
// only.
[[noreturn]] void namespaces_parent(bool first, const char *tmp, int dir, int exe, char *const argv[],
                                    char *const envp[], const int in[2], const int out[2], const int err[2],
                                    int report) {
#ifdef CLONE_NEWPID
    if (unshare(CLONE_NEWNS | (first ? CLONE_NEWPID : 0)) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(tmp, "/tmp", nullptr, MS_BIND, nullptr) != 0)
        _exit(120);
    const pid_t tool = fork();
    if (tool == 0) {
        // a signal of a fault leaves no core among the sandbox's files; the
        // test may ignore SIGPIPE, which the run would then keep ignored
        const rlimit no_core = {0, 0};
        std::signal(SIGPIPE, SIG_DFL);
        if (setsid() < 0 || fchdir(dir) != 0 || dup2(in[0], 0) != 0 || (out[1] >= 0 && dup2(out[1], 1) != 1) ||
            dup2(err[1], 2) != 2 || setrlimit(RLIMIT_CORE, &no_core) != 0)
            _exit(126);
        if (out[1] < 0)
            close(1);
        fexecve(exe, argv, envp);
        _exit(127);
    }
    int status = -1;
    if (tool < 0 || write(report, &tool, sizeof tool) != sizeof tool || waitpid(tool, &status, 0) != tool ||
        write(report, &status, sizeof status) != sizeof status)
        _exit(126);
    _exit(0);
#else
    (void)first, (void)tmp, (void)dir, (void)exe, (void)argv, (void)envp, (void)in, (void)out, (void)err, (void)report;
    _exit(120);
#endif
}

}  // namespace

TEST_P(FirstProcess, ASignalEndsTheRunAsAShellSeesItsDeath) {
    const first_process_row &row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "a PID namespace of the run's own takes root";
    sandbox box;
    ASSERT_EQ(mkdir(box.path("tmp").c_str(), 0777), 0);
    std::optional<endless_source> source;
    if (row.at == first_moment::stalled_source)
        source.emplace(box, false);
    else
        box.write("in.txt", "1\n2\n3\n");
    std::string bin = TALLIVO_BIN, col = "1", file = source ? "source" : "in.txt", noninter = "noninter";
    std::vector<char *> argv = {bin.data(), col.data(), file.data()};
    if (source)
        argv.push_back(noninter.data());
    argv.push_back(nullptr);
    std::string pathvar = "PATH=" + run_path(), lcall = "LC_ALL=C";
    char *const envp[] = {pathvar.data(), lcall.data(), nullptr};
    const int dir = open(box.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int exe = open(TALLIVO_BIN, O_RDONLY | O_CLOEXEC);
    int in[2], out[2], err[2], report[2];
    ASSERT_GE(dir, 0);
    ASSERT_GE(exe, 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    if (row.at == first_moment::stdout_gone) {
        close(out[0]);
        out[0] = -1;
    }
    const std::string tmp = box.path("tmp");
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0)
        namespaces_parent(row.first, tmp.c_str(), dir, exe, argv.data(), envp, in, out, err, report[1]);
    for (const int fd : {in[0], out[1], err[1], report[1], dir, exe})
        close(fd);
    pid_t tool = -1;
    int status = -1;
    const bool started = read(report[0], &tool, sizeof tool) == sizeof tool;
    std::string got_out, got_err;
    bool sent = row.at == first_moment::stdout_gone, out_open = out[0] >= 0, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started && (out_open || err_open)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(tool, SIGKILL);
            ADD_FAILURE() << "the run never ended";
            break;
        }
        if (!sent && (source ? access(source->marker.c_str(), F_OK) == 0 : got_out.find(ask) != std::string::npos))
            sent = kill(tool, row.sig) == 0;
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 10);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? got_out : got_err).append(buf, static_cast<std::size_t>(n));
            else
                (i == 0 ? out_open : err_open) = false;
        }
    }
    const bool reported = started && read(report[0], &status, sizeof status) == sizeof status;
    int parent_status = -1;
    waitpid(parent, &parent_status, 0);
    for (const int fd : {in[1], out[0], err[0], report[0]})
        if (fd >= 0)
            close(fd);
    if (WIFEXITED(parent_status) && WEXITSTATUS(parent_status) == 120)
        GTEST_SKIP() << "no PID and mount namespace could be made here";
    ASSERT_TRUE(reported) << "the namespaces' parent ended with " << parent_status;
    if (row.first)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + row.sig) << "wait status " << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.sig) << "wait status " << status;
    EXPECT_EQ(got_out, row.at == first_moment::question ? report123 + ask : "");
    EXPECT_EQ(got_err, "");
    // the temporary file goes, as in any run that a signal ends
    const std::vector<std::string> stalled_run_files = {"source", "source.read", "source_stats.txt"};
    EXPECT_EQ(box.files(), source ? stalled_run_files : just_input);
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstProcess, testing::ValuesIn(first_process_rows), first_process_name);

// A supervisor that is a subreaper (PR_SET_CHILD_SUBREAPER; here the test
// itself) is given what the processes below it leave when they end. A
// SIGTERM while cat waits on a FIFO leaves it the tool alone to reap: the
// run stops and reaps cat and awk before it dies.
TEST(Subreaper, ASignalLeavesTheSupervisorTheToolAloneToReap) {
#ifndef PR_SET_CHILD_SUBREAPER
    GTEST_SKIP() << "no child subreaper here";
#else
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    sandbox box;
    {
        const endless_source source(box, false);
        invocation inv{{"1", "source"}};
        inv.interrupt = {.sig = SIGTERM, .when_file = source.marker};
        const run_result r = box.run(inv);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // the harness has reaped the tool, and killed whatever of the run's
    // session was left
    int adopted = 0;
    while (waitpid(-1, nullptr, 0) > 0)
        ++adopted;
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(adopted, 0) << "processes of the run were left to the supervisor";
#endif
}
