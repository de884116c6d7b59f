#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#if __has_include(<linux/capability.h>)
#include <linux/capability.h>
#endif
#include <sched.h>
#if __has_include(<sys/mount.h>)
#include <sys/mount.h>
#endif
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string run_path() {
    const char *utils = std::getenv("TALLIVO_TEST_UTILS");
    return utils != nullptr && *utils != '\0' ? std::string(utils) + ":/usr/bin:/bin" : "/usr/bin:/bin";
}

std::string shell_word(const std::string &text) {
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string real_utility(const std::string &name) {
    std::istringstream dirs(run_path());
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0)
            return shell_word(dir + "/" + name);
    throw std::runtime_error("harness: no " + name + " on " + run_path());
}

bool can_drop_read_override() {
#ifdef PR_CAPBSET_DROP
    return prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE, 0, 0, 0) >= 0;
#else
    return false;
#endif
}

namespace {

// In the child before exec: the bounding set limits what the tool and its
// utilities can ever hold, and root's exec takes its capabilities from it.
bool drop_read_override() {
#ifdef PR_CAPBSET_DROP
    return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
#else
    return false;
#endif
}

// The directories a run needs that lie under /tmp, as their real paths: the
// sandbox, the tool's own directory and those on the run's PATH (the
// utilities under test and the stand-ins). A /tmp of the run's own would
// hide them; they are bound back into it. One inside another is bound twice,
// which does no harm.
std::vector<std::string> dirs_under_tmp(const std::string &root, const std::string &path) {
    std::vector<std::string> dirs;
    std::istringstream entries(path);
    std::vector<std::string> wanted = {root, fs::path(TALLIVO_BIN).parent_path().string()};
    for (std::string entry; std::getline(entries, entry, ':');)
        wanted.push_back(entry);
    for (const std::string &want : wanted) {
        std::error_code ec;
        const std::string real = fs::canonical(want, ec).string();
        if (!ec && real.starts_with("/tmp/"))
            dirs.push_back(real);
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

// In the child: the directories leading to `dir` (itself included) made in
// the fresh /tmp, as far as they are not there. System calls only.
bool make_dirs(const char *dir) {
    char path[4096];
    const std::size_t length = std::strlen(dir);
    if (length >= sizeof path)
        return false;
    std::memcpy(path, dir, length + 1);
    for (std::size_t i = std::strlen("/tmp/"); i <= length; ++i) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        path[i] = '\0';
        if (mkdir(path, 0755) != 0 && errno != EEXIST)
            return false;
        path[i] = dir[i];
    }
    return true;
}

// In the child before exec: a mount namespace of its own in which /tmp is a
// new tmpfs of `size`, and each of `keep`, directories under /tmp, is bound
// back at its own path; a bind takes no room in the small /tmp. System calls
// only.
bool small_tmp(const std::vector<std::string> &keep, const char *size) {
#ifdef CLONE_NEWNS
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    int fds[16];
    const std::size_t n = keep.size();
    if (n > std::size(fds))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if ((fds[i] = open(keep[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
            return false;
    char options[64] = "size=";
    std::strncat(options, size, sizeof options - std::strlen(options) - 1);
    if (mount("tmpfs", "/tmp", "tmpfs", 0, options) != 0)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char self[64] = "/proc/self/fd/";
        *std::to_chars(self + std::strlen(self), self + sizeof self - 1, fds[i]).ptr = '\0';
        if (!make_dirs(keep[i].c_str()) || mount(self, keep[i].c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            close(fds[i]) != 0)
            return false;
    }
    return true;
#else
    (void)keep;
    (void)size;
    return false;
#endif
}

// A message of one byte with room for one descriptor.
struct descriptor_message {
    char byte = 't';
    iovec iov = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg = {};

    descriptor_message() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    descriptor_message(const descriptor_message &) = delete;
    descriptor_message &operator=(const descriptor_message &) = delete;
};

// In the child before exec: a descriptor of its /tmp sent over channel, so
// that the harness can look into a /tmp of the run's own after the run,
// when the mount namespace that holds it is gone. System calls only.
bool send_tmp(int channel) {
    const int fd = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    descriptor_message m;
    cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    const bool sent = sendmsg(channel, &m.msg, 0) == 1;
    close(fd);
    return sent;
}

// The descriptor that send_tmp sent, or -1 when none came.
int received_tmp(int channel) {
    descriptor_message m;
    if (recvmsg(channel, &m.msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace

sandbox::sandbox() {
    char templ[] = "/tmp/tallivo_test_XXXXXX";
    if (mkdtemp(templ) == nullptr)
        throw std::runtime_error("harness: mkdtemp failed");
    root = templ;
}

sandbox::~sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

void sandbox::write(const std::string &name, const std::string &content, unsigned mode) const {
    const fs::path p = path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    chmod(p.c_str(), mode);
}

std::string sandbox::read(const std::string &name) const { return slurp(path(name)); }

bool sandbox::exists(const std::string &name) const {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
}

std::vector<std::string> sandbox::files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.symlink_status().type() != fs::file_type::directory)
            names.push_back(e.path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string tmp_name(int pid) { return "/tmp/tallivo_tmp_" + std::to_string(pid); }

std::string row_name(const std::string &description) {
    std::string name;
    for (const char c : description)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

void fake_utility(const sandbox &box, const std::string &name, const std::string &script) {
    box.write("bin/" + name, "#!/bin/sh\n" + script, 0755);
}

std::vector<std::string> preloading(const sandbox &box, const std::string &library) {
    const std::string bytes = slurp(library);
    if (bytes.empty())
        throw std::runtime_error("harness: no library " + library + " to preload");
    const std::string copy = library.substr(library.rfind('/') + 1);
    box.write(copy, bytes, 0755);
    return {"LD_PRELOAD=" + box.path(copy), "ASAN_OPTIONS=verify_asan_link_order=0"};
}

namespace {

// The processes of session sid but its zombies, which have ended and wait
// only to be reaped by whoever inherited them.
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> found;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t p = static_cast<pid_t>(std::stol(name));
        if (getsid(p) != sid)
            continue;
        // "pid (name) state ...": the name may hold any byte, the state follows its last ')'
        const std::string stat = slurp(e.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
            found.push_back(p);
    }
    return found;
}

}  // namespace

std::vector<int> session_processes(int sid) {
    const std::vector<pid_t> found = session_members(sid);
    return {found.begin(), found.end()};
}

namespace {

// kill_session, which tells each process it killed: its pid and command line.
std::vector<std::string> kill_session_members(pid_t sid, std::chrono::milliseconds grace) {
    // One that the tool killed on its way out may not have gone yet.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<pid_t> left;
    while (!(left = session_members(sid)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> killed;
    for (const pid_t p : left) {
        std::string command = slurp("/proc/" + std::to_string(p) + "/cmdline");
        if (!command.empty() && command.back() == '\0')
            command.pop_back();
        std::replace(command.begin(), command.end(), '\0', ' ');
        kill(p, SIGKILL);
        killed.push_back(std::to_string(p) + " " + command);
    }
    return killed;
}

}  // namespace

bool kill_session(int sid, std::chrono::milliseconds grace) { return !kill_session_members(sid, grace).empty(); }

namespace {

// Fills the pipe whose write end is fd, so that the next write to it waits;
// returns how many bytes it took.
std::size_t fill_pipe(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    static const std::string block(4096, '#');
    std::size_t filled = 0;
    for (ssize_t w; (w = ::write(fd, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(w);
    fcntl(fd, F_SETFL, flags);
    return filled;
}

// Whether process pid waits in a write to its descriptor 2: the first two
// fields of /proc/PID/syscall are the call's number and its first argument.
bool waits_writing_stderr(pid_t pid) {
    std::istringstream call(slurp("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string fd;
    call >> number >> fd;
    return number == SYS_write && fd == "0x2";
}

// The temporary name of the calling process, built without allocating.
void own_tmp_name(char (&tmp)[64]) {
    std::strcpy(tmp, "/tmp/tallivo_tmp_");
    *std::to_chars(tmp + std::strlen(tmp), tmp + sizeof tmp - 1, getpid()).ptr = '\0';
}

// The child's side of a run: a session of its own in the sandbox, the
// invocation's signals, limits and standard streams, the temporary name
// prepared, then the tool.
[[noreturn]] void start_tool(const invocation &inv, const std::string &root, const std::vector<std::string> &keep,
                             int tmp_channel, const int in[2], const int out[2], const int err[2],
                             char *const argv[], char *const envp[]) {
    std::signal(SIGPIPE, SIG_DFL);
    if (setsid() < 0 ||
        (inv.tmp_tmpfs_size != nullptr && !(small_tmp(keep, inv.tmp_tmpfs_size) && send_tmp(tmp_channel))) ||
        chdir(root.c_str()) != 0)
        _exit(inv.tmp_tmpfs_size != nullptr ? 123 : 126);
    for (const int sig : inv.ignored_signals)
        std::signal(sig, SIG_IGN);
    if (inv.without_read_override && geteuid() == 0 && !drop_read_override())
        _exit(124);
    if (inv.blocked_signal != 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, inv.blocked_signal);
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    // a run that a signal ends leaves no core file among the files it leaves
    const rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
        _exit(126);
    if (inv.fsize_limit > 0) {
        const rlimit limit = {static_cast<rlim_t>(inv.fsize_limit), static_cast<rlim_t>(inv.fsize_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    }
    if (inv.nofile_limit > 0) {
        const rlimit limit = {static_cast<rlim_t>(inv.nofile_limit), static_cast<rlim_t>(inv.nofile_limit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
    }
    dup2(in[0], 0);
    if (inv.stdout_file.empty()) {
        dup2(out[1], 1);
    } else {
        const int fd = open(inv.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            _exit(126);
        dup2(fd, 1);
    }
    dup2(err[1], 2);
    // Whatever else the test process holds open without close-on-exec (a
    // test runner's descriptors) must not reach the tool: a run under a
    // descriptor limit must start with 0, 1 and 2 alone.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
    if (inv.stdin_closed)
        close(0);
    if (inv.stdout_closed)
        close(1);
    if (inv.stderr_closed)
        close(2);
    // Nothing that may allocate after the fork: runs start from many threads
    // at once, and an allocator lock that another thread held at the fork
    // stays taken in the child (ASan's does, and the child spins on it).
    char tmp[64];
    own_tmp_name(tmp);
    if (inv.tmp_prepare == tmp_preparation::file) {
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::write(fd, "keep", 4) != 4)
            _exit(125);
        close(fd);
    } else if (inv.tmp_prepare == tmp_preparation::link && symlink(inv.link_target.c_str(), tmp) != 0) {
        _exit(125);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

// fork, in a child whose temporary name is free. A failed run leaves its
// temporary file on purpose, so /tmp may hold an earlier process's
// /tmp/tallivo_tmp_PID for the very pid the tool is about to get; the tool
// would then take a fresh name, and the row's expectations would not hold.
// Such a child says so and ends before it starts anything, and the harness
// forks again for another pid. Returns 0 in the child.
pid_t fork_with_free_tmp_name() {
    for (;;) {
        int said[2];
        if (pipe2(said, O_CLOEXEC) != 0)
            throw std::runtime_error("harness: pipe failed");
        const pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("harness: fork failed");
        if (pid == 0) {
            char tmp[64];
            own_tmp_name(tmp);
            struct stat st;
            if (lstat(tmp, &st) == 0) {
                const ssize_t told = ::write(said[1], "t", 1);
                _exit(told == 1 ? 0 : 1);
            }
            close(said[0]);
            return 0;  // the child's copy of said[1] closes with the others
        }
        close(said[1]);
        char taken;
        ssize_t n;
        while ((n = read(said[0], &taken, 1)) < 0 && errno == EINTR) {
        }
        close(said[0]);
        if (n <= 0)
            return pid;
        waitpid(pid, nullptr, 0);
    }
}

// The harness's side: feeds standard input, drains both output streams,
// sends the interruption that is due, and returns once the tool has ended and
// said all it had to say. A run that hangs is killed with its group.
class pump {
public:
    pump(const invocation &inv, pid_t pid, int infd, int outfd, int errfd, run_result &r)
        : inv(inv), pid(pid), infd(infd), outfd(outfd), errfd(errfd), r(r), in_done(inv.input.empty()),
          due(inv.interrupt), out_open(!inv.stdout_unread) {
        close_input_once_fed();
    }
    pump(const pump &) = delete;
    pump &operator=(const pump &) = delete;

    // Until the tool has ended and said all it had to say: a utility it left
    // behind may hold its output streams open for good.
    void run() {
        while (!(ended && !out_open && !err_open)) {
            const bool ended_before = ended;
            const int ready = poll_streams();
            if (ready < 0)
                continue;  // a signal cut the poll short
            close_input_once_fed();
            send_due_interruption();
            notice_end();
            call_while_stderr_blocked();
            if (left_to_others(ended_before, ready))
                break;
        }
        close_what_is_open();
    }

private:
    using clock = std::chrono::steady_clock;

    // One poll of the streams still open, 10 ms at the most, and a turn for
    // each that is ready. The number ready, or -1 when a signal cut it short.
    int poll_streams() {
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {outfd, POLLIN, 0};
        if (err_open && !err_held)
            fds[n++] = {errfd, POLLIN, 0};
        if (infd >= 0 && !in_done)
            fds[n++] = {infd, POLLOUT, 0};
        const int ready = poll(fds, n, 10);
        if (ready < 0) {
            if (errno == EINTR)
                return -1;
            throw std::runtime_error("harness: poll failed");
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == infd)
                feed_input();
            else
                drain(fds[i].fd);
        }
        return ready;
    }

    // Writes on where the tool's input stopped; a write that fails ends the
    // input as the last byte does.
    void feed_input() {
        const ssize_t w = ::write(infd, inv.input.data() + written, inv.input.size() - written);
        if (w > 0)
            written += static_cast<std::size_t>(w);
        if (w < 0 || written == inv.input.size())
            in_done = true;
    }

    // Takes what one output stream has; its end, or a read that fails,
    // closes it and leaves it out of the polls from then on.
    void drain(int fd) {
        char buf[65536];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            (fd == outfd ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            return;
        }
        close(fd);
        (fd == outfd ? out_open : err_open) = false;
    }

    // The end of the input, once all of it is fed; while an interruption is
    // due, standard input stays open.
    void close_input_once_fed() {
        if (in_done && infd >= 0 && due.sig == 0) {
            close(infd);
            infd = -1;
        }
    }

    // The interruption, once its condition holds; a condition that never
    // comes kills the run.
    void send_due_interruption() {
        if (due.sig == 0)
            return;
        const bool now = (!due.when_out.empty() && r.out.find(due.when_out) != std::string::npos) ||
                         (!due.when_file.empty() && access(due.when_file.c_str(), F_OK) == 0);
        if (now) {
            kill(due.to_group ? -pid : pid, due.sig);
            due.sig = 0;
        } else if (clock::now() > signal_deadline) {
            kill(-pid, SIGKILL);  // the condition never came: the status shows it
            due.sig = 0;
        }
    }

    // Kills a run that hangs, and sees the tool end (without reaping it),
    // from when on its streams have until the drain deadline.
    void notice_end() {
        if (!ended && clock::now() > run_deadline)
            kill(-pid, SIGKILL);
        siginfo_t info{};
        if (!ended && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            ended = true;
            drain_deadline = clock::now() + std::chrono::seconds(5);
        }
    }

    // Standard error is held unread until the tool waits in a write to it, or
    // has ended.
    void call_while_stderr_blocked() {
        if (!err_held)
            return;
        if (!ended && waits_writing_stderr(pid))
            inv.while_stderr_blocked(pid);
        else if (!ended)
            return;
        err_held = false;
    }

    // The tool had ended before a poll that found nothing more: what is
    // left open is held by something it left behind.
    bool left_to_others(bool ended_before, int ready) const {
        return ended_before && (ready == 0 || clock::now() > drain_deadline);
    }

    void close_what_is_open() {
        if (out_open)
            close(outfd);
        if (err_open)
            close(errfd);
        if (infd >= 0)
            close(infd);
    }

    const invocation &inv;
    const pid_t pid;
    int infd;  // -1 once closed
    const int outfd, errfd;
    run_result &r;
    std::size_t written = 0;  // of the input
    bool in_done;             // the input is all written, or the tool takes no more
    interruption due;         // sig 0 once sent, or when none is due
    bool out_open, err_open = true, ended = false;
    bool err_held = static_cast<bool>(inv.while_stderr_blocked);
    // A condition that has not come by then never will; output that still
    // comes this long after the tool ended comes from something it left.
    const clock::time_point signal_deadline = clock::now() + std::chrono::seconds(30);
    const clock::time_point run_deadline = signal_deadline;
    clock::time_point drain_deadline = clock::time_point::max();
};

// The names in the directory dirfd.
std::vector<std::string> entries(int dirfd) {
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr)
        throw std::runtime_error("harness: cannot list /tmp");
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

// The bytes of the file `name` in the directory dirfd, not followed if a
// link, or none.
std::optional<std::string> read_at(int dirfd, const std::string &name) {
    const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

// Whether the prepared name is as the harness made it.
bool as_prepared(const invocation &inv, int dirfd, const std::string &name) {
    if (inv.tmp_prepare == tmp_preparation::file)
        return read_at(dirfd, name) == "keep";
    char target[4096];
    const ssize_t n = readlinkat(dirfd, name.c_str(), target, sizeof target);
    return n >= 0 && std::string(target, static_cast<std::size_t>(n)) == inv.link_target;
}

std::string joined(const std::vector<std::string> &names, const char *between = ", ") {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : between) + name;
    return text;
}

// The process id that process pid has in its own PID namespace, as it
// names its temporary file: the last of the ids that /proc shows for it.
int own_pid(pid_t pid) {
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    int own = pid;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("NSpid:")) {
            std::istringstream ids(line.substr(std::strlen("NSpid:")));
            for (int id; ids >> id;)
                own = id;
        }
    return own;
}

// What the run of pid left in its /tmp, the directory dirfd, against what
// inv expects: the run's own names (its temporary name, or the names beside
// a prepared one); in a /tmp of its own (own_tmp) every name but those that
// lead to the directories bound into it (keep). Each of the run's names is
// removed, what the expected one held kept in r.
void check_tmp(const invocation &inv, pid_t pid, int dirfd, bool own_tmp, const std::vector<std::string> &keep,
               run_result &r) {
    const std::string name = tmp_name(own_pid(pid)).substr(std::strlen("/tmp/"));
    const bool prepared = inv.tmp_prepare != tmp_preparation::none;
    const auto leads_to_kept = [&keep](const std::string &entry) {
        return std::any_of(keep.begin(), keep.end(), [&entry](const std::string &dir) {
            return dir == "/tmp/" + entry || dir.starts_with("/tmp/" + entry + "/");
        });
    };
    std::vector<std::string> runs, others;
    for (const std::string &entry : entries(dirfd))
        if ((entry == name && !prepared) || entry.starts_with(name + "_"))
            runs.push_back(entry);
        else if (own_tmp && entry != name && !leads_to_kept(entry))
            others.push_back(entry);
    const std::string command = "tallivo " + joined(inv.args, " ");
    if (prepared) {
        if (!as_prepared(inv, dirfd, name))
            ADD_FAILURE() << command << ": the prepared /tmp/" << name << " was changed";
        unlinkat(dirfd, name.c_str(), 0);
    }
    if (runs.size() != (inv.tmp_left ? 1U : 0U))
        ADD_FAILURE() << command << ": left in /tmp: [" << joined(runs) << "], expected "
                      << (inv.tmp_left ? "its temporary file" : "nothing");
    else if (inv.tmp_left)
        r.tmp = read_at(dirfd, runs.front());
    for (const std::string &entry : runs)
        unlinkat(dirfd, entry.c_str(), 0);
    if (!others.empty())
        ADD_FAILURE() << command << ": left in its own /tmp: " << joined(others);
}

}  // namespace

run_result sandbox::run(const invocation &inv) const {
    int in[2], out[2], err[2];
    // Close-on-exec: runs started from other threads at the same time must
    // not inherit these, or a run would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("harness: pipe failed");
    std::vector<std::string> argstore = {TALLIVO_BIN};
    argstore.insert(argstore.end(), inv.args.begin(), inv.args.end());
    std::vector<char *> argv;
    for (auto &a : argstore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string pathvar = "PATH=" + inv.path;
    char lcall[] = "LC_ALL=C";
    std::vector<std::string> more = inv.environment;
    std::vector<char *> envp = {pathvar.data(), lcall};
    for (std::string &v : more)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    // A tool that ends before reading all its input must not kill the harness.
    std::signal(SIGPIPE, SIG_IGN);
    // Gone before the tool starts, so that its very first write finds no reader.
    if (inv.stdout_unread)
        close(out[0]);
    const std::vector<std::string> keep =
        inv.tmp_tmpfs_size != nullptr ? dirs_under_tmp(root, inv.path) : std::vector<std::string>{};
    const std::size_t err_filling = inv.while_stderr_blocked ? fill_pipe(err[1]) : 0;
    // The channel on which a run with a /tmp of its own sends it.
    int tmp_channel[2] = {-1, -1};
    if (inv.tmp_tmpfs_size != nullptr && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, tmp_channel) != 0)
        throw std::runtime_error("harness: socketpair failed");
    const pid_t pid = fork_with_free_tmp_name();
    if (pid == 0)
        start_tool(inv, root, keep, tmp_channel[1], in, out, err, argv.data(), envp.data());
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (tmp_channel[1] >= 0)
        close(tmp_channel[1]);

    run_result r{"", "", 0, pid, 0, std::nullopt};
    pump(inv, pid, in[1], out[0], err[0], r).run();
    r.err.erase(0, err_filling);
    // Before the tool is reaped: until then its id, the session's, cannot
    // be taken by a process of another test that starts a session of its
    // own, nor its temporary name by another run.
    const std::vector<std::string> left = kill_session_members(pid, inv.grace);
    if (!left.empty())
        ADD_FAILURE() << "tallivo " << joined(inv.args, " ") << ": a process of the run outlived it: " << joined(left);
    const int tmp_dir = inv.tmp_tmpfs_size != nullptr ? received_tmp(tmp_channel[0])
                                                      : open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp_dir >= 0) {
        check_tmp(inv, pid, tmp_dir, inv.tmp_tmpfs_size != nullptr, keep, r);
        close(tmp_dir);
    }
    if (tmp_channel[0] >= 0)
        close(tmp_channel[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.maxrss = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
