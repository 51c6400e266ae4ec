// One buffer compressed as a zlib stream in strips of a fixed size, the
// strips shared out among the calling thread and helper threads (zlib
// level 1). Every strip but the last ends with a sync flush (an empty
// stored block, which leaves it on a byte boundary), so the strips' raw
// deflate data joins into one stream, and their Adler-32 sums combine
// into the stream's. The strips do not depend on how many threads share
// them: the same bytes give the same stream with helpers or without.
//
// zlib level 1 takes about one and a half times libdeflate level 1 for
// the same bytes, so the helpers pay from two processors on: with seven,
// a 640x480 frame takes about a third of libdeflate's time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantu::runner {

class StripDeflater {
public:
    // The bytes of each strip but the last.
    static constexpr size_t stripBytes = 128u << 10;

    // Starts the helpers, each with its compressor made and warmed. Fewer
    // start when the machine gives no thread; none is a deflater that
    // compresses every strip on the calling thread.
    explicit StripDeflater(unsigned helpers);
    ~StripDeflater();
    StripDeflater(const StripDeflater&) = delete;
    StripDeflater& operator=(const StripDeflater&) = delete;

    // The helpers that could start.
    unsigned helpers() const { return static_cast<unsigned>(helpers_.size()); }
    // The most compress writes for `size` bytes.
    static size_t bound(size_t size);
    // Writes the zlib stream of the bytes to out; its size, or 0 when zlib
    // fails or the stream would not fit in capacity. Threads that call at
    // once are served one after another.
    size_t compress(const uint8_t* data, size_t size, uint8_t* out, size_t capacity);

    // The number of processors this process may run on.
    static unsigned processorsToRunOn();

private:
    struct Worker;
    struct Helper;
    struct Round {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t strips = 0;
        size_t workers = 1; // the strips go round the calling thread (0) and the first helpers
    };
    void serve(Helper& helper, size_t index);

    std::unique_ptr<Worker> own_; // the calling thread's
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::mutex calling_; // held by the thread compressing
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    Round round_;
    uint64_t rounds_ = 0;  // rounds given out
    unsigned pending_ = 0; // helpers not done with this round (or with warming)
    bool stopping_ = false;
};

} // namespace vantu::runner
