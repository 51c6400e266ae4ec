// The one way the host touches the guest's memory: a copy that survives a
// fault, as a kernel's copy to and from user memory does. The program may
// unmap, move or protect its memory at any moment, so no table of what is
// mapped can say for sure that a byte is there. The copy is one
// instruction in assembly (user_copy_<arch>.S); when it faults, the fault
// handler sees the instruction pointer on it, moves it to the fix-up just
// after it, and the copy returns what it had left. Faults inside the
// kernel's SIGSYS handler and inside the crash reporter itself end so: the
// fault handlers run nested (SA_NODEFER).
#pragma once

#include <cstddef>
#include <ucontext.h>

extern "C" {
// Copies size bytes; returns how many were not copied (0: all were).
size_t vantuCopyGuestMemory(void* to, const void* from, size_t size);
}

namespace vantu::guest {

inline bool copyFaultSafe(void* to, const void* from, size_t size) { return vantuCopyGuestMemory(to, from, size) == 0; }

// For the SIGSEGV/SIGBUS handler: when the fault is the copy's, moves the
// context on to its fix-up and says so; the handler then returns at once.
bool recoverFromCopyFault(ucontext_t* uc);

} // namespace vantu::guest
