// The chaos tests: runs whose one outcome is known, made under the pauses
// and pieces of chaos_timing (preloaded into the tool and its utilities),
// each trial with a seed of its own that fixes the pauses, the moments and
// the order in which the test acts. Three families: the verdict rows; runs at
// once whose outputs share names; and a signal at a random moment of a run
// on a terminal. Each test tries trials for a time, then ends, or stops at the
// first that fails, whose seed and case it prints with the command that runs
// that trial again.
//
// TALLIVO_CHAOS_SECONDS  how long each test tries (default 3)
// TALLIVO_CHAOS_JOBS     trials at once in each test (default 1)
// TALLIVO_CHAOS_SEED     the first seed (default: a fresh one)
// TALLIVO_CHAOS_CASE     only this case; with a seed, that one trial,
//                        TALLIVO_CHAOS_ROUNDS times (default 1)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "../expected.h"
#include "../fault_rows.h"
#include "../harness.h"
#include "../verdict_rows.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first seed of every test of this process: given, or fresh and told.
std::uint64_t first_seed() {
    static const std::uint64_t seed = [] {
        const std::string given = setting("TALLIVO_CHAOS_SEED");
        const std::uint64_t seed = !given.empty() ? static_cast<std::uint64_t>(std::stoull(given))
                                                  : std::random_device{}() * 0x100000000ULL + std::random_device{}();
        std::cout << "chaos: first seed " << seed << " (TALLIVO_CHAOS_SEED)" << std::endl;
        return seed;
    }();
    return seed;
}

// The environment that preloads chaos_timing with a trial's seed: between
// 1 in 16 and 1 in 2 calls pause, for up to 0.2 to 8 ms. The library is
// copied once for the whole process, to a directory without a blank.
std::vector<std::string> chaos_environment(std::uint64_t seed) {
    static const sandbox home;
    static const std::vector<std::string> preload = preloading(home, CHAOS_TIMING);
    const unsigned rates[] = {16, 32, 64, 128}, maxima[] = {200, 1000, 3000, 8000};
    std::vector<std::string> env = preload;
    env.push_back("TALLIVO_CHAOS=" + std::to_string(seed) + " " + std::to_string(rates[mix(seed ^ 1) % 4]) + " " +
                  std::to_string(maxima[mix(seed ^ 2) % 4]));
    return env;
}

