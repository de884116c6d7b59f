// Preloaded into the tool by the chaos tests, and through LD_PRELOAD into
// every utility it starts: the calls that start, read, write, kill and wait
// (read, write, pread, pipe, dup2, exec, kill, wait, open, close, unlink,
// flock, fcntl, and the stdio calls that open, write and close a file) are
// held back by random microseconds, before and after the call, and reads and
// writes of pipes come in pieces where POSIX lets them:
//  - a read of a pipe may return fewer bytes than it asked for, whenever: a
//    writer may have written them in pieces;
//  - a write of more than PIPE_BUF bytes to a pipe is not atomic: in
//    non-blocking mode it may return a short count, and does; in blocking
//    mode it must write them all unless a signal comes, so it is made as two
//    writes with a pause between, and returns the count written once the
//    second fails (as a write cut by a signal does). Regular files and
//    terminals are left whole.
// TALLIVO_CHAOS="SEED RATE MAX" turns it on: each call draws from SEED, the
// program's words and the number of the call; RATE of 256 calls pause, for
// up to MAX microseconds, spread log-uniformly from 1. So a seed tries the
// same pauses again, as far as the threads and the machine let it.
//
// The tool starts utilities with vfork: these functions then run in a child
// on the tool's stack and memory. So they make system calls only (no
// allocation, no stdio, no lock), resolve nothing lazily (the real calls they
// need beside syscall(2) are found when the library loads; it is linked with
// -z now), and a child that shares its parent's memory writes nothing: it
// draws from the call's arguments alone. A forked child, which has its own
// memory (kcmp tells), takes the count over with a key of its own. errno is
// as the real call leaves it.
// The fortified headers define read and pread inline, where these are to
// be the library's own.
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

std::uint64_t key;        // 0: off
std::uint64_t calls;      // of the process `owner`, counted atomically
long owner;               // the process whose memory this is
unsigned rate, max_us;

using execvp_fn = int (*)(const char *, char *const[]);
using fopen_fn = FILE *(*)(const char *, const char *);
using fclose_fn = int (*)(FILE *);
using fflush_fn = int (*)(FILE *);
using fwrite_fn = std::size_t (*)(const void *, std::size_t, std::size_t, FILE *);
execvp_fn real_execvp;
fopen_fn real_fopen, real_fopen64;
fclose_fn real_fclose;
fflush_fn real_fflush;
fwrite_fn real_fwrite;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::uint64_t hash_text(std::uint64_t h, const char *s) {
    for (; s != nullptr && *s != '\0'; ++s)
        h = mix(h ^ static_cast<unsigned char>(*s));
    return h;
}

// The number at *s, which moves past it and the blanks after it.
unsigned long long number(const char *&s) {
    unsigned long long n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        n = n * 10 + static_cast<unsigned long long>(*s - '0');
    while (*s == ' ')
        ++s;
    return n;
}

// The program's words, their directories left out (a sandbox's name is
// random), make its key: the tool, each utility and each stand-in draws
// apart, and again alike on a rerun.
[[gnu::constructor]] void settings(int argc, char **argv, char **) {
    real_execvp = reinterpret_cast<execvp_fn>(dlsym(RTLD_NEXT, "execvp"));
    real_fopen = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen"));
    real_fopen64 = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen64"));
    real_fclose = reinterpret_cast<fclose_fn>(dlsym(RTLD_NEXT, "fclose"));
    real_fflush = reinterpret_cast<fflush_fn>(dlsym(RTLD_NEXT, "fflush"));
    real_fwrite = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
    const char *s = getenv("TALLIVO_CHAOS");
    if (s == nullptr)
        return;
    const std::uint64_t seed = number(s);
    rate = static_cast<unsigned>(number(s));
    max_us = static_cast<unsigned>(number(s));
    std::uint64_t k = mix(seed);
    for (int i = 0; i < argc; ++i) {
        const char *slash = std::strrchr(argv[i], '/');
        k = hash_text(mix(k), slash != nullptr ? slash + 1 : argv[i]);
    }
    owner = syscall(SYS_getpid);
    key = k | 1;
}

// A forked child has memory of its own (kcmp: not its parent's): it takes
// the count over, under a key of its own. 0 in a vfork child, which shares
// its parent's, and where kcmp cannot tell.
bool take_over(long self) {
    if (syscall(SYS_kcmp, self, syscall(SYS_getppid), KCMP_VM, 0, 0) <= 0)
        return false;
    owner = self;
    key = mix(key ^ calls) | 1;
    return true;
}

// A draw for one call, which `salt` tells apart from the calls near it.
std::uint64_t draw(std::uint64_t salt) {
    const long self = syscall(SYS_getpid);
    if (self != owner && !take_over(self))
        return mix(key ^ mix(salt ^ 0x5bd1e995ULL));
    const std::uint64_t n = __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
    return mix(key ^ mix(n ^ mix(salt)));
}

