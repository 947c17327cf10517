// The cores the process may run on, for the run's threads and the matrices'
// second thread alike; a file of its own, since the dispatch of the forms and
// the matrices that it prepares both ask.
#include "block_cipher.h"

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
