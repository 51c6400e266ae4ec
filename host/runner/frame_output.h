// The presented frames as PNG files in the --frames folder, named
// PROGRAM-ARCH-windowN-frameM.png (N the window's number, as the trace
// names it: the session's window table holds it to a window the kernel
// made), when a folder is given: without one, frames are only
// counted. Each file is written under a temporary name and
// renamed when complete, so an ended run leaves no truncated picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/common/protocol.h"
#include "host/runner/output_limits.h"
#include "host/runner/png_writer.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

class FrameOutput {
public:
    FrameOutput(std::string folder, std::string programStem, std::string archName, OutputBudget& budget)
        : folder_(std::move(folder)), stem_(std::move(programStem)), arch_(std::move(archName)), budget_(budget)
    { }

    // Checks before the program starts that the folder can take files
    // (it is made when missing); false with the reason.
    static bool prepareFolder(const std::string& folder, std::string& error);

    // Copies the frame out of the program's memory when it is to be
    // written; once it returns, the program may draw on. An end for the
    // run when --max-frames is reached.
    std::optional<RunEnd> take(const protocol::event::Frame& frame, std::span<const uint8_t> pixels);
    // Writes the frame taken; an end for the run when a limit is reached
    // or the file cannot be written. `note` is the line saying where it
    // went (empty when there is no folder).
    std::optional<RunEnd> write(const protocol::event::Frame& frame, std::string& note);
    // Whether frames are written as files at all (--frames).
    bool writesFiles() const { return !folder_.empty(); }

private:
    std::string folder_;
    std::string stem_;
    std::string arch_;
    OutputBudget& budget_;
    PngFrameWriter png_;
    std::string takeError_; // why the frame taken last could not be copied, or empty
};

// The file name without folder and extension.
std::string fileStem(const std::string& path);

} // namespace vantu::runner
