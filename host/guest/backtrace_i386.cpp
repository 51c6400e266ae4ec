// i386: a function built with frame pointers starts with
// "push ebp; mov ebp, esp", so [ebp] holds its caller's ebp and [ebp + 4]
// its return address. A function without one (programs are often built so)
// leaves ebp as its caller set it; when the image's symbols say where the
// function starts and it does not start so, its return address is found
// instead as the first word up the stack that returns from a call to it.
#include "host/guest/backtrace.h"

#include "host/guest/call_trace.h"
#include "host/guest/guest_memory.h"
#include "host/guest/symbols.h"

namespace vantu::guest {

namespace {

constexpr unsigned maxScanWords = 256;

// Whether the function at start has set up its frame pointer by pc.
bool hasFramePointer(uint64_t start, uint64_t pc)
{
    uint8_t prologue[3];
    if (pc < start + sizeof prologue || !guestMemory().read(start, prologue, sizeof prologue))
        return false;
    bool movEbpEsp = (prologue[1] == 0x89 && prologue[2] == 0xE5) || (prologue[1] == 0x8B && prologue[2] == 0xEC);
    return prologue[0] == 0x55 && movEbpEsp; // push ebp; mov ebp, esp
}

} // namespace

std::vector<uint64_t> callerAddresses(const ucontext_t* uc, size_t maxFrames)
{
    std::vector<uint64_t> out;
    uint32_t frame = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EBP]);
    uint32_t stack = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ESP]);
    uint64_t pc = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    while (out.size() < maxFrames) {
        // A return address is looked up one byte back: the call may end its function.
        uint64_t start = functionStart(out.empty() ? pc : pc - 1);
        uint32_t record[2]; // saved ebp, return address
        auto readFrame = [&] {
            if (!guestMemory().read(frame, record, sizeof record))
                return false;
            record[1] = static_cast<uint32_t>(returnAddressBehindThunk(frame + 4, record[1]));
            return true;
        };
        if ((start == 0 || hasFramePointer(start, pc)) && frame >= stack && frame % 4 == 0 && readFrame() &&
            isReturnAddress(record[1], start)) {
            out.push_back(record[1]);
            pc = record[1];
            stack = frame + 8;
            if (record[0] <= frame)
                break; // a chain must move up the stack
            frame = record[0];
            continue;
        }
        if (start == 0)
            break; // without a frame or symbols there is nothing to go by
        uint64_t found = 0;
        for (unsigned i = 0; i < maxScanWords && !found; ++i, stack += 4) {
            uint32_t word = 0;
            if (!guestMemory().read(stack, &word, sizeof word))
                break;
            word = static_cast<uint32_t>(returnAddressBehindThunk(stack, word));
            CallSite site = callSiteBefore(word, start);
            // A prologue that realigns the stack (mingw-w64's start-up)
            // pushes a copy of its return address below the real one: the
            // real one, met next, is no further frame. Only a call that is
            // seen to lead here (recursion) may return where this frame does.
            if (site == CallSite::leadsToCallee || (site == CallSite::targetUnknown && word != pc))
                found = word;
        }
        if (!found)
            break;
        pc = found;
        out.push_back(pc);
    }
    return out;
}

} // namespace vantu::guest
