// Messages over a pipe: a u32 kind, a u32 payload size, the payload. With
// a deadline the reading side never blocks past it: it polls and reads what
// is there, so a peer that stops halfway through a message cannot hold it.
// Without one (the sealed guest, which may only read and write) it reads.
// A header is checked against the kind's size limit before anything is
// allocated, and a payload is received straight into one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

class MessageReader {
public:
    // The largest payload of a kind, nullopt for a kind that does not exist.
    using SizeLimit = std::optional<uint64_t> (*)(uint32_t kind);
    MessageReader(int fd, SizeLimit limit) : fd_(fd), limit_(limit) {}

    Received next(Message& out, Deadline deadline);
    const std::string& error() const { return error_; }

private:
    enum class Filled { Yes, Ended, TimedOut, Failed };
    Filled fill(uint8_t* into, size_t size, Deadline deadline, size_t& got);

    int fd_;
    SizeLimit limit_;
    std::vector<uint8_t> staged_ = std::vector<uint8_t>(64u << 10);
    size_t stagedBegin_ = 0;
    size_t stagedEnd_ = 0;
    std::string error_;
};

// Writes one message with plain writes (all a sealed guest may do). With a
// deadline the descriptor is made non-blocking and the write gives up when
// the deadline passes; false when the peer is gone or did not take the
// message in time.
bool sendMessage(int fd, uint32_t kind, wire::Encoded payload, Deadline deadline = std::nullopt);

} // namespace vantu::protocol
