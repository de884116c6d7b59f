// Preloaded into the tool for one row: a SIGKILL that the process sends to a
// child of its own returns only once that child has ended and every other
// child of the process has ended too (none reaped), so that whatever the
// first of two kills sets off in the other child (the end of its input, or
// of its reader) has run its course before the second kill is sent. The
// utilities load it too, and send no such kill.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the process with this pid has ended, a zombie that waits to be
// reaped: the state follows the last ')' of /proc/PID/stat.
bool ended(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return true;
    char stat[1024];
    const std::size_t n = std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    stat[n] = '\0';
    const char *close = nullptr;
    for (const char *p = stat; *p != '\0'; ++p)
        if (*p == ')')
            close = p;
    return close == nullptr || close[1] == '\0' || close[2] == 'Z';
}

// Whether every child of the calling thread has ended.
bool children_ended() {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(syscall(SYS_gettid)));
    std::FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return true;
    bool all = true;
    for (long pid; all && std::fscanf(f, "%ld", &pid) == 1;)
        all = ended(pid);
    std::fclose(f);
    return all;
}

}  // namespace

extern "C" int kill(pid_t pid, int sig) {
    const int rc = static_cast<int>(syscall(SYS_kill, pid, sig));
    if (rc != 0 || sig != SIGKILL || pid <= 0)
        return rc;
    siginfo_t info;
    int waited;
    while ((waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    const timespec step = {0, 1000000};
    if (waited == 0)
        while (!children_ended())
            nanosleep(&step, nullptr);
    return rc;
}