// Trials of `cases` with fresh seeds, on TALLIVO_CHAOS_JOBS threads, until
// TALLIVO_CHAOS_SECONDS have passed or a trial fails; trial i takes the
// case its seed picks. Every failure names the seed and the case, and how to
// run that trial again.
void campaign(const std::vector<std::string> &cases,
              const std::function<void(const std::string &, std::uint64_t)> &trial) {
    const std::string only = setting("TALLIVO_CHAOS_CASE");
    std::vector<std::string> chosen;
    for (const std::string &c : cases)
        if (only.empty() || c == only)
            chosen.push_back(c);
    if (chosen.empty())
        GTEST_SKIP() << "no case " << only << " here";
    const std::string again = shell_word(std::filesystem::read_symlink("/proc/self/exe").string()) +
                              " --gtest_filter=Chaos." +
                              testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto run_one = [&](const std::string &c, std::uint64_t seed) {
        SCOPED_TRACE("chaos seed " + std::to_string(seed) + ", case \"" + c + "\"; again: TALLIVO_CHAOS_SEED=" +
                     std::to_string(seed) + " TALLIVO_CHAOS_CASE=" + shell_word(c) + " " + again);
        trial(c, seed);
    };
    if (!only.empty() && !setting("TALLIVO_CHAOS_SEED").empty()) {
        const std::string rounds = setting("TALLIVO_CHAOS_ROUNDS");
        for (int i = 0; i < (rounds.empty() ? 1 : std::stoi(rounds)) && !testing::Test::HasFailure(); ++i)
            run_one(chosen.front(), first_seed());
        return;
    }
    const std::string seconds = setting("TALLIVO_CHAOS_SECONDS"), jobs = setting("TALLIVO_CHAOS_JOBS");
    const auto begin = clock_type::now();
    const auto end = begin + std::chrono::milliseconds(static_cast<long>(
                                             1000 * (seconds.empty() ? 3.0 : std::stod(seconds))));
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        while (!failed && clock_type::now() < end) {
            const std::uint64_t i = next++;
            const std::uint64_t seed = mix(first_seed() + i);
            const auto started = clock_type::now();
            run_one(chosen[seed % chosen.size()], seed);
            if (testing::Test::HasFailure() && !failed.exchange(true))
                std::cout << "chaos: trial " << i + 1 << " failed, begun "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(started - begin).count()
                          << " ms in" << std::endl;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < (jobs.empty() ? 1 : std::max(1, std::stoi(jobs))); ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    std::cout << "chaos: " << next << " trials of " << chosen.size() << " cases in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - begin).count() << " ms"
              << std::endl;
}

// What a run leaves, the input file aside: the name and bytes of each file.
std::map<std::string, std::string> outputs(const sandbox &box, const std::string &input) {
    std::map<std::string, std::string> files;
    for (const std::string &name : box.files())
        if (name != input)
            files[name] = box.read(name);
    return files;
}

// What a lone run of the tool leaves and says, without chaos, kept for the
// trials that follow.
struct lone_outcome {
    run_result result;
    std::map<std::string, std::string> files;
};

const lone_outcome &lone(const std::string &input, const std::vector<std::string> &args, const std::string &answers) {
    static std::mutex guard;
    static std::map<std::string, lone_outcome> known;
    std::string key = input + '\0' + answers;
    for (const std::string &a : args)
        key += '\0' + a;
    const std::lock_guard<std::mutex> hold(guard);
    const auto found = known.find(key);
    if (found != known.end())
        return found->second;
    sandbox box;
    box.write("in.txt", input);
    const run_result r = box.run(invocation{args, answers});
    return known[key] = {r, outputs(box, "in.txt")};
}

// Three columns of different widths: each gives a report and histogram
// files of lengths of their own, so that a file of two runs shows.
const std::string &three_columns() {
    static const std::string text = [] {
        std::string t;
        for (int i = 1; i <= 300; ++i)
            t += std::to_string(i % 9 + 1) + " " + std::to_string(100 + (i * 37) % 900) + "." +
                 std::to_string(i % 10) + " " + std::to_string(10000 + (i * 7919) % 90000) + "\n";
        return t;
    }();
    return text;
}

struct at_once {
    const char *name;
    std::vector<std::pair<std::vector<std::string>, std::string>> runs;  // args, answers
};

const std::vector<at_once> &at_once_cases() {
    static const std::vector<at_once> cases = {
        {"two noninter runs, columns 1 and 2", {{{"1", "in.txt", "noninter"}, ""}, {{"2", "in.txt", "noninter"}, ""}}},
        {"two noninter runs, columns 3 and 2", {{{"3", "in.txt", "noninter"}, ""}, {{"2", "in.txt", "noninter"}, ""}}},
        {"three noninter runs, columns 1, 2 and 3",
         {{{"1", "in.txt", "noninter"}, ""}, {{"2", "in.txt", "noninter"}, ""}, {{"3", "in.txt", "noninter"}, ""}}},
        {"two noninter runs on column 2", {{{"2", "in.txt", "noninter"}, ""}, {{"2", "in.txt", "noninter"}, ""}}},
        {"two interactive runs on column 2, steps 0.5 and 50",
         {{{"2", "in.txt"}, "y\n0.5\n"}, {{"2", "in.txt"}, "y\n50\n"}}},
        {"three interactive runs on column 3, steps 10, 100 and 1000",
         {{{"3", "in.txt"}, "y 10\n"}, {{"3", "in.txt"}, "y 100\n"}, {{"3", "in.txt"}, "y 1000\n"}}},
        {"two interactive runs, columns 1 and 3, step 1", {{{"1", "in.txt"}, "y 1\n"}, {{"3", "in.txt"}, "y 1\n"}}},
    };
    return cases;
}

// Runs at once on one input: each ends as it ends alone, and what is left
// is what one of them leaves alone, every file of it.
void runs_at_once(const at_once &c, std::uint64_t seed) {
    const std::string &input = three_columns();
    std::vector<const lone_outcome *> alone;
    for (const auto &[args, answers] : c.runs)
        alone.push_back(&lone(input, args, answers));
    sandbox box;
    box.write("in.txt", input);
    std::vector<run_result> got(c.runs.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < c.runs.size(); ++i)
        runs.emplace_back([&, i] {
            invocation inv{c.runs[i].first, c.runs[i].second};
            inv.environment = chaos_environment(mix(seed + i));
            std::this_thread::sleep_for(std::chrono::microseconds(mix(seed ^ (i << 8)) % 3000));
            got[i] = box.run(inv);
        });
    for (std::thread &t : runs)
        t.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1) + ": tallivo " + c.runs[i].first[0] + " in.txt");
        EXPECT_EQ(got[i].status, alone[i]->result.status);
        EXPECT_EQ(got[i].out, alone[i]->result.out);
        EXPECT_EQ(got[i].err, alone[i]->result.err);
    }
    const std::map<std::string, std::string> left = outputs(box, "in.txt");
    const bool one_runs = std::any_of(alone.begin(), alone.end(), [&](const lone_outcome *a) { return a->files == left; });
    if (!one_runs) {
        std::string shown;
        for (const auto &[name, bytes] : left) {
            std::string whose;
            for (std::size_t i = 0; i < alone.size(); ++i) {
                const auto f = alone[i]->files.find(name);
                if (f != alone[i]->files.end() && f->second == bytes)
                    whose += (whose.empty() ? "run " : ", run ") + std::to_string(i + 1) + "'s";
            }
            shown += "\n" + name + " (" + std::to_string(bytes.size()) + " bytes): " +
                     (whose.empty() ? "no run's, ending \"" + bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 40)) + "\""
                                    : whose);
        }
        ADD_FAILURE() << "the files left are not those of one run alone:" << shown;
    }
}

