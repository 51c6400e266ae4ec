// Writes one presented frame as a PNG file. A pixel word is 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::runner {

bool writeFramePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                   std::string& error);

} // namespace vantu::runner
