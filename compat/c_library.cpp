// The few C library functions the runtime (and ordinary C code, such as a
// structure cleared with "= {0}") calls that msvcrt does not export.
#include "frame/kernel32_imports.h"
#include "frame/memory.h"

extern "C" {

void CDECL releaseBlock(void* block) { free(block); }

void* CDECL memset(void* destination, int value, size_t count)
{
    fillBytes(destination, static_cast<unsigned char>(value), count);
    return destination;
}

char* CDECL strchr(const char* text, int wanted)
{
    char c = static_cast<char>(wanted);
    for (;; ++text) {
        if (*text == c)
            return const_cast<char*>(text);
        if (!*text)
            return nullptr;
    }
}

int CDECL atoi(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Unsigned arithmetic: an overflowing number wraps instead of being
    // undefined.
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<unsigned>(*text - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

// The system has no error texts; every number gets the same one.
char* CDECL strerror(int)
{
    static char text[] = "unknown error";
    return text;
}

} // extern "C"
