// The utilities of a run, started directly without a shell, so that no path
// the user gives is ever anything but one operand. Every one started is
// remembered until it is reaped, so that a signal or an early end of the run
// can stop it; remembering and reaping happen with the signals held, so the
// handler never sees a process id that is no longer this run's.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#ifdef TALLIVO_PR_SET_PDEATHSIG
#include <sys/prctl.h>
#endif
#ifdef TALLIVO_PROC_PDEATHSIG_CTL
#include <sys/procctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include "sys/signals.h"
#include "sys/sys.h"

extern char **environ;

namespace {

// A run has at most two at once (dirname and basename, or cat and awk);
// the table has room for four, and spawn_utility refuses a fifth.
pid_t started[4];  // 0 marks a free place

void remember(pid_t pid) {
    for (pid_t &u : started)
        if (u == 0) {
            u = pid;
            return;
        }
}

void forget(pid_t pid) {
    for (pid_t &u : started)
        if (u == pid)
            u = 0;
}

constexpr char wait_failed[] = "ERROR, waiting for %s failed: %s\n";

// Waits for pid to end, reaps it and forgets it, with the signals held so
// that the handler never sees an id that is no longer this run's.
int reap(pid_t pid, const char *name) {
    const held_signals held;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail(stderr, wait_failed, name, std::strerror(errno));
    forget(pid);
    return status;
}

#if defined(TALLIVO_PR_SET_PDEATHSIG) || defined(TALLIVO_PROC_PDEATHSIG_CTL)

// The kernel sends the calling process SIGKILL once the thread that started
// it ends: the tool's main thread, which starts every utility.
bool die_with_parent() {
#ifdef TALLIVO_PR_SET_PDEATHSIG
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
#else
    int sig = SIGKILL;
    return procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &sig) == 0;
#endif
}

