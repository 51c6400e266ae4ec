// The runner's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/common/guest_process.h"
#include "host/runner/output_limits.h"

namespace vantu::runner {

struct RunOptions {
    std::string program;
    std::string modulesDir;
    std::string framesDir;   // empty: no PNG files
    bool window = false;     // live desktop windows with input
    std::string tracePath;   // "-": standard output
    bool traceCalls = false; // the program's calls into modules, through call thunks
    bool summary = false;
    uint32_t closeAfter = 1;
    bool closeAfterGiven = false;
    std::string eventsPath;
    double timeoutSeconds = 0;
    bool quiet = false;
    std::string logLines = "all"; // --log: all, or program (only the program's own lines)
    bool trapMissingImports = false;
    OutputLimits limits;
    uint64_t memoryMiB = GuestSandbox{}.memoryBytes >> 20;
    bool noNamespaces = false;
    bool testWithoutAllowlist = false; // test-only: the gate's trap without the system-call allowlist
    bool strict = false;               // the system's modules alone: no compatibility module
    std::string gdbAddress;            // --gdb HOST:PORT|unix:PATH: serve gdb's remote protocol there
    bool gdbWait = true;               // stop at the program's entry until gdb attaches
    std::string importsProgram;        // `vantu imports PROGRAM`: list its imports instead of running anything
    bool importsStrict = false;

    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// The options, or the exit status when the command line is wrong or asked
// for help (which it prints).
std::optional<int> parseCommandLine(int argc, char** argv, RunOptions& options);

// Whether `vantu run` takes this flag (as "--trace"): a batch names the
// flags of a single run it does not take as such.
bool runTakes(const std::string& flag);

} // namespace vantu::runner
