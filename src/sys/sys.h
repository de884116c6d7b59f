// The platform layer that every stage stands on: starting the POSIX
// utilities and waiting for them, the signals that may end a run, the start
// and the CPU count of worker threads, the turns of runs that write the same
// outputs, and the proof that a stream was written. It uses no other room
// and no program-wide state; failures it reports end the run with status -1,
// as everywhere.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/types.h>

// Failures.
// Prints one message, formatted as by printf, on stream (standard error, or
// standard output for the few messages that go there) and ends the run with
// status -1. A message that cannot be written on standard output is followed
// by write_failed on standard error.
[[noreturn]] [[gnu::format(printf, 2, 3)]] void fail(FILE *stream, const char *format, ...);

// The message of a failed write: the file's name, the reason.
inline constexpr char write_failed[] = "ERROR, writing %s failed: %s\n";

// The message of a utility that cannot be started, or that printed no name:
// the utility, and its operand or program. Its words are fixed by the manual.
inline constexpr char popen_failed[] = "ERROR, popen(%s %s) failed.\n";

// Signals. SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, the other signals that
// end a process by default and come from outside it (SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT where the
// system has them, and the real-time signals), and the fault signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), whether sent
// or made by the tool, stop the utilities still running, remove the file
// named by remove_on_signal, and then end the run by the same signal with its
// default action (a core where one may be written); where the system drops
// that signal, as it does for the first process of a PID namespace, the run
// ends with status 128 + the signal, as a shell reports such a death. One
// of them that was ignored when the run started stays ignored for the run.
// One that was blocked is unblocked, so that it acts as in any other run.
// Where the system has a parent-death signal, a stop (SIGTSTP, SIGTTIN,
// SIGTTOU) that comes while a utility starts is taken by the run once the
// start is over. SIGXFSZ is ignored, so that a write past a file-size limit
// fails with EFBIG and is reported like any other failed write. SIGCHLD is
// set to its default action, since an inherited SIG_IGN would have the
// system reap the utilities unseen. stop_utilities is registered with
// atexit.
// A utility starts with every signal that was ignored when the run started
// still ignored (nohup, a background job, a supervisor), but SIGPIPE and
// SIGCHLD, which it starts with at their default: SIGPIPE, so that a utility
// whose reader is gone ends at its next write; SIGCHLD, as the run has it
// (a utility that waits for processes of its own needs it too). Every other
// signal starts at its default action.
//
// What each way of ending a run leaves:
//   status 0                    no utility; the temporary file removed
//   a failure (status -1)       no utility (atexit); the temporary file and
//                               what was written stay
//   a signal above              no utility; the temporary file removed
//   SIGKILL, or a fault the     the temporary file stays. Where the system
//   tool makes while the        has a parent-death signal, the kernel kills
//   signals are held            each utility with the tool. Without one,
//                               SIGKILL to the tool alone leaves cat and awk
//                               running until their next write to a pipe
//                               whose reader is gone: awk at its next write
//                               of output, cat at its next write after awk
//                               has gone; a source that stalls keeps both,
//                               and one without a newline keeps awk, until
//                               it writes on or ends. SIGKILL to the run's
//                               process group ends them all with the tool.
// Processes that a utility starts itself (a wrapper script's, unless it
// execs) are never the tool's, and end by themselves.
void stop_on_signals();

// path, which must stay valid, is removed if a signal ends the run; nullptr
// forgets it. Call it while the signals are held, together with creating or
// removing the file, so that no signal falls between the two.
void remove_on_signal(const char *path);

// While one of these lives, the calling thread has the signals of its set
// blocked too; then the mask it had before is restored.
class blocked_signals {
public:
    explicit blocked_signals(const sigset_t &set);
    ~blocked_signals();
    blocked_signals(const blocked_signals &) = delete;
    blocked_signals &operator=(const blocked_signals &) = delete;

private:
    sigset_t old;
};

// While one of these lives, the signals above that end a run wait.
struct held_signals : blocked_signals {
    held_signals();
};

// Threads.
// Starts threads[i] running task(context, i), for i from first up to last,
// until one cannot be had; returns the i where it stopped, last when every
// one started. Each starts with every signal blocked but the faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT): the signals
// that end a run go to the threads that keep them open, where the handlers
// expect them, and a worker takes its own faults. A worker starts no
// utility.
int start_threads(std::thread threads[], int first, int last, void (*task)(void *context, int i), void *context);

// The CPUs this run may use: its affinity, where the system tells it, else
// the CPUs online; at least 1.
int usable_cpus();

// Utilities.
// A pipe whose ends are both closed on exec. False when it cannot be made.
bool open_pipe(int fds[2]);

// Starts argv[0], looked up on PATH and run without a shell, with in_fd and
// out_fd as its standard input and output (-1 keeps the tool's own), every
// signal at its default action but those ignored since the run started
// (SIGPIPE and SIGCHLD aside, see Signals above), and no signal blocked;
// where the system has a parent-death signal, set to be killed (SIGKILL)
// when the tool dies. Only the tool's main thread may start one:
// the death signal follows the thread that started it. It stays in the
// tool's process group, so that the terminal's Ctrl-C, Ctrl-Z and fg, and a
// SIGKILL sent to the group, reach the run as one job. Returns its process
// id, or -1 when it cannot be started or when four utilities already run (a
// run never has more than two at once).
pid_t spawn_utility(char *const argv[], int in_fd, int out_fd);

// spawn_utility with the standard output on a pipe, whose read end goes to
// out. Returns -1 when the utility cannot be started.
pid_t spawn_for_output(char *const argv[], int &out);

// Sends SIGKILL to pid, a utility not yet reaped. One still running dies of
// it; one that has begun to end keeps the end it had (on Linux and FreeBSD
// the status is fixed before the process closes its descriptors). A pid
// below 1 (a process group, or every process) is sent nothing.
void kill_utility(pid_t pid);

// Waits for pid to end and returns its wait status. A wait that fails is a
// failure: it prints "ERROR, waiting for <name> failed: <reason>" and ends
// the run with -1.
int wait_utility(pid_t pid, const char *name);

// Kills every utility still running and reaps it, never a pid below 1. Safe
// in a signal handler.
void stop_utilities();

// Reads fd to its end and closes it; keeps the first `keep` bytes. A read
// error ends the reading as the end of input does: the caller judges what
// was printed, not how the pipe ended.
std::string read_all(int fd, std::size_t keep);

// Outputs.
// Opens path for writing, as fopen(path, "we") does: created (0666 less the
// umask) where it is missing, else emptied. The run first takes its turn
// with other runs that write the same file (an exclusive lock, kept to the
// end of the run even once the stream is closed, and freed however the run
// ends), and only then empties it, so that runs at once whose outputs share
// names leave each file, and the files each run writes together, as one of
// them alone would. A run never waits for longer than the runs it waits for
// take, nor on itself where one file has two names. Returns nullptr, with
// errno set, when the file cannot be opened or emptied.
FILE *open_output(const char *path);

// Streams.
// Flushes fp, and closes it when close is set. Returns 0, or the errno of the
// write that failed.
int finish_stream(FILE *fp, bool close);

// finish_stream, then fail with write_failed when a write failed.
void finish_or_fail(FILE *fp, const char *name, bool close);

// finish_or_fail for standard output, which is flushed, never closed.
void flush_stdout_or_fail();
