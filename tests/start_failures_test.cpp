// Starts that cannot be set up: a preloaded library (fail_call.cpp) makes
// one call of the setup of a utility's start fail, each in turn, in the
// order the run makes them. Each start that fails says which utility could
// not be started, ends the run with -1 and leaves nothing running, and no
// later call may undo the failure: the utility never runs on the tool's own
// standard input and output, nor with settings half made. The library also
// keeps any kill of a pid below 1 from being sent and notes it; the note must
// name the failed call alone. A call that only one way of starting makes (vfork
// and exec, where the system has a death signal; posix_spawn elsewhere) is a
// row in both builds, skipped where it is not made.
#include <gtest/gtest.h>

#include <cerrno>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "fault_rows.h"

namespace {

enum class made_in { both, vfork_build, spawn_build };

#if defined(TALLIVO_PR_SET_PDEATHSIG) || defined(TALLIVO_PROC_PDEATHSIG_CTL)
constexpr made_in this_build = made_in::vfork_build;
#else
constexpr made_in this_build = made_in::spawn_build;
#endif

// One call of the setup of a start: whose start, what it sets up, the
// function and the errno it fails with, and where it is made.
struct setup_call {
    std::string utility;  // "" for a call before any start, which no row fails
    std::string what;
    const char *function;
    int err;
    made_in where;
};

// open_pipe: the pipe, then each end made close-on-exec, so that no utility
// holds an end that is not its own (an awk that held the end cat writes
// would never see its input end).
void add_pipe(std::vector<setup_call> &calls, const std::string &utility, const std::string &which, made_in where) {
    calls.push_back({utility, which, "pipe", EMFILE, where});
    calls.push_back({utility, which + "'s read end made close-on-exec", "fcntl", EBADF, where});
    calls.push_back({utility, which + "'s write end made close-on-exec", "fcntl", EBADF, where});
}

// spawn_utility, in the build that makes each call: the pipe on which the
// child reports a failed exec, vfork, the death signal and the dup2s in the
// child; or posix_spawn's file actions and attributes, and the spawn.
void add_start(std::vector<setup_call> &calls, const std::string &u, bool input) {
    constexpr made_in fork_exec = made_in::vfork_build, spawn = made_in::spawn_build;
    add_pipe(calls, u, "its report pipe", fork_exec);
    calls.push_back({u, "its start", "vfork", EAGAIN, fork_exec});
    calls.push_back({u, "its death signal", "prctl", EPERM, fork_exec});
    if (input)
        calls.push_back({u, "its standard input, in the child", "dup2", EBADF, fork_exec});
    calls.push_back({u, "its standard output, in the child", "dup2", EBADF, fork_exec});
    calls.push_back({u, "its file actions", "posix_spawn_file_actions_init", ENOMEM, spawn});
    calls.push_back({u, "its attributes", "posix_spawnattr_init", ENOMEM, spawn});
    if (input)
        calls.push_back({u, "its standard input", "posix_spawn_file_actions_adddup2", ENOMEM, spawn});
    calls.push_back({u, "its standard output", "posix_spawn_file_actions_adddup2", ENOMEM, spawn});
    calls.push_back({u, "its signals' defaults", "posix_spawnattr_setsigdefault", EINVAL, spawn});
    calls.push_back({u, "its signal mask", "posix_spawnattr_setsigmask", EINVAL, spawn});
    calls.push_back({u, "its attributes' flags", "posix_spawnattr_setflags", EINVAL, spawn});
    calls.push_back({u, "its spawn", "posix_spawnp", EAGAIN, spawn});
}

// The run's calls in order: the check of descriptors 0 to 2, dirname's pipe
// and start, basename's, then the pipes of cat and awk, awk's start (it reads
// cat's pipe) and cat's.
std::vector<setup_call> start_calls() {
    std::vector<setup_call> calls;
    for (int fd = 0; fd <= 2; ++fd)
        calls.push_back({"", "", "fcntl", 0, made_in::both});
    for (const char *u : {"dirname", "basename"}) {
        add_pipe(calls, u, "its pipe", made_in::both);
        add_start(calls, u, false);
    }
    add_pipe(calls, "cat", "its pipe", made_in::both);
    add_pipe(calls, "awk", "its pipe", made_in::both);
    add_start(calls, "awk", true);
    add_start(calls, "cat", false);
    return calls;
}

const std::vector<std::string> with_note = {"calls", "libfail_call.so", "ten.txt"};

// The environment that has the n-th call of function fail with err.
std::function<void(const sandbox &, invocation &)> failing(std::string function, long n, int err) {
    return [function, n, err](const sandbox &box, invocation &inv) {
        inv.environment = preloading(box, FAIL_CALL_SHIM);
        inv.environment.push_back("FAIL_CALL=" + function);
        inv.environment.push_back("FAIL_CALL_AT=" + std::to_string(n));
        inv.environment.push_back("FAIL_CALL_ERRNO=" + std::to_string(err));
        inv.environment.push_back("FAIL_CALL_NOTE=" + box.path("calls"));
    };
}

std::vector<row> start_failure_rows() {
    static std::list<std::string> names;  // a row's name outlives the rows GoogleTest copies
    const std::map<std::string, std::string> operand = {
        {"dirname", "ten.txt"}, {"basename", "ten.txt"}, {"cat", "ten.txt"}, {"awk", "{print $1}"}};
    std::vector<row> rows = {
        // standard error closed and no /dev/null to hold its place (a chroot
        // without one): any file the run opened would take descriptor 2 and
        // get the messages, so the run ends at once without a word
        {.name = "standard error closed and /dev/null cannot be opened",
         .args = {"1", "ten.txt"},
         .file = numbers(1, 10),
         .stderr_closed = true,
         .setup = failing("open", 1, ENOENT),
         .status = 255,
         .files = with_note,
         .holding = {{"calls", "open 1\n"}},
         .tmp_left = false},
    };
    std::map<std::string, long> made;
    for (const setup_call &c : start_calls()) {
        const bool here = c.where == made_in::both || c.where == this_build;
        const long n = here ? ++made[c.function] : 0;
        if (c.utility.empty())
            continue;
        const bool extracting = c.utility == "cat" || c.utility == "awk";
        row r{.name = names.emplace_back(c.utility + ": " + c.function + " for " + c.what + " fails").c_str(),
              .args = {"1", "ten.txt"},
              .file = numbers(1, 10),
              .setup = failing(c.function, n, c.err),
              .status = 255,
              .err = "ERROR, popen(" + c.utility + " " + operand.at(c.utility) + ") failed.\n",
              .files = with_note,
              .holding = {{"calls", c.function + (" " + std::to_string(n)) + "\n"}},
              .tmp_left = extracting};
        if (extracting)
            r.tmp_holds = "";
        if (!here)
            r.skip = this_build == made_in::vfork_build
                         ? "this build starts the utilities with vfork and exec, without posix_spawn"
                         : "this build starts the utilities with posix_spawn: no report pipe, vfork, death signal "
                           "or dup2 in a child of its own";
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(StartFailures, FaultMatrixRow, testing::ValuesIn(start_failure_rows()), test_name);
