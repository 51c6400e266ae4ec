// Writes one presented frame as a PNG file. A pixel word is 0x00RRGGBB,
// little-endian: the bytes B, G, R, unused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantu::runner {

enum class PngWritten { Yes, Failed, OverBudget };

// Writes the frame to `path`, stopping with OverBudget once the file would
// exceed `budget` bytes; `written` is the file's size when done. The
// pixels are the ones the file holds, whatever path the encoder takes.
PngWritten writeFramePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         uint64_t budget, uint64_t& written, std::string& error);

} // namespace vantu::runner
