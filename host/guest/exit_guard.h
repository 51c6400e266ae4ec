// Guards for the C runtime's calls that never return. msvcrt's exit,
// _amsg_exit and abort log their line and return to their caller, as the
// system defines them; the stock mingw-w64 runtime, compiled to treat them
// as never returning, has no code after such a call and would run on into
// whatever follows it (its own start-up again). A program that uses the
// compatibility module therefore calls them through a guard: the guard
// calls msvcrt's export unchanged and, once it returns, stops the program
// there with one line naming it and the code the program asked to end with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantu::guest {

struct GuardStop {
    std::string line; // names the export and why the program ends there
    uint32_t exitCode = 0;
};

// The guard for msvcrt's export `name` calling `target`, or 0 if the name
// is not guarded (or no guard page could be made).
uint64_t exitGuardFor(const std::string& name, uint64_t target);
// Whether the int3 at `address` ends a guard; `firstArgument` is what the
// guard kept of the call's first argument (ecx / rcx at the stop).
std::optional<GuardStop> guardStopAt(uint64_t address, uint32_t firstArgument);

} // namespace vantu::guest
