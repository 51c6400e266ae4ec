#include "host/guest/exit_guard.h"

#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "host/common/exit_guards.h"
#include "host/guest/arch.h"

namespace vantu::guest {

namespace {

struct GuardedExport {
    const char* name;
    bool codeIsArgument; // exit(code); otherwise the C runtime's fixed code
    uint32_t fixedCode;
};

constexpr GuardedExport guarded[] = {
#define VANTU_GUARDED_EXPORT(name, codeIsArgument, fixedCode) {#name, codeIsArgument, fixedCode},
    VANTU_EXIT_GUARDED_EXPORTS(VANTU_GUARDED_EXPORT)
#undef VANTU_GUARDED_EXPORT
};

constexpr size_t pageSize = 4096;
constexpr size_t guardStride = 32;

static_assert(sizeof arch::exitGuardCode <= guardStride);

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
    // The page is never writable and executable at once. Without a guard
    // the import binds straight to the export, as in a run without the
    // compatibility module.
    void* pageStart = reinterpret_cast<void*>(static_cast<uintptr_t>(page));
    if (mprotect(pageStart, pageSize, PROT_READ | PROT_WRITE) != 0)
        return 0;
    std::memcpy(code, arch::exitGuardCode, sizeof arch::exitGuardCode);
    std::memcpy(code + arch::exitGuardTargetOffset, &target, arch::pointerSize);
    if (mprotect(pageStart, pageSize, PROT_READ | PROT_EXEC) != 0)
        return 0;
    made.push_back(entry);
    return at;
}

std::optional<GuardStop> guardStopAt(uint64_t address, uint32_t firstArgument)
{
    for (size_t i = 0; i < made.size(); ++i) {
        if (address != page + i * guardStride + sizeof arch::exitGuardCode - 1)
            continue;
        const GuardedExport& g = *made[i];
        uint32_t code = g.codeIsArgument ? firstArgument : g.fixedCode;
        return GuardStop{std::string("msvcrt.dll!") + g.name +
                             " returned, as the system's does; the C runtime cannot go on past it, so the "
                             "program ends there with code " +
                             std::to_string(code),
                         code};
    }
    return std::nullopt;
}

} // namespace vantu::guest
