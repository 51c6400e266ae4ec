#include "host/guest/exit_guard.h"

#include <cstring>
#include <vector>

#include "host/common/exit_guards.h"
#include "host/guest/arch.h"
#include "host/guest/stub_page.h"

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

StubPages page;
std::vector<const GuardedExport*> made;

uint64_t first() { return reinterpret_cast<uintptr_t>(page.base); }

} // namespace

uint64_t exitGuardFor(const std::string& name, uint64_t target)
{
    const GuardedExport* entry = nullptr;
    for (const GuardedExport& g : guarded)
        if (name == g.name)
            entry = &g;
    if (!entry)
        return 0;
    std::string why;
    if (!page.base && !mapStubPages(pageSize, "exit guards", page, why))
        return 0;
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i] == entry)
            return first() + i * guardStride;
    uint64_t at = first() + made.size() * guardStride;
    // Without a guard the import binds straight to the export, as in a run
    // without the compatibility module.
    bool written = addToStubPages(page, "exit guards", why, [&](uint8_t* base) {
        uint8_t* code = base + made.size() * guardStride;
        std::memcpy(code, arch::exitGuardCode, sizeof arch::exitGuardCode);
        std::memcpy(code + arch::exitGuardTargetOffset, &target, arch::pointerSize);
    });
    if (!written)
        return 0;
    made.push_back(entry);
    return at;
}

std::optional<GuardStop> guardStopAt(uint64_t address, uint32_t firstArgument)
{
    for (size_t i = 0; i < made.size(); ++i) {
        if (address != first() + i * guardStride + sizeof arch::exitGuardCode - 1)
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