// ---------------------------------------------------------------------------
// A signal at a random moment of a run on a terminal.

// Where there is no parent-death signal the utilities start with
// posix_spawn, whose child in the C library lets the stops in before its
// PATH search: a stop there still stops that child before its exec, and the
// job hangs as the tool waits for the start. Until that is mended, the
// trials of such a build leave the stop cases out, but for one named by
// TALLIVO_CHAOS_CASE.
#if defined(TALLIVO_PR_SET_PDEATHSIG) || defined(TALLIVO_PROC_PDEATHSIG_CTL)
constexpr bool stop_cases_kept_out = false;
#else
constexpr bool stop_cases_kept_out = true;
#endif

struct on_terminal {
    const char *name;
    int sig;
    bool typed;     // typed on the terminal (Ctrl-Z, Ctrl-C), or sent with kill
    bool to_group;  // to the job's process group, or to the tool alone
    bool missing_dirs;  // 1,000 directories that do not exist lead PATH
};

const std::vector<on_terminal> &terminal_cases() {
    static const std::vector<on_terminal> cases = [] {
        std::vector<on_terminal> all;
        const on_terminal kinds[] = {
            {"Ctrl-Z, then fg", SIGTSTP, true, true, false},
            {"Ctrl-C", SIGINT, true, true, false},
            {"SIGTERM to the job", SIGTERM, false, true, false},
            {"SIGTERM to the tool", SIGTERM, false, false, false},
            {"SIGHUP to the job", SIGHUP, false, true, false},
            {"SIGKILL to the job", SIGKILL, false, true, false},
            {"SIGKILL to the tool", SIGKILL, false, false, false},
        };
        static std::deque<std::string> names;
        for (const bool missing : {false, true})
            for (on_terminal k : kinds) {
                names.push_back(std::string(k.name) + (missing ? ", 1,000 missing directories first on PATH"
                                                               : ", Debian's PATH"));
                k.name = names.back().c_str();
                k.missing_dirs = missing;
                all.push_back(k);
            }
        return all;
    }();
    return cases;
}

// Debian's PATH for a user, or the same behind 1,000 directories that do
// not exist, which every start of a utility searches first.
std::string terminal_path(bool missing_dirs) {
    std::string path = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
    if (!missing_dirs)
        return path;
    std::string missing;
    for (int i = 0; i < 1000; ++i)
        missing += "/nonexistent/chaos" + std::to_string(i) + ":";
    return missing + path;
}

// The job, started in a process group of its own in the foreground of the
// terminal, with a pid whose temporary name is free: a failed run leaves
// its temporary file, and pids come round again, so an old run's file may
// lie at the name; the tool would then take another, and what the test
// finds at the name would not be the run's. Such a child says so and ends
// before it starts the tool, and another is forked. System calls only.
pid_t start_job(char *const argv[], char *const envp[]) {
    for (;;) {
        int said[2];
        if (pipe2(said, O_CLOEXEC) != 0)
            _exit(126);
        const pid_t job = fork();
        if (job < 0)
            _exit(126);
        if (job == 0) {
            char tmp[64] = "/tmp/tallivo_tmp_";
            *std::to_chars(tmp + std::strlen(tmp), tmp + sizeof tmp - 1, getpid()).ptr = '\0';
            struct stat st;
            if (lstat(tmp, &st) == 0)
                _exit(write(said[1], "t", 1) == 1 ? 0 : 1);
            setpgid(0, 0);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            execve(argv[0], argv, envp);
            _exit(127);
        }
        close(said[1]);
        char taken;
        ssize_t n;
        while ((n = read(said[0], &taken, 1)) < 0 && errno == EINTR) {
        }
        close(said[0]);
        if (n <= 0)
            return job;
        waitpid(job, nullptr, 0);
    }
}

