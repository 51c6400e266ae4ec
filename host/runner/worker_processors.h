// Where a batch's workers run. When a batch has a worker for every
// processor it may use, each worker keeps to one of them, with the guests
// it forks: a worker and its guest hand over to each other many times a
// program, and on one processor a hand-over is a switch, where to another
// it is a wake-up of that processor, which a virtual machine makes slow
// and its scheduler often avoids by queueing the woken task behind a busy
// one. A batch with fewer workers than processors leaves them to the
// scheduler, which may move them away from other work.
#pragma once

#include <optional>
#include <sched.h>

namespace vantu::runner {

// The processor worker `index` of `jobs` keeps to, among those `allowed`,
// or nullopt when the workers are fewer than the allowed processors.
std::optional<int> processorForWorker(unsigned index, unsigned jobs, const cpu_set_t& allowed);

// Keeps the calling worker process to its processor, if it has one. A
// refusal leaves it where it is: only its speed depends on it.
void keepWorkerToItsProcessor(unsigned index, unsigned jobs);

} // namespace vantu::runner
