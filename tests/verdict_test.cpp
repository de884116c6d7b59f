// How the ends of cat and awk count: stand-ins that fail, cut their output
// short, stall, or write it in pieces, and the early stop, after which the
// rest of the column is not waited for. The rows name the case of the rule
// they hold (extraction.cpp states it once).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_rows.h"
#include "verdict_rows.h"

INSTANTIATE_TEST_SUITE_P(Verdict, FaultMatrixRow, testing::ValuesIn(verdict_rows()), test_name);

// After a failed awk, a failed write of the column file, or a cat that
// cannot be started, the column is lost, and cat, stalled on a source that
// never writes again or writing without end, and awk are stopped before the
// failure is told: standard error is held full, so that the tool waits in
// its write of the message, and by then the tool is alone in its session.
TEST(FaultMatrix, CatAndAwkAreStoppedBeforeALostColumnIsTold) {
    if (access("/proc/self/syscall", R_OK) != 0)
        GTEST_SKIP() << "no /proc/PID/syscall to see the tool wait in its write";
    struct failure {
        const char *what;
        std::function<void(const sandbox &, invocation &)> setup;
        std::string err;
    };
    const std::vector<failure> failures = {
        {"awk fails",
         [](const sandbox &b, invocation &inv) {
             fake_utility(b, "awk", "head -n 1 >/dev/null\nprintf '1\\n2\\n3\\n'\nexit 1\n");
             inv.path = fake_path(b);
         },
         "ERROR, awk ended with status 1; the column may be incomplete\n"},
        {"the column file's write fails",
         [](const sandbox &b, invocation &inv) {
             // writes until awk is gone, then stalls
             fake_utility(b, "cat", "trap '' PIPE\nwhile echo 1 2>/dev/null; do :; done\nexec sleep 100\n");
             inv.path = fake_path(b);
             inv.fsize_limit = 8;
         },
         "ERROR, writing {tmp} failed: File too large\n"},
        // awk, started first, waits for an input that never comes
        {"cat cannot be started", [](const sandbox &b, invocation &inv) { without(b, inv, "cat"); },
         "ERROR, popen(cat source) failed.\n"},
    };
    for (const failure &f : failures) {
        SCOPED_TRACE(f.what);
        sandbox box;
        const endless_source source(box, false);
        invocation inv{{"1", "source"}};
        f.setup(box, inv);
        std::vector<int> in_session;
        inv.while_stderr_blocked = [&in_session](int pid) { in_session = session_processes(pid); };
        inv.tmp_left = true;
        const run_result r = box.run(inv);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, with_tmp(f.err, r.pid));
        EXPECT_EQ(in_session, std::vector<int>{r.pid}) << "a utility ran on while the failure was told";
    }
}

