// Names for addresses in the guest, for fault reports: the export or image
// an address lies in, or what the host mapped there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantu::guest {

// "user32.dll!FillRect+0x1a", "kernel32.dll+0x1234", or outside every
// image "0x7f0000001000 (stack)" with what the host mapped there.
std::string describeAddress(uint64_t address);
// The export that starts exactly at address, as "msvcrt.dll!_fmode".
std::optional<std::string> exportStartingAt(uint64_t address);

} // namespace vantu::guest