// The stand-in for a job-control shell: session leader with the terminal
// as its controlling terminal, the run a job of its own in the foreground.
// It reports the job's pid on `report`, then "s" each time the job stops,
// after `fg` (the terminal given back, SIGCONT) a pause later; then "e"
// and the job's status, and reaps the job only once `go` says so, so that
// until then no other process can take its pid, nor its temporary name.
// System calls only after the fork.
[[noreturn]] void job_shell(const char *slave, const char *dir, char *const argv[], char *const envp[], int report,
                            int go, long fg_pause_us) {
    if (setsid() < 0)
        _exit(126);
    const int tty = open(slave, O_RDWR);
    termios mode;
    if (tty < 0 || tcgetattr(tty, &mode) != 0)
        _exit(126);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Ctrl-C and Ctrl-Z would otherwise throw away what the run wrote and
    // the test has not read yet
    mode.c_lflag |= NOFLSH;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(tty, TCSANOW, &mode) != 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
        chdir(dir) != 0)
        _exit(126);
    signal(SIGTTOU, SIG_IGN);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const pid_t job = start_job(argv, envp);
    setpgid(job, job);
    tcsetpgrp(0, job);
    if (write(report, &job, sizeof job) != sizeof job)
        _exit(126);
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(job), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            _exit(126);
        }
        if (info.si_code != CLD_STOPPED) {
            const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            char ok;
            if (write(report, "e", 1) != 1 || write(report, &code, sizeof code) != sizeof code ||
                read(go, &ok, 1) < 0)
                _exit(126);
            waitpid(job, nullptr, 0);
            _exit(0);
        }
        waitid(P_PID, static_cast<id_t>(job), &info, WSTOPPED | WNOHANG);
        const timespec pause = {0, fg_pause_us * 1000};
        nanosleep(&pause, nullptr);
        tcsetpgrp(0, job);
        kill(-job, SIGCONT);
        if (write(report, "s", 1) != 1)
            _exit(126);
    }
}

