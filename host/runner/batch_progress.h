// The batch's progress line on a terminal: programs done of all, failures
// so far and the rate, rewritten in place at most ten times a second.
// Written by hand: one line with a carriage return needs no library.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace vantu::runner {

class BatchProgress {
public:
    // shown: a terminal that wants it (standard error, not --quiet).
    BatchProgress(size_t total, bool shown);
    // One program ended (passed or not).
    void ended(bool passed);
    // A line of its own (a failed program's), above the progress line.
    void note(const std::string& line);
    // The final state, and the line ended.
    void finish();

    // The line for the counts so far, without the carriage return.
    static std::string line(size_t done, size_t total, size_t failed, double seconds);

private:
    void draw(bool force);

    std::mutex mutex_;
    size_t total_;
    bool shown_;
    size_t done_ = 0;
    size_t failed_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_{};
};

} // namespace vantu::runner
