// How a signal ends a run: the utilities are stopped and reaped, the run's
// own temporary file goes, and the run then ends by that same signal, so the
// shell sees the usual status (130 for Ctrl-C) and a script that stops on a
// signal keeps stopping. The handler makes only async-signal-safe calls.
#include <csignal>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

#include "sys/signals.h"
#include "sys/sys.h"

namespace {

const char *volatile owned_path = nullptr;

// The signals that end a process by default: from outside it (a terminal, a
// user, a parent, a closed reader, a CPU-time limit, the system's notices of
// power and of I/O, and the real-time signals, which a supervisor may send),
// and those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), which a supervisor or a user may send as well. A fault the tool
// itself makes while they are held is not held: the system ends the run at
// once by its default action, and the run ends as by SIGKILL.
sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                          SIGPROF, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        sigaddset(&set, sig);
#ifdef SIGPOLL
    sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

// The signals, of any kind, that were ignored when the run started.
sigset_t ignored_at_start;

// Async-signal-safe calls only. The signal, raised again at its default
// action and let in, ends the run before raise returns, with a core where
// one may be written. As the first process of a PID namespace (a container
// without an init) the run is not ended by a signal at its default action:
// the system drops it, and the run ends with the status a shell gives that
// death.
extern "C" void end_by_signal(int sig) {
    stop_utilities();
    if (owned_path != nullptr)
        unlink(owned_path);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

}  // namespace

void stop_on_signals() {
    struct sigaction sa = {};
    sa.sa_handler = end_by_signal;
    sa.sa_mask = ending_set();
    sigemptyset(&ignored_at_start);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaddset(&ignored_at_start, sig);
        else if (sigismember(&sa.sa_mask, sig) == 1)
            sigaction(sig, &sa, nullptr);
    }
    // A signal blocked by whoever started the run (a supervisor, a caller's
    // sigprocmask) would stay blocked for the tool but not for its utilities:
    // Ctrl-C would kill awk alone and leave the tool deaf to it.
    sigprocmask(SIG_UNBLOCK, &sa.sa_mask, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGCHLD ignored, as a parent may leave it, the system reaps the
    // children itself: every wait for a utility would fail with ECHILD, and
    // no run would get past dirname.
    std::signal(SIGCHLD, SIG_DFL);
    std::atexit(stop_utilities);
}

void remove_on_signal(const char *path) { owned_path = path; }

sigset_t utility_defaults() {
    sigset_t set;
    sigfillset(&set);
    sigdelset(&set, SIGKILL);
    sigdelset(&set, SIGSTOP);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGPIPE && sigismember(&ignored_at_start, sig) == 1)
            sigdelset(&set, sig);
    return set;
}

held_signals::held_signals() : blocked_signals(ending_set()) {}
