// The C runtime's state that the compatibility module keeps for a program
// built with the stock mingw-w64 runtime: the variables its start-up reads
// and writes, and the command line and arguments built from the system's.
#pragma once

#include "frame/win32.h"

// The runtime's FILE, laid out as the program's headers declare it: the
// program computes stdin, stdout and stderr as elements of _iob.
struct StreamRecord {
    char* next;
    int32_t count;
    char* base;
    int32_t flags;
    int32_t descriptor;
    int32_t pushedBack;
    int32_t bufferSize;
    char* temporaryName;
};
static_assert(sizeof(StreamRecord) == (sizeof(void*) == 8 ? 48 : 32));

inline constexpr int streamCount = 3; // stdin, stdout, stderr

extern "C" StreamRecord streams[streamCount];
extern "C" char* narrowCommandLine;
extern "C" char** narrowEnvironment;

// Built once from the system's command line by the module's entry.
void buildArguments();
