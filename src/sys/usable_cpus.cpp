// The CPUs this run may use.
#ifdef TALLIVO_SCHED_GETAFFINITY
#include <sched.h>
#endif
#include <unistd.h>

#include "sys/sys.h"

int usable_cpus() {
    long cpus = 0;
#ifdef TALLIVO_SCHED_GETAFFINITY
    // taskset and cgroups' cpusets narrow this below the machine's count.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
#endif
    if (cpus <= 0)
        cpus = sysconf(_SC_NPROCESSORS_ONLN);  // -1 where the system does not tell
    return cpus < 1 ? 1 : static_cast<int>(cpus);
}
