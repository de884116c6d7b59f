// Runs on a terminal: `tallivo 1 -` started by a stand-in for a job-control
// shell on a pseudo-terminal, the numbers typed on it and read by cat, and
// the job stopped and brought back as a user at a shell would. The shell is
// the session leader, with the terminal as its controlling terminal; the run
// is a job, a process group of its own, as a shell makes it (a group whose
// parent is in another session is orphaned, and the terminal's Ctrl-Z never
// stops it). Echo and output processing are off, so the terminal shows the
// tool's output byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "expected.h"
#include "harness.h"

namespace {

enum class job_stop {
    none,
    ctrl_z,      // typed while cat reads the terminal, then fg
    background,  // started with &: stopped when cat reads the terminal, then fg
    // typed while a utility's start is held before its exec, then fg
    ctrl_z_at_start,
    // sent by a utility's start to itself alone before its exec: lost
    to_start_alone,
};

// The shell: makes the job and, unless it runs in the background, gives it
// the terminal; reports the job's pid on `report`, then a byte each time the
// job stops, after bringing it back to the foreground (fg); ends with the
// job's status. Only system calls after the fork.
[[noreturn]] void shell(const char *slave, const char *dir, char *const argv[], char *const envp[], bool background,
                        int report) {
    if (setsid() < 0)
        _exit(126);
    const int tty = open(slave, O_RDWR);  // the session's first terminal becomes its controlling terminal
    termios mode;
    if (tty < 0 || tcgetattr(tty, &mode) != 0)
        _exit(126);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(tty, TCSANOW, &mode) != 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
        chdir(dir) != 0)
        _exit(126);
    // A shell in the background of its own terminal hands it over all the same.
    signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job < 0)
        _exit(126);
    if (job == 0) {
        // Both sides set the group and the terminal's foreground, so that
        // the job starts in place whichever runs first.
        setpgid(0, 0);
        if (!background)
            tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    setpgid(job, job);
    if (!background)
        tcsetpgrp(0, job);
    if (write(report, &job, sizeof job) != sizeof job)
        _exit(126);
    for (;;) {
        int status;
        if (waitpid(job, &status, WUNTRACED) != job)
            _exit(126);
        if (!WIFSTOPPED(status))
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        tcsetpgrp(0, job);
        kill(-job, SIGCONT);
        if (write(report, "s", 1) != 1)
            _exit(126);
    }
}

