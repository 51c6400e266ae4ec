// The narrow command line and main's arguments, from the system's wide
// command line (msvcrt's _wcmdln). Arguments are separated by spaces or
// tabs; double quotes group spaces into one argument and are dropped.
#include "compat/msvcrt_imports.h"
#include "compat/runtime_state.h"
#include "frame/kernel32_imports.h"

namespace {

int32_t argumentCount = 0;
char** argumentVector = nullptr;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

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

// Splits `line` into `copy` (at least as long), one NUL-terminated argument
// after another; stores each start in `starts` when it is given. Returns
// the number of arguments.
int32_t split(const char* line, char* copy, char** starts)
{
    int32_t count = 0;
    const char* in = line;
    char* out = copy;
    for (;;) {
        while (isSpace(*in))
            ++in;
        if (!*in)
            return count;
        if (starts)
            starts[count] = out;
        ++count;
        bool quoted = false;
        for (; *in && (quoted || !isSpace(*in)); ++in) {
            if (*in == '"')
                quoted = !quoted;
            else
                *out++ = *in;
        }
        *out++ = 0;
    }
}

} // namespace

void buildArguments()
{
    narrowCommandLine = narrowed(_wcmdln);
    size_t length = 0;
    while (narrowCommandLine[length])
        ++length;
    auto* copy = static_cast<char*>(heapAllocate(length + 1));
    argumentCount = split(narrowCommandLine, copy, nullptr);
    argumentVector = static_cast<char**>(heapAllocate((argumentCount + 1) * sizeof(char*)));
    split(narrowCommandLine, copy, argumentVector);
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
