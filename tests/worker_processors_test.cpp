// A batch's workers keep to processors only when there is one for each of
// them or fewer, and only to processors the batch may use (a taskset or a
// cpuset leaves it some of the machine's), taking them in turn when the
// workers are more.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "host/runner/worker_processors.h"

namespace {

using vantu::runner::processorForWorker;

cpu_set_t setOf(std::initializer_list<int> cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

TEST(WorkerProcessors, EachWorkerKeepsToAnAllowedProcessorInTurn)
{
    struct Case {
        std::initializer_list<int> allowed;
        unsigned jobs;
        std::vector<int> processors; // of workers 0, 1, ...
    } cases[] = {
        {{0, 1}, 2, {0, 1}},
        {{3, 7, 9}, 3, {3, 7, 9}},
        {{3, 7, 9}, 5, {3, 7, 9, 3, 7}},
        {{5}, 4, {5, 5, 5, 5}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {{200, 1000}, 2, {200, 1000}},
    };
    for (const Case& c : cases) {
        cpu_set_t allowed = setOf(c.allowed);
        for (unsigned worker = 0; worker < c.processors.size(); ++worker)
            EXPECT_EQ(processorForWorker(worker, c.jobs, allowed), c.processors[worker])
                << "worker " << worker << " of " << c.jobs;
    }
}

TEST(WorkerProcessors, FewerWorkersThanProcessorsAreLeftToTheScheduler)
{
    EXPECT_EQ(processorForWorker(0, 1, setOf({0, 1})), std::nullopt);
    EXPECT_EQ(processorForWorker(3, 14, setOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})), std::nullopt);
    EXPECT_EQ(processorForWorker(0, 4, setOf({})), std::nullopt);
}

} // namespace
