// How much of a PE file its headers ask for: the headers, every section's
// raw data, the certificate table and the COFF symbol and string tables.
// Bytes past all of them (padding, an overlay) are never read, so a valid
// image padded to any size loads from its first pages.
#pragma once

#include <cstdint>
#include <span>

namespace vantu::pe {

// The most of an image file that is read; an image whose headers ask for
// more is refused (README, "Isolation").
inline constexpr uint64_t maxImageFileBytes = 256u << 20;

// The number of bytes from the start of a file of fileSize bytes that the
// parser and the symbol reader need, given its first prefix.size() bytes.
// When the prefix does not reach far enough to tell, the answer is larger
// than the prefix: read that much and ask again. When the headers point
// past the end of the file the answer is the whole file, so that the
// parser names the defect as it would with every byte at hand.
uint64_t fileBytesNeeded(std::span<const uint8_t> prefix, uint64_t fileSize);

} // namespace vantu::pe
