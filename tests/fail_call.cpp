// Preloaded into the tool for the rows of a start that cannot be set up:
// the FAIL_CALL_AT-th call (from 1) of the function FAIL_CALL that the tool
// makes, its children until they exec included, fails with the errno
// FAIL_CALL_ERRNO, and appends "FUNCTION N\n" to the file FAIL_CALL_NOTE.
// A kill is sent only to a child the tool has started and not yet reaped:
// one of any other pid (below 1, a process group or every process the
// caller may signal; a child reaped, whose id another process may have
// taken since; one never started) goes to the note instead, as
// "kill PID SIGNAL\n", so that a row sees it and nothing dies of it.
// The settings are taken out of the environment as the tool starts, so the
// utilities it runs, which load this too, find none and are left alone.
// The count lives in a shared mapping, which a child that shares the tool's
// memory or has a copy of it updates for the tool too. A vfork cannot be
// wrapped (the wrapper would return twice from one frame), so it is a fork
// here: its child does what a vfork's would, and the tool waits for the
// exec on the report pipe all the same.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char failing[64];  // the function that fails; "" when none
long fail_at;
int fail_errno;
char note[4096];
long *calls;       // of the failing function, shared with the children
pid_t children[16];  // started and not yet reaped; 0 marks a free place

template <class F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

[[gnu::constructor]] void read_settings() {
    const char *function = std::getenv("FAIL_CALL"), *at = std::getenv("FAIL_CALL_AT"),
               *err = std::getenv("FAIL_CALL_ERRNO"), *to = std::getenv("FAIL_CALL_NOTE");
    if (function == nullptr || at == nullptr || err == nullptr || to == nullptr)
        return;
    void *shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    calls = static_cast<long *>(shared);
    std::snprintf(failing, sizeof failing, "%s", function);
    std::snprintf(note, sizeof note, "%s", to);
    fail_at = std::atol(at);
    fail_errno = std::atoi(err);
    for (const char *name : {"FAIL_CALL", "FAIL_CALL_AT", "FAIL_CALL_ERRNO", "FAIL_CALL_NOTE"})
        unsetenv(name);
}

// Appends a line to the note.
void tell(const char *line) {
    const int fd = real<int (*)(const char *, int, ...)>("open")(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, std::strlen(line)) < 0) {
        // the row then sees the note short
    }
    close(fd);
}

// Whether this call of `function` is the one that fails.
bool fails(const char *function) {
    if (calls == nullptr || std::strcmp(function, failing) != 0)
        return false;
    const long n = __atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST);
    if (n != fail_at)
        return false;
    char line[128];
    std::snprintf(line, sizeof line, "%s %ld\n", function, n);
    tell(line);
    return true;
}

// The children of the tool's that a kill may reach.
void started(pid_t pid) { *std::find(std::begin(children), std::end(children) - 1, pid_t{0}) = pid; }
void was_reaped(pid_t pid) { std::replace(std::begin(children), std::end(children), pid, pid_t{0}); }
bool is_child(pid_t pid) {
    return pid > 0 && std::find(std::begin(children), std::end(children), pid) != std::end(children);
}

// The failure of a call that sets errno and returns -1.
int with_errno() {
    errno = fail_errno;
    return -1;
}

}  // namespace

extern "C" {

// What a failed pipe leaves in fds is unspecified: here the tool's own
// standard input and output, so that a caller that goes on with them shows.
int pipe(int fds[2]) {
    if (fails("pipe")) {
        fds[0] = 0;
        fds[1] = 1;
        return with_errno();
    }
    return real<int (*)(int *)>("pipe")(fds);
}

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (fails("fcntl"))
        return with_errno();
    return real<int (*)(int, int, ...)>("fcntl")(fd, cmd, arg);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const unsigned mode = va_arg(args, unsigned);
    va_end(args);
    if (fails("open"))
        return with_errno();
    return real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
}

int dup2(int from, int to) {
    if (fails("dup2"))
        return with_errno();
    return real<int (*)(int, int)>("dup2")(from, to);
}

pid_t vfork() {
    if (fails("vfork"))
        return with_errno();
    const pid_t pid = fork();
    if (pid > 0)
        started(pid);
    return pid;
}

int prctl(int option, ...) {
    va_list args;
    va_start(args, option);
    unsigned long a[4];
    for (unsigned long &x : a)
        x = va_arg(args, unsigned long);
    va_end(args);
    if (fails("prctl"))
        return with_errno();
    return real<int (*)(int, ...)>("prctl")(option, a[0], a[1], a[2], a[3]);
}

pid_t waitpid(pid_t pid, int *status, int options) {
    const pid_t got = real<pid_t (*)(pid_t, int *, int)>("waitpid")(pid, status, options);
    if (got > 0 && calls != nullptr)
        was_reaped(got);
    return got;
}

int kill(pid_t pid, int sig) {
    if (calls != nullptr && !is_child(pid)) {
        char line[64];
        std::snprintf(line, sizeof line, "kill %ld %d\n", static_cast<long>(pid), sig);
        tell(line);
        return 0;
    }
    return real<int (*)(pid_t, int)>("kill")(pid, sig);
}

int posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions) {
    if (fails("posix_spawn_file_actions_init"))
        return fail_errno;
    return real<int (*)(posix_spawn_file_actions_t *)>("posix_spawn_file_actions_init")(actions);
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *actions, int from, int to) {
    if (fails("posix_spawn_file_actions_adddup2"))
        return fail_errno;
    return real<int (*)(posix_spawn_file_actions_t *, int, int)>("posix_spawn_file_actions_adddup2")(actions, from,
                                                                                                      to);
}

int posix_spawnattr_init(posix_spawnattr_t *attr) {
    if (fails("posix_spawnattr_init"))
        return fail_errno;
    return real<int (*)(posix_spawnattr_t *)>("posix_spawnattr_init")(attr);
}

int posix_spawnattr_setsigdefault(posix_spawnattr_t *attr, const sigset_t *set) {
    if (fails("posix_spawnattr_setsigdefault"))
        return fail_errno;
    return real<int (*)(posix_spawnattr_t *, const sigset_t *)>("posix_spawnattr_setsigdefault")(attr, set);
}

int posix_spawnattr_setsigmask(posix_spawnattr_t *attr, const sigset_t *set) {
    if (fails("posix_spawnattr_setsigmask"))
        return fail_errno;
    return real<int (*)(posix_spawnattr_t *, const sigset_t *)>("posix_spawnattr_setsigmask")(attr, set);
}

int posix_spawnattr_setflags(posix_spawnattr_t *attr, short flags) {
    if (fails("posix_spawnattr_setflags"))
        return fail_errno;
    return real<int (*)(posix_spawnattr_t *, short)>("posix_spawnattr_setflags")(attr, flags);
}

// What a failed spawn leaves in *pid is unspecified; this one leaves it as
// it was, as glibc's does.
int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    if (fails("posix_spawnp"))
        return fail_errno;
    const int rc = real<int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                                char *const[], char *const[])>("posix_spawnp")(pid, file, actions, attr, argv, envp);
    if (rc == 0 && pid != nullptr)
        started(*pid);
    return rc;
}
}
