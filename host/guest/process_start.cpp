#include "host/guest/process_start.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/faults.h"
#include "host/guest/guest_memory.h"
#include "host/guest/loader.h"
#include "host/guest/seal.h"
#include "host/guest/testing/calls.h"
#include "native/kernel_calls/records.h"

namespace vantu::guest {

// entry_i386.S / entry_x86_64.S: switches to the guest stack and jumps to
// ntdll's entry with the StartupRecord address in ecx / rcx.
extern "C" [[noreturn]] void vantuEnterGuest(uintptr_t entry, uintptr_t startupRecord, uintptr_t stackTop);

namespace {

constexpr size_t guestStackSize = 1u << 20;
constexpr size_t guardSize = 64u << 10;

// The process cannot be set up: the driver hears why, and the process ends.
[[noreturn]] void failStart(protocol::ErrorKind kind, const std::string& message)
{
    sendError(kind, message);
    _exit(0);
}

// Guest memory for one of the start-up blocks, or a start-up failure.
uint64_t mapBlock(const char* what)
{
    uint64_t block = guestMemory().map(4096, what);
    if (block == 0)
        failStart(protocol::ErrorKind::LoadFailed, std::string("cannot map the ") + what);
    return block;
}

} // namespace

std::vector<uint64_t> moduleEntries()
{
    std::vector<uint64_t> slots;
    for (const char* name : systemModules)
        if (std::string(name) != "ntdll")
            slots.push_back(loader().image(name)->entry);
    // Last: it allocates from kernel32's heap and reads msvcrt's variable.
    for (const LoadedImage& image : loader().images())
        if (image.isCompatibility)
            slots.push_back(image.entry);
    return slots;
}

StartupPlan programStartupPlan(uint64_t processId)
{
    StartupPlan plan;
    plan.processId = processId;
    plan.programEntry = loader().program() ? loader().program()->entry : 0;
    plan.slots = moduleEntries();
    plan.slotCount = plan.slots.size();
    return plan;
}

// Builds the StartupRecord and its table as the kernel hands them over.
[[noreturn]] void startProcess(const StartupPlan& plan)
{
    const LoadedImage* ntdll = loader().image("ntdll");
    const pe::Section* head = nullptr;
    if (ntdll)
        for (const pe::Section& s : ntdll->pe.sections)
            if (s.name == ".head")
                head = &s;
    if (!ntdll || !head || ntdll->entry == 0)
        failStart(protocol::ErrorKind::BadCommand, "ntdll has no .head section or entry point");

    uint64_t block = mapBlock("startup record");
    uint64_t table = block + 64;
    for (size_t i = 0; i < plan.slots.size() && i < protocol::maxSlots; ++i)
        guestMemory().write(table + i * arch::pointerSize, &plan.slots[i], arch::pointerSize);
    StartupRecord record{};
    record.processId = plan.processId;
    record.programEntry = plan.programEntry;
    record.moduleEntryTable = plan.hasTable ? table : 0;
    record.moduleEntryTable |= static_cast<uint64_t>(plan.tableAddressHigh) << 32;
    record.slotCount = plan.slotCount;
    guestMemory().write(block, &record, sizeof record);

    // The stack, with a guard region below it, and the thread block.
    void* stack = mmap(nullptr, guestStackSize + guardSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        failStart(protocol::ErrorKind::LoadFailed, std::string("cannot map the stack: ") + std::strerror(errno));
    if (mprotect(stack, guardSize, PROT_NONE) != 0)
        failStart(protocol::ErrorKind::LoadFailed,
                  std::string("cannot protect the stack's guard: ") + std::strerror(errno));
    auto stackBottom = reinterpret_cast<uintptr_t>(stack);
    setStackGuard(stackBottom, stackBottom + guardSize);
    uint64_t stackLimit = stackBottom + guardSize;
    uint64_t stackTop = stackBottom + guardSize + guestStackSize;
    guestMemory().add(stackLimit, guestStackSize, true, "stack");

    uint64_t teb = mapBlock("thread block");
    uint64_t peb = mapBlock("process block");
    auto put = [&](unsigned offset, uint64_t value) { guestMemory().write(teb + offset, &value, arch::pointerSize); };
    put(arch::tebExceptionList, arch::noExceptionHandler);
    put(arch::tebStackBase, stackTop);
    put(arch::tebStackLimit, stackLimit);
    put(arch::tebSelf, teb);
    put(arch::tebProcessId, plan.processId);
    put(arch::tebThreadId, 1);
    put(arch::tebPeb, peb);
    if (!arch::installThreadBlock(teb))
        failStart(protocol::ErrorKind::LoadFailed, "cannot install the thread block");
    std::string error;
    bool unavailable = false;
    if (!sealForProgram(ntdll->base + head->virtualAddress, error, unavailable))
        failStart(unavailable ? protocol::ErrorKind::SandboxUnavailable : protocol::ErrorKind::LoadFailed, error);
    vantuEnterGuest(ntdll->entry, block, stackTop);
}

} // namespace vantu::guest