[[noreturn]] void report_and_exit(int report_fd) {
    const int err = errno;
    while (write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The stop signals, whose default action would stop a child that the tool,
// suspended until the child execs, cannot follow into the stop: the job
// would hang until a SIGCONT from elsewhere.
bool stops(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// Takes a stop in the child until its exec, which sets the stop back to its
// default action. A stop from the terminal or to the job reaches the tool
// too, which has it held until the start is over and then stops; one sent
// to the child alone is lost. Runs on the tool's stack: it touches nothing.
extern "C" void drop_stop(int) {}

// The child's side, between vfork and exec, on the tool's memory and stack
// with every signal held: system calls only, and no write to memory that
// the tool reads afterwards (errno aside, which the tool reads only after a
// call of its own has set it). glibc's, musl's and FreeBSD's execvp search
// PATH in buffers on the stack, as their own posix_spawnp does in the same
// kind of child. Its dispositions are its own (vfork shares the memory, not
// the table of handlers), so what it sets leaves the tool's handlers as they
// are. A tool that died before the death signal was set has left
// the child to another parent, and the child ends at once. A failure to
// become the utility is reported on report_fd, which exec closes. Never
// inlined, so that its locals lie below the tool's frame, not in it.
[[noreturn]] [[gnu::noinline]] void become_utility(char *const argv[], int in_fd, int out_fd, pid_t tool,
                                                   int report_fd, const sigset_t &dfl) {
    if (!die_with_parent())
        report_and_exit(report_fd);
    if (getppid() != tool)
        _exit(127);
    // dfl holds every signal the tool handles: no handler of the tool runs
    // once the signals are let in. A stop sent before that, or until the
    // exec (every dup2 and every failed execve of the PATH search lie
    // before it), goes to drop_stop.
    struct sigaction to_default = {}, to_drop = {};
    to_default.sa_handler = SIG_DFL;
    to_drop.sa_handler = drop_stop;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&dfl, sig) == 1)
            sigaction(sig, stops(sig) ? &to_drop : &to_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if ((in_fd < 0 || dup2(in_fd, 0) == 0) && (out_fd < 0 || dup2(out_fd, 1) == 1))
        execvp(argv[0], argv);
    report_and_exit(report_fd);
}

// Every signal, not only those that end a run, waits while a child runs on
// the tool's stack: a handler there would run on that stack, and a stop
// would leave the tool suspended behind a stopped child.
sigset_t every_signal() {
    sigset_t all;
    sigfillset(&all);
    return all;
}

// vfork and exec, so that the utility dies with the tool whatever ends the
// tool, at the cost of posix_spawn: the child shares the tool's memory, so
// no page table is copied, and the tool waits until the child has exec'd
// or ended. The child reports a failed exec, so that such a utility counts
// as not started.
pid_t start_utility(char *const argv[], int in_fd, int out_fd) {
    int report[2];
    if (!open_pipe(report))
        return -1;
    const sigset_t dfl = utility_defaults();
    const pid_t tool = getpid();
    pid_t pid;
    {
        const blocked_signals held(every_signal());
        pid = vfork();
        if (pid == 0)
            become_utility(argv, in_fd, out_fd, tool, report[1], dfl);
        if (pid > 0)
            remember(pid);
    }
    close(report[1]);
    int err;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (pid > 0 && got != 0) {
        kill(pid, SIGKILL);  // ending, or, after a failed read, not known
        reap(pid, argv[0]);
        return -1;
    }
    return pid;
}

#else

// The file actions and attributes of a start. The tool opens every
// descriptor close-on-exec; dup2 gives the child its own copies of exactly
// these two. False at the first call that fails: none after it is made, so
// that none can undo the failure.
bool set_up(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr, int in_fd, int out_fd) {
    const sigset_t dfl = utility_defaults();
    sigset_t none;
    sigemptyset(&none);
    return (in_fd < 0 || posix_spawn_file_actions_adddup2(&actions, in_fd, 0) == 0) &&
           (out_fd < 0 || posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0) &&
           posix_spawnattr_setsigdefault(&attr, &dfl) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
           posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

// posix_spawn, where no death signal can be set: the utility outlives a
// SIGKILL to the tool alone until its next write to a pipe without a reader.
pid_t start_utility(char *const argv[], int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    pid_t pid = -1;
    if (set_up(actions, attr, in_fd, out_fd)) {
        const held_signals held;
        if (posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ) == 0)
            remember(pid);
        else
            pid = -1;  // what a failed spawn leaves there is unspecified
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

#endif

}  // namespace

bool open_pipe(int fds[2]) {
    if (pipe(fds) != 0)
        return false;
    // One thread: nothing can be started between pipe and fcntl. An end
    // left open on exec would reach every utility started after it: an awk
    // that held the end cat writes would never see its input end.
    if (fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0)
        return true;
    close(fds[0]);
    close(fds[1]);
    return false;
}

pid_t spawn_utility(char *const argv[], int in_fd, int out_fd) {
    if (std::none_of(std::begin(started), std::end(started), [](pid_t u) { return u == 0; }))
        return -1;
    return start_utility(argv, in_fd, out_fd);
}

// Below 1, kill would name a process group, or every process the tool may
// signal: never a utility's, whatever the caller was given.
void kill_utility(pid_t pid) {
    if (pid > 0)
        kill(pid, SIGKILL);
}

int wait_utility(pid_t pid, const char *name) {
    // Waits without reaping, so that a signal meanwhile can still stop it;
    // then reaps it, at once, since it has ended.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            fail(stderr, wait_failed, name, std::strerror(errno));
    return reap(pid, name);
}

void stop_utilities() {
    const held_signals held;
    for (pid_t &u : started) {
        // 0 marks a free place; below it kill and waitpid would name a group
        // or every process, as in kill_utility. Until the utility is reaped
        // its id cannot be reused.
        if (u > 0) {
            kill(u, SIGKILL);
            while (waitpid(u, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        u = 0;
    }
}

pid_t spawn_for_output(char *const argv[], int &out) {
    int fds[2];
    if (!open_pipe(fds))
        return -1;
    const pid_t pid = spawn_utility(argv, -1, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    out = fds[0];
    return pid;
}

std::string read_all(int fd, std::size_t keep) {
    std::string out;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && out.size() < keep)
            out.append(chunk, std::min(static_cast<std::size_t>(n), keep - out.size()));
    close(fd);
    return out;
}
