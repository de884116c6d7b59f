// The mask a worker thread starts with: a thread takes its creator's.
#include <csignal>

#include <pthread.h>

#include "sys/sys.h"

thread_start_mask::thread_start_mask() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
}

thread_start_mask::~thread_start_mask() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
