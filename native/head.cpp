// ntdll's .head section: the kernel gate followed by the image entry point,
// whose trampoline calls vantuInitialise (startup.cpp). The bytes are in
// the architecture header.
#include "native/arch.h"

__asm__(ARCH_HEAD_SECTION);
