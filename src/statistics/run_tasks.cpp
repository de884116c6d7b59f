// Running a few tasks on threads of their own, with the calling thread
// taking whatever no thread can be had for.
#include "statistics/run_tasks.h"

#include <algorithm>
#include <thread>

#include "sys/sys.h"

int task_count() { return std::clamp(usable_cpus(), 1, max_tasks); }

void run_tasks(int tasks, void (*task)(void *, int), void *context) {
    std::thread threads[max_tasks];
    const int started = start_threads(threads, 1, tasks, task, context);
    for (int i = started; i < tasks; ++i)
        task(context, i);
    task(context, 0);
    for (int i = 1; i < started; ++i)
        threads[i].join();
}
