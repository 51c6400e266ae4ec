// Byte copying and filling for the freestanding modules. They are written
// as string instructions so that the compiler can never turn them into
// calls of memcpy or memset: in ntdll and msvcrt those names are exports
// that deliberately do nothing.
#pragma once

#include <stddef.h>

inline void copyBytes(void* destination, const void* source, size_t count)
{
    __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
}

inline void fillBytes(void* destination, unsigned char value, size_t count)
{
    __asm__ volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
}

// Bytes of a zero-terminated UTF-16 text, its terminator included.
inline size_t textBytes(const char16_t* text)
{
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    return (units + 1) * sizeof(char16_t);
}
