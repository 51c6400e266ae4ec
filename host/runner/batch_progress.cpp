/*
 * Counts a batch's finished and failed programs and shows them on standard error as one line that
 * is redrawn in place. The public calls that change or print state take the mutex first and then
 * call draw, which takes no lock itself: a std::mutex must not be locked twice by one thread.
 */
#include "host/runner/batch_progress.h"

#include <cstdio>
#include <iostream>

namespace vantu::runner {

BatchProgress::BatchProgress(size_t total, bool shown) : total_(total), shown_(shown) { }

std::string BatchProgress::line(size_t done, size_t total, size_t failed, double seconds)
{
    char text[128];
    // Before any time has passed the rate is 0 instead of a division by zero; 30 programs in 4
    // seconds give 7.5.
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::snprintf(text, sizeof text, "vantu batch: %zu/%zu done, %zu failed, %.1f programs/s", done, total, failed,
                  rate);
    return text;
}

void BatchProgress::draw(bool force)
{
    auto now = std::chrono::steady_clock::now();
    if (!shown_ || (!force && now - drawn_ < std::chrono::milliseconds(100)))
        return;
    drawn_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    // \033[K clears what a longer earlier line left.
    std::cerr << "\r" << line(done_, total_, failed_, seconds) << "\033[K" << std::flush;
}

void BatchProgress::ended(bool passed)
{
    std::lock_guard lock(mutex_);
    ++done_;
    failed_ += passed ? 0 : 1;
    // The last program forces the draw, or the 100 ms limit could swallow the final count.
    draw(done_ == total_);
}

void BatchProgress::note(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (shown_)
        std::cerr << "\r\033[K";
    std::cerr << line << "\n";
    draw(true);
}

void BatchProgress::finish()
{
    std::lock_guard lock(mutex_);
    if (!shown_)
        return;
    draw(true);
    std::cerr << "\n";
}

} // namespace vantu::runner
