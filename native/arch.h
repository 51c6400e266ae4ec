// Picks the one header that holds everything in ntdll that differs between
// the i386 and the x86-64 build. The rest of ntdll uses only its names.
#pragma once

#if defined(__x86_64__)
#include "native/arch_x86_64.h"
#elif defined(__i386__)
#include "native/arch_i386.h"
#else
#error "ntdll is built for i386 and x86-64 only"
#endif