// A condition that has not come by then never will: a process stopped where
// it should not be.
bool wait_for(const std::function<bool()> &cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// True when fd has something to read now.
bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Appends what the terminal shows to out; false once the terminal has
// closed on its last user.
bool take_output(int master, std::string &out) {
    char buf[4096];
    for (;;) {
        if (!readable(master))
            return true;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// True once the run's cat has started. awk starts before it, so from then
// on the run starts nothing more, and a stop of the job takes the tool too:
// where a start cannot hold a stop back (posix_spawn's), a child caught
// half-started would stop on its own and leave the tool waiting for it.
bool cat_started(pid_t job) {
    const std::string j = std::to_string(job);
    std::istringstream children(slurp("/proc/" + j + "/task/" + j + "/children"));
    for (pid_t child; children >> child;)
        if (slurp("/proc/" + std::to_string(child) + "/comm") == "cat\n")
            return true;
    return false;
}

bool type(int master, const std::string &keys) {
    return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// What the user of a row does at the terminal, up to its close; what it
// showed goes to out. Returns the first step that never came about, or "".
std::string interact(job_stop stop, pid_t job, int master, int &input, int report, const std::string &paused,
                     std::string &out) {
    const auto stopped_and_back = [&] { return readable(report); };
    // poll on a terminal first hands over what was typed but not yet passed on
    const auto all_read = [&] { return !readable(input); };
    if (stop == job_stop::background && !wait_for(stopped_and_back))
        return "the job never stopped for the terminal";
    // the started child drops its copy of the stop, and the tool, which
    // waits for that child's exec, stops once the start is over
    if (stop == job_stop::ctrl_z_at_start &&
        (!wait_for([&] { return access(paused.c_str(), F_OK) == 0; }) || !type(master, "\x1a") ||
         !wait_for(stopped_and_back)))
        return "Ctrl-Z during a start never stopped the job";
    if (!wait_for([&] { return cat_started(job); }))
        return "cat never started";
    if (!type(master, "1\n2\n") || !wait_for(all_read))
        return "what was typed was never read";
    if (stop == job_stop::ctrl_z && (!type(master, "\x1a") || !wait_for(stopped_and_back)))
        return "Ctrl-Z never stopped the job";
    close(input);  // the terminal closes on its last user
    input = -1;
    if (!type(master, "3\n\x04") ||
        !wait_for([&] { return take_output(master, out) && out.find(ask) != std::string::npos; }))
        return "the question never came";
    if (!type(master, "n\n") || !wait_for([&] { return !take_output(master, out); }))
        return "the terminal stayed open";
    return "";
}

}  // namespace

TEST(Terminal, TypedNumbersAreReadThroughStopsAndFg) {
    struct job_row {
        const char *name;
        job_stop stop;
        // the start held (1 dirname, 2 basename, 3 awk, 4 cat), and where:
        // before its signals are let in, or after, at its exec
        int start = 0;
        bool at_exec = false;
        int sig = 0;  // to_start_alone: the stop it sends itself
    };
    const job_row rows[] = {
        {"typed at the prompt", job_stop::none},
        {"Ctrl-Z while cat reads the terminal, then fg", job_stop::ctrl_z},
        {"started in the background, then fg", job_stop::background},
        {"Ctrl-Z while dirname starts, then fg", job_stop::ctrl_z_at_start, 1},
        // after the start's child has let its signals in, a stop at its
        // default action would stop it there and hold the tool in vfork
        {"Ctrl-Z while dirname execs, then fg", job_stop::ctrl_z_at_start, 1, true},
        {"Ctrl-Z while cat execs, awk running, then fg", job_stop::ctrl_z_at_start, 4, true},
        {"SIGTSTP to dirname's start alone as it execs", job_stop::to_start_alone, 1, true, SIGTSTP},
        {"SIGTTIN to awk's start alone as it execs", job_stop::to_start_alone, 3, true, SIGTTIN},
        {"SIGTTOU to cat's start alone as it execs", job_stop::to_start_alone, 4, true, SIGTTOU},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
#ifndef PAUSE_START_SHIM
        if (r.start != 0)
            continue;  // no library here to hold a start
#endif
        sandbox box;
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        // The test's own view of the terminal's input: what no one has read yet.
        int input = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        std::string bin = TALLIVO_BIN, col = "1", dash = "-";
        char *const argv[] = {bin.data(), col.data(), dash.data(), nullptr};
        std::string pathvar = "PATH=" + run_path(), lcall = "LC_ALL=C";
        std::vector<std::string> env = {pathvar, lcall};
#ifdef PAUSE_START_SHIM
        if (r.start != 0) {
            const std::vector<std::string> preload = preloading(box, PAUSE_START_SHIM);
            env.insert(env.end(), preload.begin(), preload.end());
            env.insert(env.end(), {"PAUSE_START_DIR=" + box.dir(), "PAUSE_START_AT=" + std::to_string(r.start),
                                   "PAUSE_START_UNTIL=stop"});
            if (r.at_exec)
                env.push_back("PAUSE_START_IN=exec");
            if (r.sig != 0)
                env.push_back("PAUSE_START_SIGNAL=" + std::to_string(r.sig));
        }
#endif
        std::vector<char *> envp;
        for (std::string &v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        const pid_t sh = fork();
        ASSERT_GE(sh, 0);
        if (sh == 0)
            shell(slave.c_str(), box.dir().c_str(), argv, envp.data(), r.stop == job_stop::background, report[1]);
        close(report[1]);

        pid_t job = 0;
        ASSERT_EQ(read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
        std::string out;
        EXPECT_EQ(interact(r.stop, job, master, input, report[0], box.path("paused"), out), "");
        EXPECT_EQ(out, one_two_three + ask);

        // what is left of the session after a failure goes, and the run's
        // temporary file with it
        if (input >= 0)
            close(input);
        EXPECT_FALSE(kill_session(sh)) << "a process of the session outlived the run";
        int status = -1;
        ASSERT_EQ(waitpid(sh, &status, 0), sh);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        char stops[4];
        const bool stopped = r.stop != job_stop::none && r.stop != job_stop::to_start_alone;
        EXPECT_EQ(read(report[0], stops, sizeof stops), stopped ? 1 : 0);
        EXPECT_NE(access(tmp_name(job).c_str(), F_OK), 0);
        unlink(tmp_name(job).c_str());
        close(report[0]);
        close(master);
    }
}