void pause_for(std::uint64_t r) {
    if ((r & 255U) >= rate)
        return;
    unsigned bits = 0;
    while ((1U << bits) < max_us && bits < 31)
        ++bits;
    const unsigned shift = static_cast<unsigned>((r >> 8) % (bits + 1));
    const unsigned long us = (1UL << shift) + ((r >> 16) & ((1UL << shift) - 1));
    const unsigned long held = us < max_us ? us : max_us;
    const timespec t = {static_cast<time_t>(held / 1000000), static_cast<long>(held % 1000000) * 1000};
    syscall(SYS_nanosleep, &t, nullptr);  // a signal cuts it short
}

// Holds the call back at the pause of its draw, errno kept.
std::uint64_t hold(std::uint64_t salt) {
    if (key == 0)
        return 0;
    const int saved = errno;
    const std::uint64_t r = draw(salt);
    pause_for(r);
    errno = saved;
    return r;
}

std::uint64_t salt_of(int call, long a = 0, long b = 0) {
    return mix(static_cast<std::uint64_t>(call) * 0x100000001b3ULL ^ mix(static_cast<std::uint64_t>(a)) ^
               (static_cast<std::uint64_t>(b) << 1));
}

// The result of a real call, after the pause that follows it; errno as
// the call left it.
long after(long result, std::uint64_t salt) {
    const int saved = errno;
    hold(salt ^ 0xa5a5a5a5ULL);
    errno = saved;
    return result;
}

bool is_pipe(int fd) {
    struct stat st;
    return syscall(SYS_fstat, fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

ssize_t chaos_read(int fd, void *buf, std::size_t n, int call) {
    const std::uint64_t r = hold(salt_of(call, fd, static_cast<long>(n)));
    // a pipe gives what a writer had written so far: any part of the count
    if (key != 0 && n > 1 && ((r >> 40) & 3U) == 0 && is_pipe(fd))
        n = 1 + static_cast<std::size_t>((r >> 42) % n);
    return after(syscall(SYS_read, fd, buf, n), salt_of(call, fd));
}

ssize_t chaos_write(int fd, const void *buf, std::size_t n) {
    const std::uint64_t r = hold(salt_of(2, fd, static_cast<long>(n)));
    if (key == 0 || n <= PIPE_BUF || ((r >> 40) & 3U) != 0 || !is_pipe(fd))
        return after(syscall(SYS_write, fd, buf, n), salt_of(2, fd));
    const std::size_t first = 1 + static_cast<std::size_t>((r >> 42) % (n - 1));
    const long flags = syscall(SYS_fcntl, fd, F_GETFL);
    const long done = syscall(SYS_write, fd, buf, first);
    if (done < 0 || (flags >= 0 && (flags & O_NONBLOCK) != 0))
        return after(done, salt_of(2, fd));
    hold(salt_of(2, fd, done));
    std::size_t written = static_cast<std::size_t>(done);
    const int saved = errno;
    while (written < n) {
        const long more = syscall(SYS_write, fd, static_cast<const char *>(buf) + written, n - written);
        if (more <= 0)
            break;
        written += static_cast<std::size_t>(more);
    }
    errno = saved;
    return after(static_cast<long>(written), salt_of(2, fd));
}

int open_with(int dirfd, const char *path, int flags, mode_t mode, int call) {
    hold(hash_text(salt_of(call, flags), path));
    return static_cast<int>(after(syscall(SYS_openat, dirfd, path, flags, mode), salt_of(call, flags)));
}

mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buf, std::size_t n) { return chaos_read(fd, buf, n, 1); }

[[noreturn]] void __chk_fail();

ssize_t __read_chk(int fd, void *buf, std::size_t n, std::size_t room) {
    if (n > room)
        __chk_fail();
    return chaos_read(fd, buf, n, 1);
}

ssize_t write(int fd, const void *buf, std::size_t n) { return chaos_write(fd, buf, n); }

ssize_t pread(int fd, void *buf, std::size_t n, off_t at) {
    hold(salt_of(3, fd, at));
    return after(syscall(SYS_pread64, fd, buf, n, at), salt_of(3, fd));
}
ssize_t pread64(int fd, void *buf, std::size_t n, off64_t at) { return pread(fd, buf, n, at); }

int pipe2(int fds[2], int flags) {
    hold(salt_of(4, flags));
    return static_cast<int>(after(syscall(SYS_pipe2, fds, flags), salt_of(4)));
}
int pipe(int fds[2]) { return pipe2(fds, 0); }

int dup3(int from, int to, int flags) {
    hold(salt_of(5, from, to));
    return static_cast<int>(after(syscall(SYS_dup3, from, to, flags), salt_of(5, to)));
}
int dup2(int from, int to) {
    hold(salt_of(5, from, to));
    // dup3 refuses one descriptor twice, where dup2 checks it is open
    const long rc = from == to ? (syscall(SYS_fcntl, from, F_GETFD) < 0 ? -1 : to) : syscall(SYS_dup3, from, to, 0);
    return static_cast<int>(after(rc, salt_of(5, to)));
}

int execve(const char *path, char *const argv[], char *const envp[]) {
    hold(hash_text(salt_of(6), path));
    return static_cast<int>(syscall(SYS_execve, path, argv, envp));
}
int execvp(const char *file, char *const argv[]) {
    hold(hash_text(salt_of(6), file));
    return real_execvp(file, argv);
}

int kill(pid_t pid, int sig) {
    hold(salt_of(7, pid, sig));
    return static_cast<int>(after(syscall(SYS_kill, pid, sig), salt_of(7, sig)));
}
int killpg(pid_t group, int sig) { return kill(-group, sig); }

pid_t wait4(pid_t pid, int *status, int options, struct rusage *usage) {
    hold(salt_of(8, pid, options));
    return static_cast<pid_t>(after(syscall(SYS_wait4, pid, status, options, usage), salt_of(8, options)));
}
pid_t waitpid(pid_t pid, int *status, int options) { return wait4(pid, status, options, nullptr); }
pid_t wait(int *status) { return wait4(-1, status, 0, nullptr); }
int waitid(idtype_t type, id_t id, siginfo_t *info, int options) {
    hold(salt_of(9, static_cast<long>(id), options));
    return static_cast<int>(after(syscall(SYS_waitid, type, id, info, options, nullptr), salt_of(9, options)));
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_with(AT_FDCWD, path, flags, mode, 10);
}
int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_with(AT_FDCWD, path, flags, mode, 10);
}
int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_with(dirfd, path, flags, mode, 10);
}
int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_with(dirfd, path, flags, mode, 10);
}
int __open_2(const char *path, int flags) { return open_with(AT_FDCWD, path, flags, 0, 10); }
int __open64_2(const char *path, int flags) { return open_with(AT_FDCWD, path, flags, 0, 10); }
int __openat_2(int dirfd, const char *path, int flags) { return open_with(dirfd, path, flags, 0, 10); }
int __openat64_2(int dirfd, const char *path, int flags) { return open_with(dirfd, path, flags, 0, 10); }

