#include "host/guest/guest_memory.h"

#include "host/guest/channel.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>

#include "host/guest/limits.h"
#include "host/guest/user_copy.h"

namespace vantu::guest {

GuestMemory& guestMemory()
{
    static GuestMemory memory;
    return memory;
}

void GuestMemory::add(uint64_t begin, uint64_t size, bool writable, std::string what)
{
    ranges_.push_back({begin, begin + size, writable, std::move(what)});
}

void GuestMemory::setAccess(uint64_t begin, uint64_t size, bool readable, bool writable)
{
    // Splits the covering range so that access can differ per section.
    uint64_t end = begin + size;
    std::vector<GuestRange> next;
    for (const GuestRange& r : ranges_) {
        if (r.end <= begin || r.begin >= end) {
            next.push_back(r);
            continue;
        }
        if (r.begin < begin)
            next.push_back({r.begin, begin, r.writable, r.what, r.readable});
        next.push_back({std::max(r.begin, begin), std::min(r.end, end), writable, r.what, readable});
        if (r.end > end)
            next.push_back({end, r.end, r.writable, r.what, r.readable});
    }
    ranges_ = std::move(next);
}

const GuestRange* GuestMemory::find(uint64_t address) const
{
    for (const GuestRange& r : ranges_)
        if (address >= r.begin && address < r.end)
            return &r;
    return nullptr;
}

bool GuestMemory::covered(uint64_t address, uint64_t size, bool needWrite) const
{
    if (size == 0)
        return true;
    if (address + size < address || ((address + size - 1) & ~guestAddressMask) != 0)
        return false;
    // Walks adjacent ranges so that a record may straddle two sections.
    uint64_t at = address;
    uint64_t end = address + size;
    while (at < end) {
        const GuestRange* r = find(at);
        if (!r || (needWrite ? !r->writable : !r->readable))
            return false;
        at = r->end;
    }
    return true;
}

bool GuestMemory::canRead(uint64_t address, uint64_t size) const { return covered(address, size, false); }
bool GuestMemory::canWrite(uint64_t address, uint64_t size) const { return covered(address, size, true); }

bool GuestMemory::read(uint64_t address, void* out, size_t size) const
{
    return canRead(address, size) &&
           copyFaultSafe(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
}

bool GuestMemory::write(uint64_t address, const void* data, size_t size) const
{
    return canWrite(address, size) &&
           copyFaultSafe(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, size);
}

bool GuestMemory::readString16(uint64_t address, std::u16string& out, size_t maxUnits) const
{
    constexpr uint64_t pageSize = 4096;
    // Copied a piece at a time up to the terminator: most texts are far
    // shorter than the rest of their page.
    constexpr size_t pieceUnits = 64;
    out.clear();
    uint64_t at = address;
    while (out.size() < maxUnits) {
        // Only the units up to the end of the range and of the page that
        // hold `at` are copied without a look at the ranges: a page is
        // mapped whole or not at all, so reading past the terminator within
        // it cannot fault where the text itself would not.
        const GuestRange* r = (at & ~guestAddressMask) == 0 ? find(at) : nullptr;
        if (!r || !r->readable)
            return false;
        uint64_t end = std::min(r->end, (at | (pageSize - 1)) + 1);
        if (end - at < 2) {
            // A unit that straddles two ranges or two pages.
            char16_t unit;
            if (!read(at, &unit, 2))
                return false;
            if (unit == 0)
                return true;
            out.push_back(unit);
            at += 2;
            continue;
        }
        while (end - at >= 2 && out.size() < maxUnits) {
            size_t units = static_cast<size_t>(std::min<uint64_t>({(end - at) / 2, maxUnits - out.size(), pieceUnits}));
            char16_t piece[pieceUnits];
            if (!copyFaultSafe(piece, reinterpret_cast<const void*>(static_cast<uintptr_t>(at)), units * 2))
                return false;
            size_t length = 0;
            while (length < units && piece[length] != 0)
                ++length;
            out.append(piece, length);
            if (length < units)
                return true;
            at += units * 2;
        }
    }
    return true; // cut at the limit
}

uint64_t GuestMemory::mapFramebuffer(size_t size, uint64_t& sharedOffset)
{
    uint64_t address = mapSharedFramebuffer(size, sharedOffset);
    if (address == 0 && errno == ENOMEM)
        endAtMemoryLimit("a framebuffer of " + std::to_string(size) + " bytes");
    if (address != 0)
        add(address, size, true, "framebuffer");
    return address;
}

uint64_t GuestMemory::map(size_t size, std::string what, bool executable)
{
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void* p = mmap(nullptr, size ? size : 1, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED && errno == ENOMEM && dropWarmFramebuffer())
        p = mmap(nullptr, size ? size : 1, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED && errno == ENOMEM)
        endAtMemoryLimit("a " + what + " of " + std::to_string(size) + " bytes");
    if (p == MAP_FAILED)
        return 0;
    auto address = reinterpret_cast<uintptr_t>(p);
    add(address, size, true, std::move(what));
    return address;
}

} // namespace vantu::guest