#ifdef __linux__
namespace {

// What a run in a PID namespace of its own saw, sent from the process that
// ran it: the exit status, whether the tool was alone in its session while
// it told the failure, whether the harness found anything left (a process
// or a file, which fails the test there, in that process), awk's pid, and
// stderr.
struct namespaced_run {
    int status = -1, alone = 0, left = 0;
    long awk_pid = 0, last_pid = 0;
    std::string err;
    std::string skip;  // why no such namespace could be had
};

// The invocation run from a child in a new PID namespace whose next pids
// are the last five: the tool, dirname, basename and awk take them, and
// cat, the next, gets a low one. The namespace's first process (its pid 1)
// sets that and lives until the run is over.
namespaced_run run_with_cat_below_awk(const sandbox &box, invocation inv) {
    int result[2], ready[2], hold[2];
    if (pipe(result) != 0 || pipe(ready) != 0 || pipe(hold) != 0)
        return {.skip = "no pipe"};
    const pid_t runner = fork();
    if (runner == 0) {
        close(result[0]);
        FILE *out = fdopen(result[1], "w");
        if (unshare(CLONE_NEWPID) != 0) {
            std::fprintf(out, "skip no PID namespace of its own: %s", std::strerror(errno));
            std::fclose(out);
            _exit(0);
        }
        const pid_t init = fork();
        if (init == 0) {
            close(hold[1]);
            long pid_max = 0;
            std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
            const long last = pid_max - 5;
            const bool set = static_cast<bool>(std::ofstream("/proc/sys/kernel/ns_last_pid") << last);
            const long told = set ? last : 0;
            if (write(ready[1], &told, sizeof told) != sizeof told)
                _exit(1);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(hold[0]);
        long last = 0;
        if (init < 0 || read(ready[0], &last, sizeof last) != sizeof last || last <= 0) {
            std::fprintf(out, "skip the namespace's next pid cannot be set");
        } else {
            bool alone = false;
            inv.while_stderr_blocked = [&alone](int pid) { alone = session_processes(pid) == std::vector<int>{pid}; };
            const run_result r = box.run(inv);
            long awk_pid = 0;
            std::ifstream(box.path("bin/awk.pid")) >> awk_pid;
            const bool left = testing::Test::HasFailure();
            std::fprintf(out, "run %d %d %d %ld %ld\n%s", r.status, alone, left, awk_pid, last, r.err.c_str());
        }
        std::fclose(out);
        close(hold[1]);
        if (init > 0)
            waitpid(init, nullptr, 0);
        _exit(0);
    }
    close(result[1]);
    close(ready[0]);
    close(ready[1]);
    close(hold[0]);
    close(hold[1]);
    std::string told;
    char buf[4096];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;)
        told.append(buf, static_cast<std::size_t>(n));
    close(result[0]);
    waitpid(runner, nullptr, 0);
    namespaced_run got;
    if (told.rfind("skip ", 0) == 0) {
        got.skip = told.substr(5);
        return got;
    }
    const std::size_t line = told.find('\n');
    if (told.rfind("run ", 0) != 0 || line == std::string::npos ||
        std::sscanf(told.c_str(), "run %d %d %d %ld %ld", &got.status, &got.alone, &got.left, &got.awk_pid,
                    &got.last_pid) != 5)
        return {.skip = "the run in the namespace told nothing"};
    got.err = told.substr(line + 1);
    return got;
}

}  // namespace
#endif

// The same where cat's pid is below awk's, as after the pids wrapped: the
// run forgets awk alone once it is reaped, and still stops cat.
TEST(FaultMatrix, CatBelowAwkIsStoppedBeforeAFailedAwkIsTold) {
#ifdef __linux__
    if (geteuid() != 0)
        GTEST_SKIP() << "a PID namespace of its own and the choice of its next pid need root";
    if (access("/proc/self/syscall", R_OK) != 0)
        GTEST_SKIP() << "no /proc/PID/syscall to see the tool wait in its write";
    sandbox box;
    // cat's source: a FIFO that never sends, held open here
    const std::string source = box.path("source");
    ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
    const int held_open = open(source.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held_open, 0);
    fake_utility(box, "awk", "echo $$ > \"$0.pid\"\nprintf '1\\n2\\n3\\n'\nexit 1\n");
    invocation inv{{"1", "source"}};
    inv.path = fake_path(box);
    // every run of this test has the same pids: a /tmp of its own keeps
    // the temporary names of runs side by side apart
    inv.tmp_tmpfs_size = "64k";
    inv.tmp_left = true;
    // a leak check at the exit would look for the tool under its pid in /proc,
    // which shows the pids outside the namespace
    inv.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const namespaced_run r = run_with_cat_below_awk(box, inv);
    close(held_open);
    if (!r.skip.empty())
        GTEST_SKIP() << r.skip;
    ASSERT_EQ(r.awk_pid, r.last_pid + 4) << "awk did not get the namespace's last pid";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR, awk ended with status 1; the column may be incomplete\n");
    EXPECT_TRUE(r.alone) << "cat ran on while the failure was told";
    EXPECT_FALSE(r.left);
#else
    GTEST_SKIP() << "needs Linux PID namespaces";
#endif
}

