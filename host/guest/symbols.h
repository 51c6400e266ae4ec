// Names for addresses in the guest, for fault reports: the function (from
// the image's symbols), export or image an address lies in, or what the
// host mapped there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantu::guest {

struct LoadedImage;

// How reports name an image: "user32.dll" for a module, the file name
// ("prog.exe") for the program.
std::string displayName(const LoadedImage& image);

// "user32.dll!fillRectangle+0x1a" from the image's symbols; for an image
// without them "user32.dll!EndPaint+0x86 (nearest export; no symbols)" or
// "prog.exe+0x1234 (no symbols)"; outside every image
// "0x7f0000001000 (stack)" with what the host mapped there.
std::string describeAddress(uint64_t address);
// Whether address lies in an executable section of an image.
bool isCode(uint64_t address);
// Where the function that holds address starts, from its image's
// symbols; 0 when they do not say.
uint64_t functionStart(uint64_t address);
// The export that starts exactly at address, as "msvcrt.dll!_fmode".
std::optional<std::string> exportStartingAt(uint64_t address);

} // namespace vantu::guest
