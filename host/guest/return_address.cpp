#include "host/guest/backtrace.h"

#include <cstring>

#include "host/guest/arch.h"
#include "host/guest/call_trace.h"
#include "host/guest/guest_memory.h"
#include "host/guest/symbols.h"

namespace vantu::guest {

namespace {

constexpr uint8_t callRelative = 0xE8, jumpRelative = 0xE9, groupFive = 0xFF;
constexpr uint8_t modrmCallMemory = 0x15; // "call [disp32]" (i386) / "call [rip + disp32]" (x86-64)
constexpr uint8_t modrmJumpMemory = 0x25; // "jmp" in the same form: an import thunk
using arch::pointerSize;

bool readPointer(uint64_t address, uint64_t& value)
{
    value = 0;
    return guestMemory().read(address, &value, pointerSize);
}

// Where "op [disp32]" at instruction (length bytes) reads its pointer.
uint64_t memoryOperand(uint64_t instruction, unsigned length, int32_t disp)
{
    return pointerSize == 8 ? instruction + length + static_cast<int64_t>(disp) : static_cast<uint32_t>(disp);
}

// Whether a pointer a call went through leads to calleeStart: it is the
// function, or a traced call's entry thunk that sends it there.
bool pointsTo(uint64_t pointer, uint64_t calleeStart)
{
    return pointer == calleeStart || callThunkTarget(pointer) == calleeStart;
}

// Whether a call to target reaches calleeStart, directly or through one
// import thunk ("jmp rel32" or "jmp [slot]").
bool leadsTo(uint64_t target, uint64_t calleeStart)
{
    if (target == calleeStart)
        return true;
    uint8_t thunk[6];
    if (!guestMemory().read(target, thunk, sizeof thunk))
        return false;
    int32_t disp = 0;
    if (thunk[0] == jumpRelative) {
        std::memcpy(&disp, thunk + 1, 4);
        return target + 5 + static_cast<int64_t>(disp) == calleeStart;
    }
    if (thunk[0] == groupFive && thunk[1] == modrmJumpMemory) {
        std::memcpy(&disp, thunk + 2, 4);
        uint64_t slot = 0;
        return readPointer(memoryOperand(target, 6, disp), slot) && pointsTo(slot, calleeStart);
    }
    return false;
}

// The length of "FF /r" from its ModRM byte and the SIB byte after it:
// the opcode, the ModRM, a SIB when rm is 100 (outside register form),
// and the displacement the form asks for.
unsigned groupFiveLength(uint8_t modrm, uint8_t sib)
{
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3)
        return 2;
    unsigned length = 2 + (rm == 4 ? 1 : 0);
    if (mod == 1)
        return length + 1;
    if (mod == 2)
        return length + 4;
    if (rm == 5 || (rm == 4 && (sib & 7) == 5))
        return length + 4; // disp32 without a base
    return length;
}

// Where a call to target ends up: past one import thunk and a traced
// call's entry thunk, when it meets them.
uint64_t pastThunk(uint64_t target)
{
    uint8_t thunk[6];
    if (!guestMemory().read(target, thunk, sizeof thunk))
        return callThunkTarget(target);
    int32_t disp = 0;
    if (thunk[0] == jumpRelative) {
        std::memcpy(&disp, thunk + 1, 4);
        return callThunkTarget(target + 5 + static_cast<int64_t>(disp));
    }
    uint64_t slot = 0;
    if (thunk[0] == groupFive && thunk[1] == modrmJumpMemory) {
        std::memcpy(&disp, thunk + 2, 4);
        if (readPointer(memoryOperand(target, 6, disp), slot))
            return callThunkTarget(slot);
    }
    return callThunkTarget(target);
}

} // namespace

uint64_t callTarget(uint64_t address)
{
    if (address < 7 || !isCode(address))
        return 0;
    uint8_t before[7];
    if (!guestMemory().read(address - 7, before, sizeof before))
        return 0;
    int32_t disp = 0;
    if (before[2] == callRelative) {
        std::memcpy(&disp, before + 3, 4);
        return pastThunk(address + static_cast<int64_t>(disp));
    }
    uint64_t slot = 0;
    if (before[1] == groupFive && before[2] == modrmCallMemory) {
        std::memcpy(&disp, before + 3, 4);
        if (readPointer(memoryOperand(address - 6, 6, disp), slot))
            return pastThunk(slot);
    }
    // Through a register just loaded from a slot, as unoptimised code calls
    // an import: "mov rax, [rip + disp32]; call rax" (48 8B 05), on i386
    // "mov eax, [disp32]; call eax" (A1, or 8B 05).
    constexpr uint8_t moveLoad = 0x8B, moveEaxLoad = 0xA1, rexW = 0x48;
    if (before[5] == groupFive && (before[6] & 0xF8) == 0xD0) {
        unsigned reg = before[6] & 7;
        uint8_t load[7];
        if (!guestMemory().read(address - 9, load, sizeof load))
            return 0;
        bool loadsReg = load[1] == moveLoad && load[2] == (0x05 | reg << 3);
        bool loads = pointerSize == 8 ? load[0] == rexW && loadsReg : loadsReg || (reg == 0 && load[2] == moveEaxLoad);
        std::memcpy(&disp, load + 3, 4);
        if (loads && readPointer(memoryOperand(address - 9, 7, disp), slot))
            return pastThunk(slot);
    }
    return 0;
}

// The forms of call end either in "E8 rel32" (five bytes) or in an FF
// opcode whose ModRM byte has 2 in its reg field ("call r/m"), two to seven
// bytes before the return address depending on the operand's addressing.
CallSite callSiteBefore(uint64_t address, uint64_t calleeStart)
{
    if (address < 7 || !isCode(address))
        return CallSite::none;
    uint8_t before[7];
    if (!guestMemory().read(address - 7, before, sizeof before))
        return CallSite::none;
    const CallSite checked = calleeStart == 0 ? CallSite::targetUnknown : CallSite::leadsToCallee;
    int32_t disp = 0;
    if (before[2] == callRelative) {
        std::memcpy(&disp, before + 3, 4);
        if (calleeStart == 0 || leadsTo(address + static_cast<int64_t>(disp), calleeStart))
            return checked;
    }
    if (before[1] == groupFive && before[2] == modrmCallMemory) {
        std::memcpy(&disp, before + 3, 4);
        uint64_t slot = 0;
        if (calleeStart == 0 || (readPointer(memoryOperand(address - 6, 6, disp), slot) && pointsTo(slot, calleeStart)))
            return checked;
    }
    for (unsigned length = 2; length <= 7; ++length) {
        uint8_t opcode = before[7 - length];
        uint8_t modrm = before[7 - length + 1];
        uint8_t sib = length > 2 ? before[7 - length + 2] : 0;
        // Through a register or a computed address: where it led is not
        // known here, so it is taken as it is, when the bytes are one
        // whole instruction of that length (not just an FF somewhere).
        if (opcode == groupFive && ((modrm >> 3) & 7) == 2 && groupFiveLength(modrm, sib) == length &&
            !(length == 6 && modrm == modrmCallMemory))
            return CallSite::targetUnknown;
    }
    return CallSite::none;
}

bool isReturnAddress(uint64_t address, uint64_t calleeStart)
{
    return callSiteBefore(address, calleeStart) != CallSite::none;
}

} // namespace vantu::guest
