// memcpy, memmove, memset and memcmp for the program itself. Both compilers
// call them behind a program's back (a local array initialised from a
// string, a structure cleared with "= {}" or copied whole), as every
// freestanding C program must provide them. The system's own exports of
// those names do nothing (msvcrt's memcpy is a logging stub, ntdll's memset
// writes nothing), so the start-up library, which comes before the import
// libraries on vantu-cc's link line, gives the program real ones instead.
#include "frame/memory.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count)
{
    copyBytes(destination, source, count);
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (to <= from || to >= from + count) {
        copyBytes(to, from, count);
        return destination;
    }
    // The destination overlaps the end of the source: copy from the last
    // byte down, so that no byte is overwritten before it is read.
    to += count - 1;
    from += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    fillBytes(destination, static_cast<unsigned char>(value), count);
    return destination;
}

int memcmp(const void* first, const void* second, size_t count)
{
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

} // extern "C"
