#include "host/guest/exit_guard.h"

#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "host/guest/arch.h"

namespace vantu::guest {

namespace {

struct GuardedExport {
    const char* name;
    bool codeIsArgument; // exit(code); otherwise the C runtime's fixed code
    uint32_t fixedCode;
};

// The C runtime's codes: _amsg_exit ends with 255, abort with 3.
constexpr GuardedExport guarded[] = {
    {"_amsg_exit", false, 255},
    {"abort", false, 3},
    {"exit", true, 0},
};

constexpr size_t pageSize = 4096;
constexpr size_t guardStride = 32;

#if defined(__x86_64__)
// x86-64: called with rsp = 8 mod 16 and the code in rcx.
constexpr uint8_t guardCode[] = {
    0x48, 0x83, 0xEC, 0x28,             // sub rsp, 0x28         home area; rsp 16-aligned for the call
    0x48, 0x89, 0x4C, 0x24, 0x20,       // mov [rsp+0x20], rcx   keep the code
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, // mov rax, target
    0xFF, 0xD0,                         // call rax
    0x48, 0x8B, 0x4C, 0x24, 0x20,       // mov rcx, [rsp+0x20]   the code, for the report
    0xCC,                               // int3                  the stop
};
constexpr size_t targetOffset = 11;
#else
// i386, C convention: the code at [esp+4].
constexpr uint8_t guardCode[] = {
    0xFF, 0x74, 0x24, 0x04, // push dword [esp+4]   the code, as the argument again
    0xB8, 0, 0, 0, 0,       // mov eax, target
    0xFF, 0xD0,             // call eax
    0x59,                   // pop ecx              the code, for the report
    0xCC,                   // int3                 the stop
};
constexpr size_t targetOffset = 5;
#endif
static_assert(sizeof guardCode <= guardStride);

uint64_t page = 0;
std::vector<const GuardedExport*> made;

} // namespace

uint64_t exitGuardFor(const std::string& name, uint64_t target)
{
    const GuardedExport* entry = nullptr;
    for (const GuardedExport& g : guarded)
        if (name == g.name)
            entry = &g;
    if (!entry)
        return 0;
    if (page == 0) {
        void* at = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            return 0;
        std::memset(at, 0xCC, pageSize); // int3
        page = reinterpret_cast<uintptr_t>(at);
    }
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i] == entry)
            return page + i * guardStride;
    uint64_t at = page + made.size() * guardStride;
    auto* code = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(at));
    mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), pageSize, PROT_READ | PROT_WRITE);
    std::memcpy(code, guardCode, sizeof guardCode);
    std::memcpy(code + targetOffset, &target, arch::pointerSize);
    mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), pageSize, PROT_READ | PROT_EXEC);
    made.push_back(entry);
    return at;
}

std::optional<GuardStop> guardStopAt(uint64_t address, uint32_t firstArgument)
{
    for (size_t i = 0; i < made.size(); ++i) {
        if (address != page + i * guardStride + sizeof guardCode - 1)
            continue;
        const GuardedExport& g = *made[i];
        uint32_t code = g.codeIsArgument ? firstArgument : g.fixedCode;
        return GuardStop{std::string("msvcrt.dll!") + g.name +
                             " returned, as the system's does; the C runtime cannot go on past it, so the "
                             "program ends there with code " + std::to_string(code),
                         code};
    }
    return std::nullopt;
}

} // namespace vantu::guest
