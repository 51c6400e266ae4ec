#include "host/runner/worker_processors.h"

namespace vantu::runner {

std::optional<int> processorForWorker(unsigned index, unsigned jobs, const cpu_set_t& allowed)
{
    int count = CPU_COUNT(&allowed);
    if (count == 0 || jobs < static_cast<unsigned>(count))
        return std::nullopt;
    // More workers than processors share them in turn.
    int wanted = static_cast<int>(index % static_cast<unsigned>(count));
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && seen++ == wanted)
            return cpu;
    return std::nullopt;
}

void keepWorkerToItsProcessor(unsigned index, unsigned jobs)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    std::optional<int> cpu = processorForWorker(index, jobs, allowed);
    if (!cpu)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

} // namespace vantu::runner
