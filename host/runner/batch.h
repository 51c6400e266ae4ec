// vantu batch: runs many programs, each in a guest of its own, across the
// cores. Guests are prepared ahead (started and sealed before their
// program is chosen) and serve one program each. Each program's run is the
// run `vantu run` would make with the same flags (its own limits,
// --timeout and output folder), and one JSON line reports it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/runner/command_line.h"

namespace vantu::runner {

struct BatchOptions {
    RunOptions run;                    // the run flags each program gets; framesDir is the batch's folder
    unsigned jobs = 0;                 // programs at once (0: one per processor)
    std::string reportPath = "-";      // the JSON-lines report ("-": standard output)
    std::vector<std::string> programs; // in the order given, or from the list
    std::string listPath;              // --from: a file naming a program a line ("-": standard input)
    unsigned shard = 1, shards = 1;    // --shard K/N: the K-th of every N programs (from 1)
};

// The options, or the exit status when the command line is wrong or asked
// for help (which it prints). argv[1] is "batch".
std::optional<int> parseBatchCommandLine(int argc, char** argv, BatchOptions& options);

// Runs the batch; the exit status is 0 when every program's run would have
// ended with 0, 1 when any would not, 120 for a list that cannot be read
// or a report that cannot be written.
int runBatch(BatchOptions options);

} // namespace vantu::runner
