// Preloaded into the tool for a few rows: it holds the Nth start of a
// utility (PAUSE_START_AT=N; the starts are counted in a file, since a child
// may or may not share the tool's memory) at one of two points of the child
// the start makes: its prctl(PR_SET_PDEATHSIG), made while the child holds
// every signal, or, with PAUSE_START_IN=exec, its execvp, made once it has
// let them in. There it says so by a file "paused" in PAUSE_START_DIR and
// goes on once the caller's parent has changed, or with
// PAUSE_START_UNTIL=stop once a SIGTSTP waits for that parent, the tool (at
// most 10 s). With PAUSE_START_SIGNAL=S it sends instead the signal S to
// itself (-S: to its process group) and goes on at once: a signal that the
// child takes before kill returns. So a signal sent to the tool, its job or
// the child comes while a utility's start is under way. System calls only:
// the caller may be a child that shares the tool's memory and stack.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

char counter[4096], marker[4096];
long pause_at;
bool at_exec, until_stop;
int send_signal;  // 0: none; below 0: to the group
int (*real_execvp)(const char *, char *const[]);

[[gnu::constructor]] void read_settings() {
    real_execvp = reinterpret_cast<int (*)(const char *, char *const[])>(dlsym(RTLD_NEXT, "execvp"));
    const char *dir = std::getenv("PAUSE_START_DIR"), *at = std::getenv("PAUSE_START_AT");
    if (dir == nullptr || at == nullptr)
        return;
    std::snprintf(counter, sizeof counter, "%s/starts", dir);
    std::snprintf(marker, sizeof marker, "%s/paused", dir);
    pause_at = std::atol(at);
    const char *in = std::getenv("PAUSE_START_IN"), *until = std::getenv("PAUSE_START_UNTIL"),
               *sig = std::getenv("PAUSE_START_SIGNAL");
    at_exec = in != nullptr && std::strcmp(in, "exec") == 0;
    until_stop = until != nullptr && until[0] == 's';
    send_signal = sig != nullptr ? std::atoi(sig) : 0;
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

// Whether a SIGTSTP waits for process pid: its line "ShdPnd:" (signals sent
// to the process) or "SigPnd:" (to its thread) in /proc/PID/status, 16 hex
// digits with signal n at bit n - 1.
bool stop_pending(pid_t pid) {
    char path[64] = "/proc/", digits[16];
    int n = 0;
    for (unsigned long v = static_cast<unsigned long>(pid); v != 0 || n == 0; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    std::size_t at = std::strlen(path);
    while (n > 0)
        path[at++] = digits[--n];
    std::strcpy(path + at, "/status");
    char text[8192];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    for (const char *key : {"\nShdPnd:\t", "\nSigPnd:\t"}) {
        const char *line = std::strstr(text, key);
        if (line == nullptr || std::strlen(line) < std::strlen(key) + 16)
            continue;
        // SIGTSTP's bit, 19, is in the fifth hex digit from the right
        const char digit = line[std::strlen(key) + 16 - 1 - (SIGTSTP - 1) / 4];
        const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
        if ((value >> ((SIGTSTP - 1) % 4) & 1) != 0)
            return true;
    }
    return false;
}

void pause_start() {
    if (send_signal != 0) {
        kill(send_signal > 0 ? getpid() : 0, send_signal > 0 ? send_signal : -send_signal);
        return;
    }
    const pid_t parent = getppid();
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    const timespec step = {0, 1000000};
    for (int i = 0; i < 10000 && (until_stop ? !stop_pending(parent) : getppid() == parent); ++i)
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
    if (option == PR_SET_PDEATHSIG && pause_at > 0 && !at_exec && count_call() == pause_at)
        pause_start();
    return static_cast<int>(syscall(SYS_prctl, option, a[0], a[1], a[2], a[3]));
}

extern "C" int execvp(const char *file, char *const argv[]) {
    if (pause_at > 0 && at_exec && count_call() == pause_at)
        pause_start();
    return real_execvp(file, argv);
}
