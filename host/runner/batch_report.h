// The batch's report: one JSON line per program, written as each ends
// (in the order they end; "index" is the program's place in the list).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantu::runner {

struct BatchRecord {
    size_t index = 0;                 // from 1, in the whole list (shards keep it)
    std::string program;              // as named
    std::string arch;                 // "i386", "x86_64", or empty when the file named none
    int status = 0;                   // what `vantu run` would have exited with
    std::optional<uint32_t> exitCode; // the program's own, when it exited
    std::string outcome;              // the run's last line (for a plain exit: what it exited with)
    std::vector<std::string> frames;  // the PNG files written, by path
    uint64_t framesPresented = 0;     // written or not (without --frames)
    uint64_t kernelCalls = 0;
    double wallMs = 0; // from the program's Load to its end (its guest was prepared before)
};

// The record as one JSON line, newline included.
std::string batchRecordLine(const BatchRecord& record);

// Writes records from any thread, a line at a time.
class BatchReport {
public:
    explicit BatchReport(std::ostream* out) : out_(out) { }
    // False once a write failed.
    bool write(const BatchRecord& record) { return writeLine(batchRecordLine(record)); }
    // A line batchRecordLine made (in a worker process).
    bool writeLine(const std::string& line);

private:
    std::mutex mutex_;
    std::ostream* out_;
    bool failed_ = false;
};

} // namespace vantu::runner
