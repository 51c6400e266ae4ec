// Selects the one header that says how this guest architecture differs.
#pragma once

#if defined(__x86_64__)
#include "host/guest/arch_x86_64.h"
#elif defined(__i386__)
#include "host/guest/arch_i386.h"
#else
#error "guests run on i386 or x86-64 only"
#endif
