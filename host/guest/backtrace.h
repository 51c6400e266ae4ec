// The frames that led to a fault, walked the way each architecture keeps
// them: on i386 the chain of saved frame pointers (ebp), on x86-64 the
// images' unwind tables (.pdata). One source file per architecture
// implements callerAddresses; return_address.cpp is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>
#include <vector>

namespace vantu::guest {

// How many callers a crash report lists at most.
inline constexpr size_t maxBacktraceFrames = 16;

// The return addresses of the calls that led to the faulting instruction,
// innermost first, at most maxFrames. Every read of the guest's memory is
// checked and every step must move up the stack, so a broken or hostile
// stack ends the walk early, never the report. The walk stops at the first
// return address outside the images' code.
std::vector<uint64_t> callerAddresses(const ucontext_t* uc, size_t maxFrames);

// Whether address lies in an image's code just after a call instruction
// (a direct call, or an indirect one through a register or memory), as a
// return address does. With the start of the function that was called
// (0: unknown), a direct call or one through a pointer in memory must also
// lead there, which tells a live return address from a stale one left on
// the stack by an earlier call. Shared by both walks.
bool isReturnAddress(uint64_t address, uint64_t calleeStart = 0);
// The same, saying also whether the call was seen to lead to calleeStart
// or went through a register or computed address that cannot be checked.
enum class CallSite { none, leadsToCallee, targetUnknown };
CallSite callSiteBefore(uint64_t address, uint64_t calleeStart);

// Where the call just before return address `address` led, past one import
// thunk: known for a direct call and for one through a pointer in memory
// (an import's slot); 0 for a call through a register or no call at all.
uint64_t callTarget(uint64_t address);

} // namespace vantu::guest
