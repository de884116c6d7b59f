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
#include <sys/wait.h>
#include <unistd.h>

#include "sys/sys.h"
#include "sys/utility_defaults.h"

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

// Reaps pid and forgets it, with the signals held so that the handler never
// sees an id that is no longer this run's. options WNOHANG: false while it
// still runs; 0: waits until it ends.
bool reap(pid_t pid, const char *name, int options, int &status) {
    const held_signals held;
    pid_t got;
    while ((got = waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        fail(stderr, wait_failed, name, std::strerror(errno));
    if (got == 0)
        return false;
    forget(pid);
    return true;
}

}  // namespace

bool open_pipe(int fds[2]) {
    if (pipe(fds) != 0)
        return false;
    // One thread: nothing can be started between pipe and fcntl.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

pid_t spawn_utility(char *const argv[], int in_fd, int out_fd) {
    if (std::none_of(std::begin(started), std::end(started), [](pid_t u) { return u == 0; }))
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The tool opens every descriptor close-on-exec; dup2 gives the child
    // its own copies of exactly these two.
    int rc = 0;
    if (in_fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (rc == 0 && out_fd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    const sigset_t dfl = utility_defaults();
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &dfl);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    {
        const held_signals held;
        if (rc == 0 && posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ) == 0)
            remember(pid);
        else
            pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool utility_running(pid_t pid, const char *name, int &status) { return !reap(pid, name, WNOHANG, status); }

int wait_utility(pid_t pid, const char *name) {
    // Waits without reaping, so that a signal meanwhile can still stop it;
    // then reaps it, at once, since it has ended.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR)
            fail(stderr, wait_failed, name, std::strerror(errno));
    int status = 0;
    reap(pid, name, 0, status);
    return status;
}

void stop_utilities() {
    const held_signals held;
    for (pid_t &u : started) {
        if (u == 0)
            continue;
        // Until the utility is reaped its id cannot be reused.
        kill(u, SIGKILL);
        while (waitpid(u, nullptr, 0) < 0 && errno == EINTR) {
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
