// memmove for the program itself (see memcpy.cpp for why).
#include "frame/memory.h"

extern "C" void* memmove(void* destination, const void* source, size_t count)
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
