// How much a run may write, so that a program presenting frames or
// logging without end cannot fill the disk or the terminal. Each limit
// reached ends the run (status 116) with a line naming the flag.
#pragma once

#include <cstdint>
#include <string>

#include "host/runner/exit_status.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

struct OutputLimits {
    uint64_t frames = 1000;          // --max-frames: PNG files per run
    uint64_t bytes = 1ull << 30;     // --max-output: bytes of PNG files and trace together
    uint64_t logBytes = 64ull << 20; // --max-log: bytes of debug log printed

    friend bool operator==(const OutputLimits&, const OutputLimits&) = default;
};

// What the run has written so far, against the limits.
struct OutputBudget {
    OutputLimits limits;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t logBytes = 0;
    bool bytesFit(uint64_t more) const { return more <= limits.bytes && bytes <= limits.bytes - more; }
    bool logFits(uint64_t more) const { return more <= limits.logBytes && logBytes <= limits.logBytes - more; }

    RunEnd framesReached() const
    {
        return {outputLimit, "the program presented more than " + std::to_string(limits.frames) +
                                 " frames (--max-frames); it was ended"};
    }
    RunEnd bytesReached() const
    {
        return {outputLimit, "the run's files would pass " + std::to_string(limits.bytes) +
                                 " bytes (--max-output); the program was ended"};
    }
    RunEnd logReached() const
    {
        return {outputLimit, "the program's debug log passed " + std::to_string(limits.logBytes) +
                                 " bytes (--max-log); it was ended"};
    }
};

} // namespace vantu::runner
