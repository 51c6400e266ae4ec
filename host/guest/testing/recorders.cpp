/*
 * Provides callbacks that send their arguments to the driver as an event and then return a preset
 * result. A callback's signature has no room for a recorder number, so each window procedure and
 * module entry is its own template instance, with N as its index into the result arrays. Results
 * live in globals, set through the functions at the end.
 */
#include "host/guest/testing/recorders.h"

#include <initializer_list>
#include <utility>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/commands.h"

namespace vantu::guest {

namespace {

uint64_t recorderResults[protocol::windowProcedureCount];
uint64_t moduleEntryResults[protocol::windowProcedureCount];
uint32_t programResult = 0;

void sendCallback(uint32_t recorder, std::initializer_list<uint64_t> args)
{
    sendEvent(protocol::event::Callback{recorder, args});
}

// Recording callbacks: window procedures and module entries that report
// each call with its arguments and return what the driver set.
template <uint32_t N>
GUEST_CALLBACK uintptr_t windowProcedure(uintptr_t hwnd, uint32_t message, uintptr_t wParam, uintptr_t lParam)
{
    sendCallback(N, {hwnd, message, wParam, lParam});
    return static_cast<uintptr_t>(recorderResults[N]);
}

template <uint32_t N> GUEST_CALLBACK uint32_t moduleEntry(uintptr_t module, uint32_t reason, uintptr_t reserved)
{
    // The base is added so that the driver can tell a module entry's number from the others: entry
    // 2 reports base + 2.
    sendCallback(protocol::moduleEntryRecorderBase + N, {module, reason, reserved});
    return static_cast<uint32_t>(moduleEntryResults[N]);
}

GUEST_CALLBACK uint32_t returningEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    sendCallback(protocol::programEntryRecorder, {a, b, c, d});
    return programResult;
}

GUEST_CALLBACK uint32_t commandLoopEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    // The arguments go out before Ready, so the driver has them before it is told that commands
    // are served. What serveCommands returns becomes the entry's own result.
    sendCallback(protocol::programEntryRecorder, {a, b, c, d});
    sendEvent(protocol::event::Ready{});
    return serveCommands(true);
}

// Turns a run-time number into a template instance: the pack expands to a table of every
// windowProcedure<N>, and i = 2 picks windowProcedure<2>.
template <uint32_t... N> constexpr uintptr_t procedureAt(uint32_t i, std::integer_sequence<uint32_t, N...>)
{
    uintptr_t table[] = {reinterpret_cast<uintptr_t>(&windowProcedure<N>)...};
    return table[i];
}
template <uint32_t... N> uintptr_t entryAt(uint32_t i, std::integer_sequence<uint32_t, N...>)
{
    uintptr_t table[] = {reinterpret_cast<uintptr_t>(&moduleEntry<N>)...};
    return table[i];
}
using Eight = std::make_integer_sequence<uint32_t, protocol::windowProcedureCount>;

} // namespace

uintptr_t windowProcedureAddress(uint32_t n) { return procedureAt(n, Eight{}); }

void setWindowProcedureResult(uint32_t n, uint64_t result)
{
    if (n < protocol::windowProcedureCount)
        recorderResults[n] = result;
}

uintptr_t moduleEntryRecorder(uint32_t n, uint32_t result)
{
    // n must be below windowProcedureCount, since it indexes both tables unchecked; customSlots
    // keeps to that.
    moduleEntryResults[n] = result;
    return entryAt(n, Eight{});
}

uintptr_t commandLoopProgramEntry() { return reinterpret_cast<uintptr_t>(&commandLoopEntry); }

uintptr_t returningProgramEntry(uint32_t result)
{
    // One result serves every caller, so a later call also changes what an address handed out
    // earlier returns.
    programResult = result;
    return reinterpret_cast<uintptr_t>(&returningEntry);
}

} // namespace vantu::guest
