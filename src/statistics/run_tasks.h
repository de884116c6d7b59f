// A few threads for the statistics' work on a large store: the sort's parts
// and the exact sums. Every thread is started and joined within one call, and
// starts no utility.
#pragma once

// The most threads a task list is shared among.
inline constexpr int max_tasks = 4;

// How many tasks to cut a large job into: the CPUs this run may use (its
// affinity where the system tells it, else the CPUs online), at most
// max_tasks, at least 1.
int task_count();

// Runs task(context, i) for every i in [0, tasks), the first on the calling
// thread and the others each on a thread of its own, and returns once all
// have ended. A thread that cannot be started leaves its task, and those
// after it, to the calling thread. Every signal but a thread's own faults
// goes to the calling thread, where the run's handlers expect it.
// REQUIRES: 1 <= tasks <= max_tasks.
void run_tasks(int tasks, void (*task)(void *context, int i), void *context);

// run_tasks with any callable taking the task's index.
template <class Task>
void run_tasks(int tasks, Task &task) {
    run_tasks(tasks, [](void *context, int i) { (*static_cast<Task *>(context))(i); }, &task);
}
