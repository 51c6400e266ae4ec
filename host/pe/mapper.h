// Lays a parsed PE image out in memory as the loader maps it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/pe/image.h"

namespace vantu::pe {

// Lays the image out in `memory` (at least sizeOfImage bytes, already zero):
// headers, then each section's raw data (its mappedSize() bytes), and
// applies every base relocation for the actual load address `actualBase`
// (delta = actualBase - imageBase; HIGHLOW adds the low 32 bits, DIR64 adds
// 64). It checks every copy and fixup against `file` and `memory` again, so
// an Image that does not come from parse(file) cannot make it write or read
// out of bounds either.
bool mapImage(const Image& image, std::span<const uint8_t> file, std::span<uint8_t> memory, uint64_t actualBase,
              std::string& error);

} // namespace vantu::pe
