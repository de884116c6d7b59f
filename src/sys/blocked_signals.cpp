// The signal masks a thread takes on for a while: a worker thread starts
// with its creator's.
#include <csignal>

#include <pthread.h>

#include "sys/sys.h"

namespace {

sigset_t all_but_faults() {
    sigset_t set;
    sigfillset(&set);
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&set, sig);
    return set;
}

}  // namespace

blocked_signals::blocked_signals(const sigset_t &set) { pthread_sigmask(SIG_BLOCK, &set, &old); }

blocked_signals::~blocked_signals() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

thread_start_mask::thread_start_mask() : blocked_signals(all_but_faults()) {}
