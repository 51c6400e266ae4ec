/*
 * Compresses a buffer into one zlib stream on several threads. The buffer is cut into strips,
 * dealt out in turn to the calling thread's own compressor and those of the helper threads, and
 * each strip is compressed without reference to the others. compress publishes a round under
 * mutex_, does its own share, waits until pending_ falls to zero, then joins the pieces in strip
 * order between a zlib header and a checksum. The helpers live as long as the object and sleep in
 * serve between rounds.
 */
#include "host/runner/strip_deflater.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <new>
#include <sched.h>
#include <system_error>
#include <zlib.h>

namespace vantu::runner {

// A compressor (raw deflate, level 1) and what it made of its strips of
// the last round, in its own room.
struct StripDeflater::Worker {
    struct Piece {
        size_t offset = 0; // in the room
        size_t length = 0;
        uint32_t adler = 1;
    };
    z_stream stream{};
    bool ready = false;
    std::unique_ptr<uint8_t[]> room; // its pages are made as they are first written
    size_t roomSize = 0;
    std::vector<Piece> pieces; // its strips, in order
    bool failed = false;

    Worker() { ready = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Worker()
    {
        if (ready)
            deflateEnd(&stream);
    }

    // The 16 bytes on top leave room for the empty block a sync flush appends, since compressBound
    // reckons with a single finishing call.
    static size_t stripBound(size_t bytes) { return compressBound(static_cast<uLong>(bytes)) + 16; }

    // Compresses strips first, first + step, ... of the round.
    void run(const Round& round, size_t first, size_t step)
    {
        pieces.clear();
        // Stays true until every strip is done, so each early return below reports failure.
        failed = true;
        if (!ready)
            return;
        size_t need = 0;
        for (size_t k = first; k < round.strips; k += step)
            need += stripBound(stripSize(round, k));
        // The room only grows. Its old contents need no copying, because the pieces that pointed
        // into it were cleared above.
        if (roomSize < need) {
            room.reset(new (std::nothrow) uint8_t[need]);
            roomSize = room ? need : 0;
            if (!room)
                return;
        }
        size_t used = 0;
        for (size_t k = first; k < round.strips; k += step) {
            const uint8_t* data = round.data + k * stripBytes;
            size_t size = stripSize(round, k);
            bool last = k + 1 == round.strips;
            if (deflateReset(&stream) != Z_OK)
                return;
            stream.next_in = const_cast<Bytef*>(data);
            stream.avail_in = static_cast<uInt>(size);
            stream.next_out = room.get() + used;
            stream.avail_out = static_cast<uInt>(std::min<size_t>(roomSize - used, UINT32_MAX));
            // A sync flush ends on a byte boundary without marking a final block, so the next
            // strip's output can follow it directly. Only the round's last strip closes the
            // stream.
            int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
            // A sync flush that filled the room may not have ended its block.
            bool whole = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_out > 0;
            if (!whole || stream.avail_in != 0)
                return;
            pieces.push_back({used, stream.total_out, static_cast<uint32_t>(libdeflate_adler32(1, data, size))});
            used += stream.total_out;
        }
        failed = false;
    }

    static size_t stripSize(const Round& round, size_t k)
    {
        // The last strip may be short, and an empty buffer's single strip has size 0.
        return std::min(stripBytes, round.size - k * stripBytes);
    }
};

struct StripDeflater::Helper {
    Worker worker;
    std::thread thread;
    uint64_t round = 0; // the last round it served
};

namespace {

// Bytes that pass through a compressor's window and hash chains the way a
// frame's rows would (short runs, quick to compress), so that a first
// frame takes no faults.
std::vector<uint8_t> warmingBytes()
{
    std::vector<uint8_t> bytes(StripDeflater::stripBytes);
    // Each run of 64 bytes has one value: bytes 0 to 63 are 0, the next 64 are 37, and run 7 wraps
    // from 259 to 3.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>((k >> 6) * 37);
    return bytes;
}

} // namespace

StripDeflater::StripDeflater(unsigned helpers) : own_(std::make_unique<Worker>())
{
    // Each thread warms its own compressor and room on one strip, all at
    // once: the helpers' first round.
    const std::vector<uint8_t> warming = warmingBytes();
    {
        // Held while the threads start: a helper that finishes warming early cannot lower pending_
        // before it has been counted below.
        std::lock_guard lock(mutex_);
        round_ = {warming.data(), warming.size(), 1, 1};
        for (unsigned k = 0; k < helpers; ++k) {
            auto helper = std::make_unique<Helper>();
            if (!helper->worker.ready)
                break;
            try {
                helper->thread = std::thread([this, h = helper.get(), k] {
                    h->worker.run(round_, 0, 1);
                    {
                        std::lock_guard lock(mutex_);
                        if (--pending_ == 0)
                            done_.notify_one();
                    }
                    serve(*h, k + 1);
                });
            } catch (const std::system_error&) {
                break; // no thread to spare: fewer helpers
            }
            ++pending_;
            helpers_.push_back(std::move(helper));
        }
    }
    own_->run(round_, 0, 1);
    std::unique_lock lock(mutex_);
    // The helpers read round_ without the lock and the bytes of a local vector, so neither may
    // change or go away before they are done.
    done_.wait(lock, [&] { return pending_ == 0; });
}

StripDeflater::~StripDeflater()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& helper : helpers_)
        helper->thread.join();
}

