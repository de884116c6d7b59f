// Running a few tasks on threads of their own, with the calling thread
// taking whatever no thread can be had for.
#include "statistics/run_tasks.h"

#include <algorithm>
#include <csignal>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "sys/sys.h"

int task_count() { return std::clamp(usable_cpus(), 1, max_tasks); }

void run_tasks(int tasks, void (*task)(void *, int), void *context) {
    // A thread starts with its creator's mask, so the asynchronous signals,
    // the ones that end a run among them, are blocked around the creation
    // and reach the calling thread alone. The faults stay open: a thread's
    // own fault is its own to take.
    sigset_t blocked, old;
    sigfillset(&blocked);
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&blocked, sig);
    std::thread threads[max_tasks];
    int started = 1;
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    try {
        for (; started < tasks; ++started)
            threads[started] = std::thread(task, context, started);
    } catch (const std::system_error &) {
        // no more threads to be had: the calling thread runs the rest
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (int i = started; i < tasks; ++i)
        task(context, i);
    task(context, 0);
    for (int i = 1; i < started; ++i)
        threads[i].join();
}
