// The memory a driver shares with its guest process (one memfd, created by
// the driver before the guest starts, its size sealed): a control block, a
// ring that carries the guest's events as a byte stream, and the arena the
// guest's framebuffers are mapped from, so that a frame reaches the driver
// without being copied through the channel.
//
//   offset 0            control block (one page)
//   ringOffset          ring data, ringCapacity bytes
//   arenaOffset         framebuffers, arenaSize bytes (the guest's memory limit, sparse)
//
// The guest writes events into the ring and advances `head`; the driver
// copies them out, advances `tail` and decodes the copies. Neither trusts
// the other's counters beyond checking them: the driver keeps its own tail
// and refuses a head that claims more than the ring holds. A log line costs
// no system call: the guest rings the doorbell (one byte on the events pipe)
// only when the driver sleeps and must act, and sleeps on `tail` (futex)
// only when the ring is full.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantu::shared {

inline constexpr uint64_t pageSize = 4096;
inline constexpr uint64_t ringOffset = pageSize;
inline constexpr uint32_t ringCapacity = 1u << 20; // a power of two: positions wrap at 2^32
inline constexpr uint64_t arenaOffset = ringOffset + ringCapacity;
// The framebuffer of a window that asks for no usable size, which is the
// size (or more) of most programs' first window: both sides prepare its
// pages before the program runs.
inline constexpr uint32_t defaultFramebufferWidth = 640;
inline constexpr uint32_t defaultFramebufferHeight = 480;
inline constexpr uint64_t defaultFramebufferBytes = uint64_t{defaultFramebufferWidth} * defaultFramebufferHeight * 4;

// The guest's share of the ring before it wakes a sleeping driver for
// events that need no prompt answer (log lines).
inline constexpr uint32_t wakeFill = ringCapacity / 2;

static_assert((ringCapacity & (ringCapacity - 1)) == 0);
static_assert(arenaOffset % pageSize == 0);

// Each counter on its own cache line: one side writes it, the other reads it.
struct alignas(64) Counter {
    std::atomic<uint32_t> value;
};

struct ControlBlock {
    Counter head;          // bytes the guest has written (wraps at 2^32)
    Counter tail;          // bytes the driver has taken; the guest's futex word when the ring is full
    Counter driverWaiting; // 1: the driver sleeps until the doorbell rings
    Counter guestWaiting;  // 1: the guest sleeps on tail until the driver takes bytes
    Counter driverGone;    // 1: the driver reads no more; a writer stops
};
static_assert(sizeof(ControlBlock) <= pageSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free, "both processes use the counters as plain memory");

// bytes rounded up to whole pages: what a mapping of them takes.
constexpr uint64_t wholePages(uint64_t bytes) { return (bytes + pageSize - 1) / pageSize * pageSize; }

// The shared area's whole size for a guest whose memory limit is memoryBytes.
constexpr uint64_t areaSize(uint64_t memoryBytes) { return arenaOffset + wholePages(memoryBytes); }

} // namespace vantu::shared