// The processes of session sid but its leader, once those that were
// already ending have had 2 s to go: each is killed, and told by its pid
// and name.
std::string left_in_session(int sid) {
    const auto deadline = clock_type::now() + std::chrono::seconds(2);
    std::vector<int> left;
    for (;;) {
        left = session_processes(sid);
        left.erase(std::remove(left.begin(), left.end(), sid), left.end());
        if (left.empty() || clock_type::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string told;
    for (const int pid : left) {
        std::string name = slurp("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        kill(pid, SIGKILL);
        told += " " + std::to_string(pid) + " " + name;
    }
    return told;
}

// What /proc tells of the processes of session sid: pid, state, name.
std::string session_states(int sid) {
    std::string shown;
    for (const int pid : session_processes(sid)) {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        const std::size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        shown += " " + std::to_string(pid) + " " + stat.substr(open, close - open + 1) + " " +
                 stat.substr(close + 2, 1) + ";";
    }
    return shown;
}

bool is_prefix(const std::string &part, const std::string &whole) { return whole.compare(0, part.size(), part) == 0; }

// The temporary file of the run of pid, which found its name free, if it
// is left in /tmp: removed.
std::vector<std::string> take_tmp_file(int pid) {
    const std::string name = tmp_name(pid);
    if (unlink(name.c_str()) != 0)
        return {};
    return {name};
}

// A run of 30 values on a terminal, the signal typed or sent at a random
// moment of its first 25 ms: it ends as it ends alone, or, unless it was a
// stop, by the signal, with what it had written so far; never hangs, and
// leaves nothing running.
void signal_on_terminal(const on_terminal &c, std::uint64_t seed) {
    const std::string input = numbers(1, 30);
    const std::vector<std::string> args = {"1", "in.txt", "noninter"};
    const lone_outcome &alone = lone(input, args, "");
    sandbox box;
    box.write("in.txt", input);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    int report[2], go[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    std::string bin = TALLIVO_BIN;
    std::vector<std::string> words = args;
    std::vector<char *> argv = {bin.data()};
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=" + terminal_path(c.missing_dirs), "LC_ALL=C"};
    for (const std::string &e : chaos_environment(seed))
        env.push_back(e);
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const long moment_us = static_cast<long>(mix(seed ^ 3) % 25000);
    const long fg_pause_us = static_cast<long>(mix(seed ^ 4) % 2000);
    const pid_t sh = fork();
    ASSERT_GE(sh, 0);
    if (sh == 0)
        job_shell(slave.c_str(), box.dir().c_str(), argv.data(), envp.data(), report[1], go[0], fg_pause_us);
    close(report[1]);
    close(go[0]);
    pid_t job = 0;
    ASSERT_EQ(read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    const auto started = clock_type::now();

    std::string shown;  // what the terminal shows
    const auto take_output = [&] {
        char buf[4096];
        for (pollfd p = {master, POLLIN, 0}; poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
    };
    std::this_thread::sleep_until(started + std::chrono::microseconds(moment_us));
    if (c.typed) {
        const char key = c.sig == SIGTSTP ? '\x1a' : '\x03';
        EXPECT_EQ(write(master, &key, 1), 1);
    } else {
        kill(c.to_group ? -job : job, c.sig);
    }
    // A hang is a run that neither stops nor ends: far longer than any run
    // of 30 values takes, however loaded the machine.
    const auto deadline = clock_type::now() + std::chrono::seconds(20);
    std::optional<int> status;
    int stops = 0;
    while (!status && clock_type::now() < deadline) {
        take_output();
        pollfd p = {report[0], POLLIN, 0};
        if (poll(&p, 1, 10) != 1)
            continue;
        char what;
        if (read(report[0], &what, 1) != 1)
            break;
        int code;
        if (what == 's')
            ++stops;
        else if (read(report[0], &code, sizeof code) == sizeof code)
            status = code;
    }
    // The job is not reaped yet: its pid, and so its temporary name, are
    // still its own.
    const std::vector<std::string> tmp_left = take_tmp_file(job);
    if (!status) {
        ADD_FAILURE() << "the run hung: " << stops << " stops seen, 20 s after the signal it has neither stopped "
                      << "nor ended; its session:" << session_states(sh);
        kill_session(sh);
    } else {
        EXPECT_EQ(left_in_session(sh), "") << "a process of the run outlived it";
    }
    // a byte, not the end of the pipe: the shells of other trials at once
    // hold copies of its end, forked with them
    if (write(go[1], "g", 1) != 1)
        ADD_FAILURE() << "the shell is gone";
    close(go[1]);
    waitpid(sh, nullptr, 0);
    close(report[0]);
    take_output();
    close(master);
    if (!status)
        return;

    const std::map<std::string, std::string> left = outputs(box, "in.txt");
    if (*status == 0 || c.sig == SIGTSTP) {
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(shown, alone.result.out);
        EXPECT_EQ(left, alone.files);
        EXPECT_EQ(tmp_left, std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(*status, 128 + c.sig);
    EXPECT_TRUE(is_prefix(shown, alone.result.out)) << shown;
    for (const auto &[name, bytes] : left) {
        const auto f = alone.files.find(name);
        EXPECT_TRUE(f != alone.files.end() && is_prefix(bytes, f->second))
            << name << " is not a file of the run alone, nor the start of one: " << bytes;
    }
    if (c.sig != SIGKILL) {
        EXPECT_EQ(tmp_left, std::vector<std::string>{});
    }
}

template <class Case>
std::vector<std::string> names_of(const std::vector<Case> &cases) {
    std::vector<std::string> names;
    for (const Case &c : cases)
        names.emplace_back(c.name);
    return names;
}

template <class Case>
const Case &named(const std::vector<Case> &cases, const std::string &name) {
    return *std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.name == name; });
}

}  // namespace

TEST(Chaos, VerdictRows) {
    static const std::vector<row> rows = verdict_rows();
    campaign(names_of(rows), [](const std::string &name, std::uint64_t seed) {
        check_row(named(rows, name), chaos_environment(seed));
    });
}

TEST(Chaos, RunsAtOnceOnOneName) {
    campaign(names_of(at_once_cases()), [](const std::string &name, std::uint64_t seed) {
        runs_at_once(named(at_once_cases(), name), seed);
    });
}

TEST(Chaos, SignalsOnATerminal) {
    std::vector<std::string> names;
    for (const on_terminal &c : terminal_cases())
        if (!stop_cases_kept_out || c.sig != SIGTSTP || !setting("TALLIVO_CHAOS_CASE").empty())
            names.emplace_back(c.name);
    campaign(names, [](const std::string &name, std::uint64_t seed) {
        signal_on_terminal(named(terminal_cases(), name), seed);
    });
}
