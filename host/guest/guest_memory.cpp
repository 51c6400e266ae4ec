#include "host/guest/guest_memory.h"

#include "host/guest/channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "host/guest/limits.h"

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

void GuestMemory::setWritable(uint64_t begin, uint64_t size, bool writable)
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
            next.push_back({r.begin, begin, r.writable, r.what});
        next.push_back({std::max(r.begin, begin), std::min(r.end, end), writable, r.what});
        if (r.end > end)
            next.push_back({end, r.end, r.writable, r.what});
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
        if (!r || (needWrite && !r->writable))
            return false;
        at = r->end;
    }
    return true;
}

bool GuestMemory::canRead(uint64_t address, uint64_t size) const { return covered(address, size, false); }
bool GuestMemory::canWrite(uint64_t address, uint64_t size) const { return covered(address, size, true); }

bool GuestMemory::read(uint64_t address, void* out, size_t size) const
{
    if (!canRead(address, size))
        return false;
    std::memcpy(out, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return true;
}

bool GuestMemory::write(uint64_t address, const void* data, size_t size) const
{
    if (!canWrite(address, size))
        return false;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, size);
    return true;
}

bool GuestMemory::readString16(uint64_t address, std::u16string& out, size_t maxUnits) const
{
    out.clear();
    uint64_t at = address;
    while (out.size() < maxUnits) {
        // The whole units that lie in the range holding `at` are read
        // without looking the range up again for each of them.
        const GuestRange* r = (at & ~guestAddressMask) == 0 ? find(at) : nullptr;
        if (!r)
            return false;
        uint64_t units = (r->end - at) / 2;
        if (units == 0) {
            // A unit that straddles two ranges.
            char16_t unit;
            if (!read(at, &unit, 2))
                return false;
            if (unit == 0)
                return true;
            out.push_back(unit);
            at += 2;
            continue;
        }
        for (; units > 0 && out.size() < maxUnits; --units, at += 2) {
            char16_t unit;
            std::memcpy(&unit, reinterpret_cast<const void*>(static_cast<uintptr_t>(at)), 2);
            if (unit == 0)
                return true;
            out.push_back(unit);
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
    if (p == MAP_FAILED && errno == ENOMEM)
        endAtMemoryLimit("a " + what + " of " + std::to_string(size) + " bytes");
    if (p == MAP_FAILED)
        return 0;
    auto address = reinterpret_cast<uintptr_t>(p);
    add(address, size, true, std::move(what));
    return address;
}

} // namespace vantu::guest
