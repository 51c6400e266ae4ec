// What the guest may hand the kernel: the ranges this process mapped for
// it (images, stack, thread block, framebuffers, test scratch), with the
// access the image asked for. The kernel reads or writes guest memory only
// inside a range with the right access, and then only through the copy
// that survives a fault (user_copy.h): the program may have unmapped,
// moved or protected its memory since, which no table can know. A bad
// address from a guest is refused instead of crashing the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/guest/arch.h"

namespace vantu::guest {

struct GuestRange {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool writable = false;
    std::string what;
    bool readable = true; // false: a section without read access
};

class GuestMemory {
public:
    void add(uint64_t begin, uint64_t size, bool writable, std::string what);
    // Sets the access of part of a range (an image's section).
    void setAccess(uint64_t begin, uint64_t size, bool readable, bool writable);
    bool canRead(uint64_t address, uint64_t size) const;
    bool canWrite(uint64_t address, uint64_t size) const;
    const GuestRange* find(uint64_t address) const;

    // Copies with checks; false when any byte lies outside the guest or
    // could not be copied.
    bool read(uint64_t address, void* out, size_t size) const;
    bool write(uint64_t address, const void* data, size_t size) const;
    // Reads zero-terminated UTF-16 up to maxUnits code units.
    bool readString16(uint64_t address, std::u16string& out, size_t maxUnits = 4096) const;

    // Fresh zeroed memory for the guest, registered as a writable range.
    uint64_t map(size_t size, std::string what, bool executable = false);
    // A zeroed framebuffer in the memory shared with the driver, its
    // offset there in `sharedOffset`.
    uint64_t mapFramebuffer(size_t size, uint64_t& sharedOffset);

private:
    bool covered(uint64_t address, uint64_t size, bool needWrite) const;
    std::vector<GuestRange> ranges_;
};

GuestMemory& guestMemory();

// The guest's address width: pointers the guest hands over are cut to it.
constexpr uint64_t guestAddressMask = arch::pointerSize == 4 ? 0xFFFFFFFFull : ~0ull;

} // namespace vantu::guest
