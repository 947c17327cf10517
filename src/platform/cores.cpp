// The cores the process may run on, for the run's threads and the matrices'
// second thread alike.
#include "platform.h"

#include <algorithm>
#include <sched.h>
#include <thread>

int usable_cores()
{
    static const int cores = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return std::max(1, CPU_COUNT(&set));
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return cores;
}
