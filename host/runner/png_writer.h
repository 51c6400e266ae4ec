// Writes one presented frame as a PNG file. A pixel word is 0x00RRGGBB,
// little-endian: the bytes B, G, R, unused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantu::runner {

enum class PngWritten { Yes, Failed, OverBudget };

// Writes the frame to `path`, stopping with OverBudget once the file would
// exceed `budget` bytes; `written` is the file's size when done. The
// pixels are the ones the file holds, whatever path the encoder takes.
PngWritten writeFramePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         uint64_t budget, uint64_t& written, std::string& error);

// The file of a frame of at most 16 MiB of pixels, encoded in one piece
// (the Sub filter on every row, libdeflate level 1) with this thread's
// reused buffers: valid until the thread encodes again; empty when the
// frame is larger or the encoder cannot start.
std::span<const uint8_t> encodeWholeFramePng(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// Makes an encoder ready in the background while the guest starts, so
// that the run's first frame finds it warm. Once is enough.
void warmUpFrameEncoder();

// The rows as that file holds them before compression, for the
// benchmark's floor.
std::vector<uint8_t> subFilteredRows(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

} // namespace vantu::runner
