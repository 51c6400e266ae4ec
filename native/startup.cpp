// The process start-up: the trampoline in .head calls vantuInitialise with
// the StartupRecord the kernel handed over. It initialises ntdll, runs the
// module entries and the program entry, and ends the process.
#include "native/arch.h"
#include "native/arena.h"
#include "native/command_line.h"
#include "native/hooks.h"
#include "native/kernel_calls/records.h"
#include "native/kernel_calls/statuses.h"
#include "native/lines.h"
#include "native/process_exit.h"

namespace native {

// The StartupRecord the kernel handed over, kept for the whole process.
const vantu::StartupRecord* startupRecord;

namespace {

// A process without a program entry cannot run; it ends with the Win32
// "invalid image format" status.
constexpr uint32_t noProgramEntryExitCode = vantu::statusInvalidImageFormat;

[[noreturn]] void runStartup(const vantu::StartupRecord* record)
{
    // Every field is read before the first module entry runs: the kernel
    // only promises the record until then.
    uint64_t processId = record->processId;
    uint64_t programEntry = record->programEntry;
    uint64_t tableAddress = record->moduleEntryTable; // all 64 bits decide "no table"
    uint64_t slotCount = record->slotCount;

    logLine(line::crtReady, processId);
    if (tableAddress == 0) {
        logLine(line::noModuleEntries, processId);
    } else {
        // On i386 the address is the low half of the slot.
        const uintptr_t* slots = reinterpret_cast<const uintptr_t*>(static_cast<uintptr_t>(tableAddress));
        for (uint64_t index = 0; index < slotCount; ++index) {
            uintptr_t entry = slots[static_cast<uintptr_t>(index)];
            if (entry != 0)
                arch::callModuleEntry(entry);
        }
    }
    // The count field, not the number of entries actually called.
    logLine(line::modulesDone, slotCount);

    uint32_t exitCode = noProgramEntryExitCode;
    if (programEntry != 0) {
        logLine(line::programEntryFound, processId, programEntry);
        exitCode = arch::callProgramEntry(static_cast<uintptr_t>(programEntry));
    } else {
        logLine(line::programEntryNull, processId);
    }
    endProcess(exitCode);
}

} // namespace
} // namespace native

// Never returns; the steps run in this order.
extern "C" [[noreturn]] void __fastcall vantuInitialise(const vantu::StartupRecord* record)
{
    native::setStartedCommandLine();
    native::clearArena();
    native::startupRecord = record;
    native::buildLines();
    native::installHooks();
    native::runStartup(native::startupRecord);
}
