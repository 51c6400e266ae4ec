// x86-64: a Win64 frame pointer does not point at the saved one, so the
// walk follows the images' unwind tables instead, as Windows does. Each
// function with a frame has a RUNTIME_FUNCTION entry in the exception
// directory (.pdata) whose UNWIND_INFO lists its prologue's steps; undoing
// them in order gives the caller's stack pointer and registers. A function
// without an entry is a leaf, with its return address at [rsp], or was
// built without unwind tables: then the return address is the first word
// up the stack that is one.
#include "host/guest/backtrace.h"

#include <cstring>

#include "host/guest/call_trace.h"
#include "host/guest/guest_memory.h"
#include "host/guest/loader.h"
#include "host/guest/symbols.h"

namespace vantu::guest {

namespace {

// The prologue steps of an UNWIND_INFO (UWOP_*).
enum UnwindOp : uint8_t {
    pushNonvolatile = 0,
    allocLarge = 1,
    allocSmall = 2,
    setFramePointer = 3,
    saveNonvolatile = 4,
    saveNonvolatileFar = 5,
    epilogOrSaveXmm = 6,
    saveXmmFar = 7,
    saveXmm128 = 8,
    saveXmm128Far = 9,
    pushMachineFrame = 10,
};
constexpr uint8_t flagChained = 4;
constexpr unsigned registerRsp = 4;
constexpr int maxChain = 8;
constexpr unsigned maxScanWords = 64;

struct Registers {
    uint64_t r[16]; // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 .. r15
    uint64_t rip;
};

bool readU64(uint64_t address, uint64_t& value) { return guestMemory().read(address, &value, 8); }

// A return address on the stack, the caller's own where a traced call's
// thunk swapped it.
bool readReturnAddress(uint64_t address, uint64_t& value)
{
    if (!readU64(address, value))
        return false;
    value = returnAddressBehindThunk(address, value);
    return true;
}

// The RUNTIME_FUNCTION (begin, end, unwind info; RVAs) that holds rva,
// by binary search over the image's sorted table.
bool runtimeFunction(const LoadedImage& image, uint32_t rva, uint32_t entry[3])
{
    const pe::DataDirectory& table = image.pe.directories[pe::directoryException];
    uint64_t count = table.size / 12;
    if (table.rva == 0 || uint64_t{table.rva} + count * 12 > image.size)
        return false;
    uint64_t low = 0, high = count;
    while (low < high) {
        uint64_t middle = low + (high - low) / 2;
        if (!guestMemory().read(image.base + table.rva + middle * 12, entry, 12))
            return false;
        if (rva < entry[0])
            high = middle;
        else if (rva >= entry[1])
            low = middle + 1;
        else
            return true;
    }
    return false;
}

unsigned slotsOf(uint8_t op, uint8_t info)
{
    switch (op) {
    case allocLarge: return info == 0 ? 2 : 3;
    case saveNonvolatile:
    case epilogOrSaveXmm:
    case saveXmm128: return 2;
    case saveNonvolatileFar:
    case saveXmmFar:
    case saveXmm128Far: return 3;
    default: return 1;
    }
}

// Undoes the prologue of the function at entry, from offsetInFunction
// bytes into it. Sets machineFrame when the frame was an interrupt's.
bool undoPrologue(const LoadedImage& image, const uint32_t entry[3], uint64_t offsetInFunction, Registers& regs,
                  bool& machineFrame)
{
    uint32_t infoRva = entry[2];
    bool chained = false;
    for (int depth = 0; depth < maxChain; ++depth) {
        uint8_t header[4];
        if (infoRva >= image.size || !guestMemory().read(image.base + infoRva, header, 4))
            return false;
        uint8_t version = header[0] & 7, flags = header[0] >> 3, count = header[2];
        uint8_t frameRegister = header[3] & 15, frameOffset = header[3] >> 4;
        if (version != 1 && version != 2)
            return false;
        uint16_t codes[256];
        if (!guestMemory().read(image.base + infoRva + 4, codes, count * 2u))
            return false;
        for (unsigned i = 0; i < count;) {
            uint8_t codeOffset = codes[i] & 0xFF, op = (codes[i] >> 8) & 15, info = codes[i] >> 12;
            unsigned slots = slotsOf(op, info);
            if (i + slots > count)
                return false;
            // A step of the function's own prologue counts once the
            // instruction pointer is past it; a chained entry's always do.
            bool done = chained || offsetInFunction >= codeOffset;
            uint64_t& rsp = regs.r[registerRsp];
            uint32_t far = slots == 3 ? (codes[i + 1] | uint32_t{codes[i + 2]} << 16) : 0;
            if (done) {
                switch (op) {
                case pushNonvolatile:
                    if (!readU64(rsp, regs.r[info]))
                        return false;
                    rsp += 8;
                    break;
                case allocLarge: rsp += info == 0 ? uint64_t{codes[i + 1]} * 8 : far; break;
                case allocSmall: rsp += uint64_t{info} * 8 + 8; break;
                case setFramePointer: rsp = regs.r[frameRegister] - uint64_t{frameOffset} * 16; break;
                case saveNonvolatile:
                    if (!readU64(rsp + uint64_t{codes[i + 1]} * 8, regs.r[info]))
                        return false;
                    break;
                case saveNonvolatileFar:
                    if (!readU64(rsp + far, regs.r[info]))
                        return false;
                    break;
                case pushMachineFrame: {
                    uint64_t at = rsp + (info ? 8 : 0);
                    if (!readU64(at, regs.rip) || !readU64(at + 24, rsp))
                        return false;
                    machineFrame = true;
                    return true;
                }
                default: break; // xmm saves and epilogue notes change no register the walk uses
                }
            }
            i += slots;
        }
        if (!(flags & flagChained))
            return true;
        uint32_t next[3];
        uint64_t at = image.base + infoRva + 4 + ((count + 1u) & ~1u) * 2;
        if (!guestMemory().read(at, next, sizeof next))
            return false;
        infoRva = next[2];
        chained = true;
    }
    return false;
}

// One frame up: the caller's instruction pointer and registers.
bool unwindOne(Registers& regs, bool returnAddress)
{
    // A return address may follow a call that ends its function: it is
    // looked up one byte back.
    uint64_t lookup = returnAddress ? regs.rip - 1 : regs.rip;
    const LoadedImage* image = loader().containing(lookup);
    uint64_t& rsp = regs.r[registerRsp];
    uint32_t entry[3];
    if (image && runtimeFunction(*image, static_cast<uint32_t>(lookup - image->base), entry)) {
        bool machineFrame = false;
        if (!undoPrologue(*image, entry, regs.rip - image->base - entry[0], regs, machineFrame))
            return false;
        if (machineFrame)
            return true;
        if (!readReturnAddress(rsp, regs.rip))
            return false;
        rsp += 8;
        return true;
    }
    uint64_t start = functionStart(lookup);
    for (unsigned i = 0; i < maxScanWords; ++i, rsp += 8) {
        if (!readReturnAddress(rsp, regs.rip))
            return false;
        if (isReturnAddress(regs.rip, start)) {
            rsp += 8;
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<uint64_t> callerAddresses(const ucontext_t* uc, size_t maxFrames)
{
    const greg_t* g = uc->uc_mcontext.gregs;
    Registers regs{
        {static_cast<uint64_t>(g[REG_RAX]), static_cast<uint64_t>(g[REG_RCX]), static_cast<uint64_t>(g[REG_RDX]),
         static_cast<uint64_t>(g[REG_RBX]), static_cast<uint64_t>(g[REG_RSP]), static_cast<uint64_t>(g[REG_RBP]),
         static_cast<uint64_t>(g[REG_RSI]), static_cast<uint64_t>(g[REG_RDI]), static_cast<uint64_t>(g[REG_R8]),
         static_cast<uint64_t>(g[REG_R9]), static_cast<uint64_t>(g[REG_R10]), static_cast<uint64_t>(g[REG_R11]),
         static_cast<uint64_t>(g[REG_R12]), static_cast<uint64_t>(g[REG_R13]), static_cast<uint64_t>(g[REG_R14]),
         static_cast<uint64_t>(g[REG_R15])},
        static_cast<uint64_t>(g[REG_RIP])};
    std::vector<uint64_t> out;
    while (out.size() < maxFrames) {
        uint64_t previousStack = regs.r[registerRsp];
        if (!unwindOne(regs, !out.empty()) || !isReturnAddress(regs.rip))
            break;
        // Every frame lies above the one it called.
        if (regs.r[registerRsp] <= previousStack)
            break;
        out.push_back(regs.rip);
    }
    return out;
}

} // namespace vantu::guest
