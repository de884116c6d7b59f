// Starting worker threads. A thread starts with its creator's signal mask,
// so the creator holds the signals while it starts them.
#include <csignal>
#include <system_error>
#include <thread>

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

int start_threads(std::thread threads[], int first, int last, void (*task)(void *, int), void *context) {
    const blocked_signals held(all_but_faults());
    int i = first;
    try {
        for (; i < last; ++i)
            threads[i] = std::thread(task, context, i);
    } catch (const std::system_error &) {
        // no more threads to be had
    }
    return i;
}
