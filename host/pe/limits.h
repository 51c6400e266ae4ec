// What the PE parser accepts of an image, named once: the host's protocol
// carries what the parser read (sections and names in a Loaded event), so
// it takes these limits from here rather than restating them. Raising one
// raises both sides together, and an honest event always decodes.
#pragma once

#include <cstdint>

namespace vantu::pe {

inline constexpr uint32_t maxSections = 96;     // per image
inline constexpr uint32_t maxNameLength = 4096; // bytes of one name: module, import, export, symbol
// The DOS header and the PE file header lie in the file's first 64 KiB, so
// that much is all anyone reads to choose the guest (the runner, by pread).
inline constexpr uint32_t headerWindow = 64u << 10;

} // namespace vantu::pe
