// The driver's side of the shared area (host/common/shared_area.h): it
// creates the memfd before the guest starts, maps it, reads the ring as a
// byte stream and hands out framebuffers by their offset. Everything in
// the area is the guest's to change at any time, so every counter is
// checked before use and bytes are copied out before anything reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "host/common/message_stream.h"
#include "host/common/shared_area.h"

namespace vantu {

class SharedArea {
public:
    SharedArea() = default;
    ~SharedArea();
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;

    // A fresh area for a guest with this memory limit; false with the
    // reason. The pages of a first framebuffer (firstFramebufferBytes at
    // the arena's start) are made meanwhile, in the background, unless the
    // guest makes them itself while it waits (allocateFirstFramebuffer off).
    bool create(uint64_t memoryBytes, std::string& error, bool allocateFirstFramebuffer = true);
    // The same background allocation, started later (after create without it).
    void allocateFirstFramebufferMeanwhile();
    // Makes the area as a fresh one for another guest, once the guest that
    // used it has gone: the first framebuffer's pages stay, cleared, and
    // every other page the guest wrote goes. Gives the area a descriptor
    // again for the next guest.
    bool clearForNextGuest(std::string& error);
    // Its whole size (shared::areaSize of the guest's memory limit).
    uint64_t size() const { return shared::arenaOffset + arenaSize_; }
    int fd() const { return fd_; }
    // Gives up the descriptor once the guest holds its own copy.
    void closeDescriptor();

    shared::ControlBlock* control() const { return control_; }
    uint8_t* ring() { return base_ + shared::ringOffset; }
    const uint8_t* ring() const { return base_ + shared::ringOffset; }
    // `size` bytes at `offset` of the arena, or nullopt when any of them
    // lies outside it. The bytes may change while they are read.
    std::optional<std::span<const uint8_t>> arenaBytes(uint64_t offset, uint64_t size) const;

    static constexpr uint64_t firstFramebufferBytes = shared::defaultFramebufferBytes;

private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;        // the control block and the ring, writable
    const uint8_t* arena_ = nullptr; // the place of the framebuffers, read only where mapped
    uint64_t arenaSize_ = 0;
    int viewFd_ = -1;              // the area, for mapping the arena as frames come
    mutable uint64_t viewEnd_ = 0; // the arena is mapped up to here
    shared::ControlBlock* control_ = nullptr;
    std::thread firstFramebuffer_; // makes its pages while the guest starts
    uint8_t* clearing_ = nullptr;  // the first framebuffer's pages, writable, for clearing them between guests
};

// The guest's events as they come through the ring. The doorbell is the
// events pipe: a byte on it wakes the reader, its end says the guest is
// gone (after which the reader still takes whatever the ring holds).
// While nothing rings, the reader looks at the ring every `tick` anyway,
// so log lines need no wake-up of their own.
class RingSource : public protocol::ByteSource {
public:
    RingSource(const SharedArea& area, int doorbellFd) : area_(area), doorbell_(doorbellFd) { }
    Got read(uint8_t* into, size_t size, protocol::Deadline deadline, size_t& got, std::string& error) override;

    static constexpr int tickMilliseconds = 10;

private:
    // Reads what the doorbell holds; false once the guest's end is closed.
    bool emptyDoorbell();

    const SharedArea& area_;
    int doorbell_;
    uint32_t tail_ = 0; // ours; the shared copy is only told
    bool guestGone_ = false;
};

// The guest's side: writes bytes into the ring, sleeping while it is full,
// and rings the doorbell only when the driver sleeps and must act.
class RingWriter {
public:
    RingWriter() = default;
    RingWriter(shared::ControlBlock* control, uint8_t* ring, int doorbellFd)
        : control_(control),
          ring_(ring),
          doorbell_(doorbellFd),
          head_(control->head.value.load(std::memory_order_relaxed))
    { }
    // False once the driver is gone (or its counters make no sense):
    // nothing more can be told.
    bool put(const uint8_t* data, size_t size);
    // After a message: wakes a sleeping driver when `urgent` (an event
    // the driver may be waiting for) or when the ring is filling up.
    bool wake(bool urgent);

private:
    bool unread(uint32_t& used) const;
    bool ring();
    bool waitForRoom();

    shared::ControlBlock* control_ = nullptr;
    uint8_t* ring_ = nullptr;
    int doorbell_ = -1;
    uint32_t head_ = 0; // ours; the shared copy is only told
};

// Tells a writer that the driver reads no more, and wakes it.
void markDriverGone(shared::ControlBlock& control);

} // namespace vantu
