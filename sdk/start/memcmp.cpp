// memcmp for the program itself (see memcpy.cpp for why).
#include <stddef.h>

extern "C" int memcmp(const void* first, const void* second, size_t count)
{
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}
