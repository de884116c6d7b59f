// Preloaded into the tool for the rows of runs at once on shared names. Its
// flock calls are counted: on entry to call HOLD_LOCK_AT the run makes the
// file NAME.held in HOLD_LOCK_MARKS (NAME is HOLD_LOCK_NAME) and goes on only
// once the file HOLD_LOCK_UNTIL exists (at most 10 s). A call N that finds
// the lock taken by another open file makes NAME.waitsN first, and then
// waits, or, when it only tries, NAME.busyN. With HOLD_LOCK_REFUSE=ERRNO every call fails with that errno,
// as on a file system that refuses locks. The utilities load it too, and
// take no lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

char marks[4096], name[64], until[4096];
long hold_at;
int refuse;
long calls;

[[gnu::constructor]] void read_settings() {
    const char *m = std::getenv("HOLD_LOCK_MARKS"), *n = std::getenv("HOLD_LOCK_NAME");
    const char *at = std::getenv("HOLD_LOCK_AT"), *u = std::getenv("HOLD_LOCK_UNTIL");
    const char *r = std::getenv("HOLD_LOCK_REFUSE");
    std::snprintf(marks, sizeof marks, "%s", m != nullptr ? m : ".");
    std::snprintf(name, sizeof name, "%s", n != nullptr ? n : "run");
    std::snprintf(until, sizeof until, "%s", u != nullptr ? u : "");
    hold_at = at != nullptr ? std::atol(at) : 0;
    refuse = r != nullptr ? std::atoi(r) : 0;
}

void mark(const char *what, long n) {
    char path[8192];
    if (n > 0)
        std::snprintf(path, sizeof path, "%s/%s.%s%ld", marks, name, what, n);
    else
        std::snprintf(path, sizeof path, "%s/%s.%s", marks, name, what);
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

void hold() {
    mark("held", 0);
    const timespec step = {0, 1000000};
    for (int i = 0; i < 10000 && access(until, F_OK) != 0; ++i)
        nanosleep(&step, nullptr);
}

int real_flock(int fd, int operation) { return static_cast<int>(syscall(SYS_flock, fd, operation)); }

}  // namespace

extern "C" int flock(int fd, int operation) {
    if (refuse != 0) {
        errno = refuse;
        return -1;
    }
    const long call = ++calls;
    if (call == hold_at)
        hold();
    if ((operation & LOCK_EX) == 0)
        return real_flock(fd, operation);
    if (real_flock(fd, operation | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return -1;
    if ((operation & LOCK_NB) != 0) {
        mark("busy", call);
        errno = EWOULDBLOCK;
        return -1;
    }
    mark("waits", call);
    return real_flock(fd, operation);
}
