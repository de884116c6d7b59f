// Black-box harness: runs the built tallivo in a directory of its own with a
// fixed environment, feeds its standard input and collects both output
// streams, the exit status and the process id (which names its temporary file),
// and fails the test whose run leaves anything behind: a process of its
// session, or a file of its own in /tmp that the test does not expect.
// TALLIVO_TEST_UTILS, when set, names a directory of the cat, awk, dirname
// and basename to run the tool with; it comes first on every run's PATH.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

// PATH of a run: the utilities under test, then the system's.
std::string run_path();

// `text` quoted for a shell script as one word.
std::string shell_word(const std::string &text);

// Where a stand-in finds the utility it wraps: the first `name` on run_path(),
// as a shell word (the build tree may lie under a path with a blank).
std::string real_utility(const std::string &name);

// What the harness makes at a run's temporary name before the tool starts.
enum class tmp_preparation { none, file, link };

// A signal sent to a running tool once a condition holds: its standard
// output holds the text `when_out`, or the file `when_file` exists. While
// one is due, standard input stays open after the input.
struct interruption {
    int sig = 0;            // 0: none
    bool to_group = false;  // to the run's whole process group, as Ctrl-C sends it
    std::string when_out;
    std::string when_file;
};

struct invocation {
    std::vector<std::string> args;
    std::string input;              // standard input, then end of file
    std::string path = run_path();  // PATH of the run
    std::vector<std::string> environment;  // NAME=VALUE, the run's beside PATH and LC_ALL
    std::string stdout_file;        // when set, standard output goes to this file
    bool stdin_closed = false;      // run with descriptor 0 closed
    bool stdout_closed = false;     // run with descriptor 1 closed
    bool stderr_closed = false;     // run with descriptor 2 closed
    // Made at the run's temporary name just before the tool starts (the
    // harness forks, prepares the name for the child's pid, then execs):
    // file, a regular file holding "keep"; link, a symlink to link_target.
    tmp_preparation tmp_prepare = tmp_preparation::none;
    std::string link_target;
    bool stdout_unread = false;  // the reader of standard output is gone before the run starts
    long fsize_limit = 0;        // RLIMIT_FSIZE of the run in bytes; 0: none
    long nofile_limit = 0;       // RLIMIT_NOFILE of the run; 0: as the harness has it
    // When set, the run has a mount namespace of its own in which /tmp is a
    // fresh tmpfs of this size and options ("64k"; "64k,mode=555" for one
    // that root may not write without its override); the sandbox, the tool
    // and the directories on the run's PATH stay at their paths, bound from
    // the old /tmp where they lie there. A run whose namespace cannot be
    // made ends with status 123. Root only.
    const char *tmp_tmpfs_size = nullptr;
    std::vector<int> ignored_signals;  // ignored from the start, as for nohup or a background job
    int blocked_signal = 0;            // blocked from the start, as by a supervisor
    // Run as root without the capabilities that let root read any file, so
    // that file modes hold for it as for any user. Ignored unless root.
    bool without_read_override = false;
    interruption interrupt;
    // How long what the run started may take to go once the tool has ended,
    // before it counts as left running.
    std::chrono::milliseconds grace = std::chrono::seconds(2);
    // The run is to leave its temporary file in /tmp, as a failed run does on
    // purpose (beside the prepared name, when there is one).
    bool tmp_left = false;
    // When set, standard error is a pipe that the harness fills before the
    // tool starts and leaves unread until the tool waits in a write to it (as
    // /proc/PID/syscall shows; Linux); this is then called with the tool's
    // pid, and standard error is read on. The filling is not in err.
    std::function<void(int)> while_stderr_blocked;
};

struct run_result {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal
    int pid;
    long maxrss;  // peak resident memory in KiB (the tool's, or a larger child's)
    // What the temporary file the run left held (tmp_left; the harness then
    // removes it).
    std::optional<std::string> tmp;
};

// Whether runs can drop the capabilities above (Linux).
bool can_drop_read_override();

// A fresh directory under /tmp, removed with everything in it at the end.
class sandbox {
public:
    sandbox();
    ~sandbox();
    sandbox(const sandbox &) = delete;
    sandbox &operator=(const sandbox &) = delete;

    const std::string &dir() const { return root; }
    std::string path(const std::string &name) const { return root + "/" + name; }
    // Writes a file (creating its directories); mode applies to the file.
    void write(const std::string &name, const std::string &content, unsigned mode = 0644) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // Names of all files below the sandbox, sorted, relative to it.
    std::vector<std::string> files() const;
    // Runs tallivo with the sandbox as working directory. A run that has not
    // ended 30 s after it started hangs: it is killed with its process group,
    // and its status (128 + SIGKILL) shows it. The calling test fails when a
    // process of the run's session is left once the tool has ended (it is
    // then killed), and when the run's /tmp holds a file of the run's that
    // the invocation does not expect: in the common /tmp a name of the run's
    // temporary file, in a /tmp of the run's own anything (see tmp_left).
    // Every such file is removed, and a prepared name must be as it was made.
    run_result run(const invocation &inv) const;

private:
    std::string root;
};

// The temporary file name of a run with process id pid.
std::string tmp_name(int pid);

// Writes a stand-in utility (a shell script) named name into dir/bin.
void fake_utility(const sandbox &box, const std::string &name, const std::string &script);

// A PATH that finds the stand-in utilities first, then those under test.
inline std::string fake_path(const sandbox &box) { return box.path("bin") + ":" + run_path(); }

// The environment entries that preload the library at `library` into a run
// in box: LD_PRELOAD names a copy of it in the box, since LD_PRELOAD splits
// at blanks, which the build tree's path may hold; and the sanitizers' check
// that their runtime comes first is off.
std::vector<std::string> preloading(const sandbox &box, const std::string &library);

// A table row's description as a test name: each run of characters other
// than letters and digits becomes one underscore, none at either end.
std::string row_name(const std::string &description);

// Kills every process of session sid but its zombies, once those that were
// already ending have had `grace` to go. True when there was one. A run's
// session id is the tool's pid: whatever the tool started, and whatever that
// started in turn, stays in it, in whatever process group. Call it before the
// session's leader is reaped, or the id may already be another session's.
bool kill_session(int sid, std::chrono::milliseconds grace = std::chrono::seconds(2));

// The processes of session sid but its zombies, its leader among them.
std::vector<int> session_processes(int sid);
