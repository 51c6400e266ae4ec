// Messages over a byte stream (a pipe, or the shared ring of
// host/common/shared_ring.h): a u32 kind, a u32 payload size, the payload.
// With a deadline the reading side never blocks past it: it waits for what
// is there, so a peer that stops halfway through a message cannot hold it.
// Without one (the sealed guest, which may only read and write) it reads.
// A header is checked against the kind's size limit before anything is
// allocated, and a payload is received straight into one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/common/wire.h"

namespace vantu::protocol {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>; // nullopt: wait as long as it takes

struct Message {
    uint32_t kind = 0;
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    wire::Bytes payload() const { return {data.get(), size}; }
};

enum class Received {
    Message,  // a whole message
    Ended,    // the peer closed the channel between messages
    TimedOut, // the deadline passed first
    Broken,   // a header or a message cut short that breaks the framing: see error()
};

// Where a reader's bytes come from.
class ByteSource {
public:
    enum class Got { Bytes, Ended, TimedOut, Failed };
    virtual ~ByteSource() = default;
    // Between 1 and `size` bytes into `into` (their number in `got`),
    // waiting for them until the deadline; Failed says why in `error`.
    virtual Got read(uint8_t* into, size_t size, Deadline deadline, size_t& got, std::string& error) = 0;
};

// A pipe's bytes; small messages come many to one read() through a
// staging buffer, a large payload straight into its own.
class PipeSource : public ByteSource {
public:
    explicit PipeSource(int fd) : fd_(fd) { }
    Got read(uint8_t* into, size_t size, Deadline deadline, size_t& got, std::string& error) override;

private:
    int fd_;
    std::vector<uint8_t> staged_ = std::vector<uint8_t>(64u << 10);
    size_t stagedBegin_ = 0;
    size_t stagedEnd_ = 0;
};

class MessageReader {
public:
    // The largest payload of a kind, nullopt for a kind that does not exist.
    using SizeLimit = std::optional<uint64_t> (*)(uint32_t kind);
    MessageReader(std::unique_ptr<ByteSource> source, SizeLimit limit) : source_(std::move(source)), limit_(limit) { }
    MessageReader(int fd, SizeLimit limit) : MessageReader(std::make_unique<PipeSource>(fd), limit) { }

    Received next(Message& out, Deadline deadline);
    const std::string& error() const { return error_; }

private:
    enum class Filled { Yes, Ended, TimedOut, Failed };
    Filled fill(uint8_t* into, size_t size, Deadline deadline, size_t& got);

    std::unique_ptr<ByteSource> source_;
    SizeLimit limit_;
    std::string error_;
};

// Milliseconds poll may wait: -1 without a deadline, 0 once it has passed.
int pollTimeout(Deadline deadline);

// Writes one message with plain writes (all a sealed guest may do). With a
// deadline the descriptor is made non-blocking and the write gives up when
// the deadline passes; false when the peer is gone or did not take the
// message in time.
// With files (fd a unix socket), their descriptors travel with the
// message's first byte (SCM_RIGHTS).
bool sendMessage(int fd, uint32_t kind, wire::Encoded payload, Deadline deadline = std::nullopt,
                 std::span<const int> files = {});

} // namespace vantu::protocol
