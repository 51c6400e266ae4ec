/*
 * Keeps a table of four watches and copies it into the debug registers of a stopped guest.
 * insert(), remove() and removeAll() change slots_ and have apply() rebuild the registers from it,
 * while hit() maps a status bit back to its slot. A slot's index is both its address register's
 * number and its DR6 bit, so slots must not be moved.
 */
#include "host/debugger/watchpoints.h"

#include <utility>

namespace vantu::debugger {

namespace {

constexpr int statusRegister = 6;
constexpr int controlRegister = 7;

// DR7's two condition bits for a slot: 00 execute, 01 write, 11 read or
// write (x86 has no read-only watch: a read watchpoint also sees writes).
uint64_t conditionBits(WatchKind kind)
{
    switch (kind) {
    case WatchKind::Execute: return 0;
    case WatchKind::Write: return 1;
    case WatchKind::Read:
    case WatchKind::Access: return 3;
    }
    return 3;
}

// DR7's two length bits: 00 one byte, 01 two, 11 four, 10 eight.
uint64_t lengthBits(uint64_t length)
{
    switch (length) {
    case 2: return 1;
    case 4: return 3;
    case 8: return 2;
    default: return 0;
    }
}

} // namespace

bool DebugRegisters::insert(Tracee& tracee, WatchKind kind, uint64_t address, uint64_t length)
{
    if (kind == WatchKind::Execute)
        length = 1;
    // The length is tested first, so the remainder never divides by zero. Eight bytes at 0x1004
    // are refused (remainder 4), four are accepted.
    if ((length != 1 && length != 2 && length != 4 && length != 8) || address % length != 0)
        return false;
    for (SlotRecord& slot : slots_) {
        if (slot.used)
            continue;
        slot = {true, kind, address, length};
        if (apply(tracee))
            return true;
        // Frees the slot and rewrites the registers from the table, to take back a half-done
        // change.
        slot.used = false;
        apply(tracee);
        return false;
    }
    return false;
}

void DebugRegisters::remove(Tracee& tracee, WatchKind kind, uint64_t address, uint64_t length)
{
    if (kind == WatchKind::Execute)
        length = 1;
    for (SlotRecord& slot : slots_)
        if (slot.used && slot.kind == kind && slot.address == address && slot.length == length) {
            slot.used = false;
            apply(tracee);
            return;
        }
}

void DebugRegisters::removeAll(Tracee& tracee)
{
    bool any = false;
    // The exchange stands left of ||, so each slot is cleared even after any has become true.
    for (SlotRecord& slot : slots_)
        any = std::exchange(slot.used, false) || any;
    if (any)
        apply(tracee);
}

bool DebugRegisters::apply(Tracee& tracee)
{
    // Built from nothing, so a freed slot loses its enable bit. A 4-byte write watch in slot 1
    // gives 0x4 and 0xD << 20, together 0xD00004.
    uint64_t control = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const SlotRecord& slot = slots_[i];
        if (!slot.used)
            continue;
        ok = tracee.writeDebugRegister(i, slot.address) && ok;
        control |= uint64_t{1} << (2 * i); // locally enabled
        control |= (conditionBits(slot.kind) | lengthBits(slot.length) << 2) << (16 + 4 * i);
    }
    return tracee.writeDebugRegister(controlRegister, control) && ok;
}

std::optional<WatchHitRecord> DebugRegisters::hit(Tracee& tracee)
{
    std::optional<uint64_t> status = tracee.readDebugRegister(statusRegister);
    if (!status)
        return std::nullopt;
    // The processor leaves these bits set, so an old hit would otherwise show up again at the next
    // stop.
    tracee.writeDebugRegister(statusRegister, 0);
    for (int i = 0; i < 4; ++i)
        if ((*status & (uint64_t{1} << i)) && slots_[i].used)
            return WatchHitRecord{slots_[i].kind, slots_[i].address};
    return std::nullopt;
}

} // namespace vantu::debugger
