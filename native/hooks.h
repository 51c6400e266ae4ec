// The three runtime-allocation hooks behind vantuDovraReserve,
// vantuDovraAllocate and vantuDovraFree.
#pragma once

namespace native {

// Puts the first-call functions into the three slots.
void installHooks();

} // namespace native
