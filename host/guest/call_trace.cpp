#include "host/guest/call_trace.h"

#include <cstring>
#include <unordered_map>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/clock.h"
#include "host/guest/guest_memory.h"
#include "host/guest/stub_page.h"
#include "host/guest/symbols.h"
#include "host/guest/user_copy.h"

namespace vantu::guest {

namespace {

constexpr size_t entryStride = (sizeof arch::callTraceEntryCode + 15) / 16 * 16;

// A call on its way: what the return thunk needs to give back.
struct PendingReturn {
    uintptr_t returnAddress;
    uintptr_t returnSlot; // where the caller's return address lay
    uint32_t import;
};

// Calls nest (a window procedure calls imports from inside DispatchMessageW)
// but not deeply; a deeper call is reported without its return.
constexpr size_t maxPending = 4096;

struct CallTraceState {
    std::vector<unsigned> argumentCounts;
    uintptr_t returnThunk = 0;
    uintptr_t firstThunk = 0;
    std::vector<uint64_t> targets; // per entry thunk, at entryStride
    PendingReturn pending[maxPending];
    size_t depth = 0;
    std::unordered_map<uint64_t, std::string> callerNames;
};

CallTraceState& state()
{
    static CallTraceState s;
    return s;
}

// The frame lies on the caller's stack, where the thunk has just pushed
// it; it is read and written fault-safely all the same.
uintptr_t word(uintptr_t address)
{
    uintptr_t value = 0;
    copyFaultSafe(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

void setWord(uintptr_t address, uintptr_t value)
{
    copyFaultSafe(reinterpret_cast<void*>(address), &value, sizeof value);
}

const std::string& callerName(uint64_t address)
{
    auto& names = state().callerNames;
    auto found = names.find(address);
    if (found != names.end())
        return found->second;
    if (names.size() > 65536)
        names.clear(); // a program that returns to ever new places
    return names.emplace(address, describeAddress(address)).first->second;
}

// Called by an entry thunk with the caller's frame (arch headers' offsets).
void GUEST_CALLBACK callEntered(uint32_t import, uintptr_t frame)
{
    CallTraceState& s = state();
    if (import >= s.argumentCounts.size())
        return;
    protocol::event::ApiCall call;
    call.time = monotonicNanoseconds();
    call.import = import;
    unsigned count = s.argumentCounts[import];
    for (unsigned i = 0; i < count; ++i) {
        uintptr_t value = 0;
        if (i < arch::callTraceRegisterArgumentCount) {
            value = word(frame + arch::callTraceRegisterArguments[i]);
        } else {
            // The caller's stack: read with checks, as the caller may lie.
            uint64_t at = frame + arch::callTraceFirstStackArgument +
                          (i - arch::callTraceRegisterArgumentCount) * arch::pointerSize;
            if (!guestMemory().read(at, &value, sizeof value))
                break;
        }
        call.arguments.push_back(value);
    }
    uintptr_t slot = frame + arch::callTraceReturnSlot;
    call.returnAddress = word(slot);
    call.caller = callerName(call.returnAddress).substr(0, protocol::maxName);
    sendEvent(call);
    if (s.depth == maxPending)
        return;
    s.pending[s.depth++] = {static_cast<uintptr_t>(call.returnAddress), slot, import};
    setWord(slot, s.returnThunk);
}

// Called by the return thunk once the export has returned.
void GUEST_CALLBACK callReturned(uintptr_t frame)
{
    CallTraceState& s = state();
    if (s.depth == 0)
        endWithFault(protocol::FaultKind::Crash,
                     "the program jumped to the call trace's return thunk without a call through it");
    PendingReturn p = s.pending[--s.depth];
    setWord(frame + arch::callTraceReturnSlot, p.returnAddress);
    protocol::event::ApiReturn done;
    done.time = monotonicNanoseconds();
    done.import = p.import;
    done.result = word(frame + arch::callTraceResult);
    done.bytesRemoved = static_cast<int64_t>(frame + arch::callTraceStackAfterReturn) -
                        static_cast<int64_t>(p.returnSlot + arch::pointerSize);
    sendEvent(done);
}

template <class T> void patch(uint8_t* code, size_t offset, T value)
{
    std::memcpy(code + offset, &value, sizeof value);
}

void writeEntryThunk(uint8_t* code, uint32_t index, uint64_t target64)
{
    std::memcpy(code, arch::callTraceEntryCode, sizeof arch::callTraceEntryCode);
    patch(code, arch::callTraceEntryIndexOffset, index);
    patch(code, arch::callTraceEntryFunctionOffset, reinterpret_cast<uintptr_t>(&callEntered));
    uintptr_t target = static_cast<uintptr_t>(target64);
    if constexpr (arch::callTraceTargetIsRelative)
        patch(code, arch::callTraceEntryTargetOffset,
              static_cast<uint32_t>(target - reinterpret_cast<uintptr_t>(code + sizeof arch::callTraceEntryCode)));
    else
        patch(code, arch::callTraceEntryTargetOffset, target);
}

} // namespace

bool makeCallThunks(const std::vector<CallThunkRequest>& requests, std::vector<uint64_t>& thunks, std::string& why)
{
    CallTraceState& s = state();
    thunks.clear();
    auto write = [&](uint8_t* base) {
        uint8_t* back = base + entryStride * requests.size();
        std::memcpy(back, arch::callTraceReturnCode, sizeof arch::callTraceReturnCode);
        patch(back, arch::callTraceReturnFunctionOffset, reinterpret_cast<uintptr_t>(&callReturned));
        s.returnThunk = reinterpret_cast<uintptr_t>(back);
        s.firstThunk = reinterpret_cast<uintptr_t>(base);
        for (size_t i = 0; i < requests.size(); ++i) {
            uint8_t* code = base + i * entryStride;
            writeEntryThunk(code, static_cast<uint32_t>(i), requests[i].target);
            thunks.push_back(reinterpret_cast<uintptr_t>(code));
            s.argumentCounts.push_back(requests[i].argumentCount);
            s.targets.push_back(requests[i].target);
        }
    };
    StubPages pages;
    bool made = makeStubPages(entryStride * requests.size() + sizeof arch::callTraceReturnCode, "call thunks", pages,
                              why, write);
    if (!made)
        return false;
    guestMemory().add(reinterpret_cast<uintptr_t>(pages.base), pages.size, false, "call thunks");
    return true;
}

uint64_t returnAddressBehindThunk(uint64_t slot, uint64_t value)
{
    const CallTraceState& s = state();
    if (s.returnThunk == 0 || value != s.returnThunk)
        return value;
    for (size_t i = s.depth; i-- > 0;)
        if (s.pending[i].returnSlot == slot)
            return s.pending[i].returnAddress;
    return value;
}

uint64_t callThunkTarget(uint64_t address)
{
    const CallTraceState& s = state();
    if (s.firstThunk == 0 || address < s.firstThunk || (address - s.firstThunk) % entryStride != 0)
        return address;
    uint64_t index = (address - s.firstThunk) / entryStride;
    return index < s.targets.size() ? s.targets[index] : address;
}

} // namespace vantu::guest
