// The plain-C header of the kernel interface (include/vantu/kernel_calls.h):
// call numbers, records as C structures with their sizes and offsets
// asserted, and status codes, for a host kernel or a program written in C.
#pragma once

#include <ostream>

namespace kerneldoc {

void writeCHeader(std::ostream& out);

} // namespace kerneldoc
