#include "host/common/shared_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantu {

bool RingSource::emptyDoorbell()
{
    uint8_t bytes[256];
    for (;;) {
        ssize_t n = ::read(doorbell_, bytes, sizeof bytes);
        if (n > 0 && static_cast<size_t>(n) == sizeof bytes)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0;
    }
}

protocol::ByteSource::Got RingSource::read(uint8_t* into, size_t size, protocol::Deadline deadline, size_t& got,
                                           std::string& error)
{
    shared::ControlBlock& control = *area_.control();
    got = 0;
    for (;;) {
        uint32_t head = control.head.value.load(std::memory_order_acquire);
        uint32_t used = head - tail_;
        if (used > shared::ringCapacity) {
            error = "the ring claims " + std::to_string(used) + " bytes, more than it holds";
            return Got::Failed;
        }
        if (used > 0) {
            // Copied out before anything looks at them: the guest may
            // change the ring's bytes at any moment.
            got = std::min<size_t>(size, used);
            uint32_t at = tail_ & (shared::ringCapacity - 1);
            size_t first = std::min<size_t>(got, shared::ringCapacity - at);
            std::memcpy(into, area_.ring() + at, first);
            std::memcpy(into + first, area_.ring(), got - first);
            tail_ += static_cast<uint32_t>(got);
            control.tail.value.store(tail_, std::memory_order_seq_cst);
            if (control.guestWaiting.value.exchange(0, std::memory_order_seq_cst) != 0)
                syscall(SYS_futex, &control.tail.value, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            return Got::Bytes;
        }
        if (guestGone_)
            return Got::Ended;
        // Say we sleep, then look once more: a guest that wrote in between
        // either sees the flag and rings, or its bytes are seen here.
        control.driverWaiting.value.store(1, std::memory_order_seq_cst);
        if (control.head.value.load(std::memory_order_seq_cst) != tail_)
            continue;
        int timeout = protocol::pollTimeout(deadline);
        if (deadline && timeout == 0 && protocol::Clock::now() >= *deadline)
            return Got::TimedOut;
        pollfd p{doorbell_, POLLIN, 0};
        int ready = poll(&p, 1, timeout < 0 ? tickMilliseconds : std::min(timeout, tickMilliseconds));
        if (ready < 0 && errno != EINTR) {
            error = std::string("cannot wait for the channel: ") + std::strerror(errno);
            return Got::Failed;
        }
        if (ready > 0 && !emptyDoorbell())
            guestGone_ = true;
    }
}

void markDriverGone(shared::ControlBlock& control)
{
    control.driverGone.value.store(1, std::memory_order_seq_cst);
    syscall(SYS_futex, &control.tail.value, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

bool RingWriter::unread(uint32_t& used) const
{
    used = head_ - control_->tail.value.load(std::memory_order_acquire);
    return used <= shared::ringCapacity && control_->driverGone.value.load(std::memory_order_relaxed) == 0;
}

bool RingWriter::ring()
{
    if (control_->driverWaiting.value.exchange(0, std::memory_order_seq_cst) == 0)
        return true;
    char byte = 1;
    for (;;) {
        if (::write(doorbell_, &byte, 1) == 1)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool RingWriter::waitForRoom()
{
    control_->guestWaiting.value.store(1, std::memory_order_seq_cst);
    uint32_t tail = control_->tail.value.load(std::memory_order_seq_cst);
    if (head_ - tail < shared::ringCapacity)
        return true;
    if (!ring())
        return false;
    // Sleeps while tail is still what it was; the driver wakes it after
    // moving tail (or when it leaves).
    if (control_->driverGone.value.load(std::memory_order_seq_cst) == 0)
        syscall(SYS_futex, &control_->tail.value, FUTEX_WAIT, tail, nullptr, nullptr, 0);
    return true;
}

bool RingWriter::put(const uint8_t* data, size_t size)
{
    while (size > 0) {
        uint32_t used = 0;
        if (!unread(used))
            return false;
        uint32_t room = shared::ringCapacity - used;
        if (room == 0) {
            if (!waitForRoom())
                return false;
            continue;
        }
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, room));
        uint32_t at = head_ & (shared::ringCapacity - 1);
        uint32_t first = std::min(n, shared::ringCapacity - at);
        std::memcpy(ring_ + at, data, first);
        std::memcpy(ring_, data + first, n - first);
        head_ += n;
        control_->head.value.store(head_, std::memory_order_release);
        data += n;
        size -= n;
    }
    return true;
}

bool RingWriter::wake(bool urgent)
{
    uint32_t used = 0;
    if (!unread(used))
        return false;
    return urgent || used >= shared::wakeFill ? ring() : true;
}

} // namespace vantu
