#include "host/guest/user_copy.h"

#include "host/guest/arch.h"

extern "C" {
// Labels in user_copy_<arch>.S: the copying instruction and its fix-up.
extern const char vantuCopyGuestMemoryAccess[];
extern const char vantuCopyGuestMemoryFixup[];
}

namespace vantu::guest {

bool recoverFromCopyFault(ucontext_t* uc)
{
    if (arch::instructionPointer(uc) != reinterpret_cast<uintptr_t>(vantuCopyGuestMemoryAccess))
        return false;
    arch::setInstructionPointer(uc, reinterpret_cast<uintptr_t>(vantuCopyGuestMemoryFixup));
    return true;
}

} // namespace vantu::guest
