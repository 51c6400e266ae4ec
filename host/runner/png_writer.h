// Writes one presented frame as a PNG file. A pixel word is 0x00RRGGBB,
// little-endian: the bytes B, G, R, unused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantu::runner {

enum class PngWritten { Yes, Failed, OverBudget };

class WholeFrameEncoder;

// A frame taken out of memory its program may change at any moment, then
// written as its PNG file. The frame is copied once, in the form the file
// holds it (a frame of at most 16 MiB of pixels as its filtered rows; a
// larger one as its pixels): nothing else reads the program's memory, so
// a program that draws on meanwhile can at worst tear its own picture.
class PngFrameWriter {
public:
    PngFrameWriter();
    ~PngFrameWriter();
    PngFrameWriter(const PngFrameWriter&) = delete;
    PngFrameWriter& operator=(const PngFrameWriter&) = delete;

    // Copies the frame out; once it returns, `pixels` is not read again.
    // False, with the reason, when the frame is empty or memory runs out.
    bool take(uint32_t width, uint32_t height, std::span<const uint8_t> pixels, std::string& error);
    // Writes the frame taken last to `path`, as writeFramePng does.
    PngWritten write(const std::string& path, uint64_t budget, uint64_t& written, std::string& error);
    // The file of the frame taken last when it was taken in one piece:
    // valid until the next take; empty otherwise or when it cannot be
    // compressed.
    std::span<const uint8_t> encode();

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::unique_ptr<WholeFrameEncoder> encoder_; // taken when a frame first needs it
    std::vector<uint8_t> pixels_;                // a frame above the one-piece limit
};

// Writes the frame to `path`, stopping with OverBudget once the file would
// exceed `budget` bytes; `written` is the file's size when done. The
// pixels are the ones the file holds, whatever path the encoder takes.
PngWritten writeFramePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         uint64_t budget, uint64_t& written, std::string& error);

// The file of a frame of at most 16 MiB of pixels, encoded in one piece
// (the Sub filter on every row, zlib level 1 in strips, on the run's
// helper threads once they are ready) with this thread's reused buffers:
// valid until the thread encodes again; empty when the frame is larger or
// the encoder cannot start. For the benchmark.
std::span<const uint8_t> encodeWholeFramePng(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

// Makes an encoder ready in the background while the guest starts, so
// that the run's first frame finds it warm; then, with processors to
// spare, helper threads that compress each frame in strips with it. Once
// is enough.
void warmUpFrameEncoder();
// The helpers are ready: frames are compressed in strips from now on.
bool frameHelpersReady();

// The rows as that file holds them before compression, for the
// benchmark's floor.
std::vector<uint8_t> subFilteredRows(uint32_t width, uint32_t height, std::span<const uint8_t> pixels);

} // namespace vantu::runner
