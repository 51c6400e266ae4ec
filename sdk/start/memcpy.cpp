// memcpy for the program itself.
//
// The system's own exports of the memory functions do nothing (msvcrt's
// memcpy is a logging stub, ntdll's memset writes nothing), yet both
// compilers call memcpy, memmove, memset and memcmp behind a program's back
// (a local array initialised from a string, a structure cleared with
// "= {}" or copied whole), as every freestanding C program must provide
// them. So the start-up library, which comes before the import libraries on
// vantu-cc's link line, gives the program real ones, one per member: a
// program that defines some of them itself takes only the others.
#include "frame/memory.h"

extern "C" void* memcpy(void* destination, const void* source, size_t count)
{
    copyBytes(destination, source, count);
    return destination;
}