namespace {

// The children of process pid, those that have ended and wait to be reaped
// too: "pid (name) state ppid ...", the name may hold any byte.
std::vector<int> children_of(int pid) {
    std::vector<int> found;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // one that has ended meanwhile reads as ""
        const std::string text = slurp(e.path().string() + "/stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        int ppid = 0;
        if (fields >> state >> ppid && ppid == pid)
            found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace

// cat and awk are reaped at the early stop itself, not when the run ends:
// the next message, about a histogram that cannot be made, is written with
// no child left, not even one that has ended and waits to be reaped.
TEST(FaultMatrix, CatAndAwkAreReapedAtTheEarlyStop) {
    if (access("/proc/self/syscall", R_OK) != 0)
        GTEST_SKIP() << "no /proc/PID/syscall to see the tool wait in its write";
    sandbox box;
    box.write("in.txt", "1\n2\n3\n");
    ASSERT_EQ(mkdir(box.path("in_histogram.dat").c_str(), 0755), 0);
    // stalls once it has written: only the stop ends it
    fake_utility(box, "awk", "cat >/dev/null\nprintf '1\\n2\\n3\\nx\\n4\\n'\nexec sleep 100\n");
    invocation inv{{"1", "in.txt", "noninter"}};
    inv.path = fake_path(box);
    inv.tmp_left = true;
    std::vector<int> children = {-1};
    inv.while_stderr_blocked = [&children](int pid) { children = children_of(pid); };
    const run_result r = box.run(inv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "ERROR, fopen failed for hdatfn: Is a directory\n");
    EXPECT_EQ(children, std::vector<int>{});
}

namespace {

// A descriptor of process pid's own open file fd: the same open file, whose
// flags are the process's too (pidfd_getfd, Linux 5.6); -1 where none can be had.
int other_process_fd(int pid, int fd) {
#ifdef TALLIVO_PIDFD_GETFD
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

// A read of awk's output that fails says so, once cat and awk are stopped,
// while the numbers are read or while the run reads on past the line where
// the reading stopped. The stand-in awk tells which of the tool's
// descriptors reads its output; the test makes that open file non-blocking,
// so that the tool's read once awk falls silent fails with EAGAIN where it
// would wait. Standard error is held full, so that the tool waits in its
// write of the message, and by then the stalled awk must be gone.
TEST(FaultMatrix, AFailedReadOfAwksOutput) {
    const int own = other_process_fd(getpid(), 1);
    if (own < 0)
        GTEST_SKIP() << "no pidfd_getfd to take another process's descriptor";
    close(own);
    // what awk writes before it is told the read end is non-blocking, and after
    for (const auto &[before, after] :
         {std::pair<std::string, std::string>{"1\\n2\\n", "3\\n"}, {"1\\n2\\n3\\nx y", " z"}}) {
        SCOPED_TRACE(before);
        sandbox box;
        box.write("in.txt", "1\n");
        fake_utility(box, "awk",
                     "cat >/dev/null\nprintf '" + before +
                         "'\nout=$(readlink /proc/$$/fd/1)\n"
                         "for f in /proc/$PPID/fd/*; do [ \"$(readlink \"$f\")\" = \"$out\" ] && echo $PPID ${f##*/} "
                         ">\"$0.t\"; done\n"
                         "mv \"$0.t\" \"$0.fd\"\nuntil [ -e \"$0.go\" ]; do sleep 0.005; done\nprintf '" +
                         after + "'\nexec sleep 100\n");
        invocation inv{{"1", "in.txt"}};
        inv.path = fake_path(box);
        inv.tmp_left = true;
        std::vector<int> in_session;
        if (access("/proc/self/syscall", R_OK) == 0)
            inv.while_stderr_blocked = [&in_session](int pid) { in_session = session_processes(pid); };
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
        if (inv.while_stderr_blocked) {
            EXPECT_EQ(in_session, std::vector<int>{r.pid}) << "awk ran on while the failure was told";
        }
    }
}
