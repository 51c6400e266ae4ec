// The narrow command line and main's arguments, from the system's wide
// command line (msvcrt's _wcmdln), split by the C runtime's rules.
#include "compat/msvcrt_imports.h"
#include "compat/runtime_state.h"
#include "frame/command_line.h"
#include "frame/kernel32_imports.h"

namespace {

int32_t argumentCount = 0;
char** argumentVector = nullptr;

// Each code unit above 0xFF, which has no narrow form here, becomes '?'.
char* narrowed(const char16_t* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    auto* out = static_cast<char*>(heapAllocate(length + 1));
    for (size_t i = 0; i < length; ++i)
        out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    return out; // the heap's blocks are zero: the terminator is there
}

} // namespace

void buildArguments()
{
    using vantu::arguments::splitArguments;
    narrowCommandLine = narrowed(_wcmdln);
    vantu::arguments::ArgumentSizes sizes = splitArguments(narrowCommandLine, nullptr, nullptr);
    auto* text = static_cast<char*>(heapAllocate(sizes.characters + 1));
    argumentVector = static_cast<char**>(heapAllocate((sizes.count + 1) * sizeof(char*)));
    splitArguments(narrowCommandLine, text, argumentVector);
    argumentCount = static_cast<int32_t>(sizes.count);
}

// The runtime's call for main's arguments and environment. Wildcards are
// not expanded: the system has no files.
extern "C" int32_t CDECL getMainArguments(int32_t* count, char*** vector, char*** environment, int32_t, void*)
{
    *count = argumentCount;
    *vector = argumentVector;
    *environment = narrowEnvironment;
    return 0;
}