void StripDeflater::serve(Helper& helper, size_t index)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Comparing round numbers, not relying on the notification alone, lets a helper that was
        // not yet waiting still find its round.
        work_.wait(lock, [&] { return stopping_ || rounds_ != helper.round; });
        if (stopping_)
            return;
        helper.round = rounds_;
        Round round = round_;
        lock.unlock();
        // A helper with no strip to do still counts itself off below, because compress waits for
        // all of them.
        if (index < round.workers)
            helper.worker.run(round, index, round.workers);
        lock.lock();
        if (--pending_ == 0)
            done_.notify_one();
    }
}

size_t StripDeflater::bound(size_t size)
{
    // Rounds up, with at least one strip so that even empty input gets a final block: one byte
    // more than stripBytes makes 2.
    size_t strips = std::max<size_t>(1, (size + stripBytes - 1) / stripBytes);
    return 2 + strips * Worker::stripBound(stripBytes) + 4;
}

size_t StripDeflater::compress(const uint8_t* data, size_t size, uint8_t* out, size_t capacity)
{
    constexpr size_t head = 2, tail = 4;
    // One call at a time: the round, the rooms and the pieces are shared, and the pieces are read
    // until the last copy.
    std::lock_guard calling(calling_);
    if (capacity < head + tail)
        return 0;
    Round round{data, size, std::max<size_t>(1, (size + stripBytes - 1) / stripBytes), 1};
    // Never more workers than strips: 4 strips with 7 helpers make 4 workers, the caller among
    // them.
    round.workers = std::min(helpers_.size() + 1, round.strips);
    std::vector<Worker*> workers{own_.get()};
    for (size_t k = 1; k < round.workers; ++k)
        workers.push_back(&helpers_[k - 1]->worker);
    if (round.workers > 1) {
        {
            std::lock_guard lock(mutex_);
            round_ = round;
            ++rounds_;
            pending_ = static_cast<unsigned>(helpers_.size());
        }
        work_.notify_all();
    }
    own_->run(round, 0, round.workers);
    if (round.workers > 1) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }
    for (Worker* worker : workers)
        if (worker->failed)
            return 0;

    // Read as one number, 0x7801 is 30721, or 31 times 991; a zlib header must be a multiple of
    // 31.
    out[0] = 0x78; // deflate, a 32 KiB window
    out[1] = 0x01; // the fastest level; no preset dictionary
    size_t length = head;
    uLong adler = 1;
    for (size_t k = 0; k < round.strips; ++k) {
        // Undoes the dealing out: with 3 workers, strip 7 is piece 2 of worker 1, which took
        // strips 1, 4 and 7.
        const Worker& worker = *workers[k % round.workers];
        const Worker::Piece& piece = worker.pieces[k / round.workers];
        // The subtraction cannot wrap: capacity is at least head + tail, and this check keeps
        // length within capacity - tail.
        if (piece.length > capacity - tail - length)
            return 0;
        std::memcpy(out + length, worker.room.get() + piece.offset, piece.length);
        length += piece.length;
        adler = k == 0 ? piece.adler
                       : adler32_combine(adler, piece.adler, static_cast<z_off_t>(Worker::stripSize(round, k)));
    }
    // The zlib format stores the checksum with its most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out[length++] = static_cast<uint8_t>(adler >> shift);
    return length;
}

unsigned StripDeflater::processorsToRunOn()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, which can be fewer than the machine has, and
    // falls back to 1 when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

} // namespace vantu::runner