int close(int fd) {
    hold(salt_of(11, fd));
    return static_cast<int>(after(syscall(SYS_close, fd), salt_of(11, fd)));
}

int unlinkat(int dirfd, const char *path, int flags) {
    hold(hash_text(salt_of(12), path));
    return static_cast<int>(after(syscall(SYS_unlinkat, dirfd, path, flags), salt_of(12)));
}
int unlink(const char *path) { return unlinkat(AT_FDCWD, path, 0); }

int flock(int fd, int operation) {
    hold(salt_of(13, fd, operation));
    return static_cast<int>(after(syscall(SYS_flock, fd, operation), salt_of(13, fd)));
}

// Every command's argument fits in a long, a pointer too.
int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const long arg = va_arg(args, long);
    va_end(args);
    hold(salt_of(14, fd, cmd));
    return static_cast<int>(after(syscall(SYS_fcntl, fd, cmd, arg), salt_of(14, cmd)));
}
int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const long arg = va_arg(args, long);
    va_end(args);
    return fcntl(fd, cmd, arg);
}

// stdio opens, writes and closes through calls inside the C library, which
// no preloaded library sees: the calls themselves are held back instead.
FILE *fopen(const char *path, const char *mode) {
    hold(hash_text(salt_of(15), path));
    if (real_fopen == nullptr)
        real_fopen = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen"));
    FILE *f = real_fopen(path, mode);
    const int saved = errno;
    hold(salt_of(15, f == nullptr));
    errno = saved;
    return f;
}
FILE *fopen64(const char *path, const char *mode) {
    hold(hash_text(salt_of(15), path));
    if (real_fopen64 == nullptr)
        real_fopen64 = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen64"));
    FILE *f = real_fopen64(path, mode);
    const int saved = errno;
    hold(salt_of(15, f == nullptr));
    errno = saved;
    return f;
}
int fclose(FILE *f) {
    hold(salt_of(16));
    if (real_fclose == nullptr)
        real_fclose = reinterpret_cast<fclose_fn>(dlsym(RTLD_NEXT, "fclose"));
    return static_cast<int>(after(real_fclose(f), salt_of(16)));
}
int fflush(FILE *f) {
    hold(salt_of(17));
    if (real_fflush == nullptr)
        real_fflush = reinterpret_cast<fflush_fn>(dlsym(RTLD_NEXT, "fflush"));
    return real_fflush(f);
}
std::size_t fwrite(const void *buf, std::size_t size, std::size_t n, FILE *f) {
    hold(salt_of(18, static_cast<long>(size * n)));
    if (real_fwrite == nullptr)
        real_fwrite = reinterpret_cast<fwrite_fn>(dlsym(RTLD_NEXT, "fwrite"));
    return real_fwrite(buf, size, n, f);
}

}  // extern "C"
