// memset for the program itself (see memcpy.cpp for why).
#include "frame/memory.h"

extern "C" void* memset(void* destination, int value, size_t count)
{
    fillBytes(destination, static_cast<unsigned char>(value), count);
    return destination;
}
