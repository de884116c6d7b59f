// Preloaded into the tool for a few rows: the Nth prctl(PR_SET_PDEATHSIG)
// of the process and its children (counted in a file, since a child may or
// may not share the tool's memory) says it is about to be made, by a file
// "paused" in PAUSE_START_DIR, and is made only once the caller's parent
// has changed, or with PAUSE_START_UNTIL=stop once a SIGTSTP waits for the
// caller (at most 10 s). So a signal sent to the tool or its job on that
// file comes while a utility's start is under way. System calls only: the
// caller may be a child that shares the tool's memory and stack.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

char counter[4096], marker[4096];
long pause_at;
bool until_stop;

[[gnu::constructor]] void read_settings() {
    const char *dir = std::getenv("PAUSE_START_DIR"), *at = std::getenv("PAUSE_START_AT");
    if (dir == nullptr || at == nullptr)
        return;
    std::snprintf(counter, sizeof counter, "%s/starts", dir);
    std::snprintf(marker, sizeof marker, "%s/paused", dir);
    pause_at = std::atol(at);
    const char *until = std::getenv("PAUSE_START_UNTIL");
    until_stop = until != nullptr && until[0] == 's';
}

// Which call of the whole run this is, from 1.
long count_call() {
    const int fd = open(counter, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st = {};
    if (fd < 0 || write(fd, "x", 1) != 1 || fstat(fd, &st) != 0)
        st.st_size = 0;
    if (fd >= 0)
        close(fd);
    return static_cast<long>(st.st_size);
}

bool stop_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1;
}

void pause_start() {
    const pid_t parent = getppid();
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    const timespec step = {0, 1000000};
    for (int i = 0; i < 10000 && (until_stop ? !stop_pending() : getppid() == parent); ++i)
        nanosleep(&step, nullptr);
}

}  // namespace

extern "C" int prctl(int option, ...) {
    va_list args;
    va_start(args, option);
    unsigned long a[4];
    for (unsigned long &x : a)
        x = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_PDEATHSIG && pause_at > 0 && count_call() == pause_at)
        pause_start();
    return static_cast<int>(syscall(SYS_prctl, option, a[0], a[1], a[2], a[3]));
}
