#include "host/runner/png_writer.h"

#include <cstdio>
#include <png.h>

namespace vantu::runner {

bool writeFramePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                   std::string& error)
{
    if (width == 0 || height == 0 || pixels.size() < static_cast<size_t>(width) * height * 4) {
        error = "empty framebuffer";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    // Little-endian 0x00RRGGBB words are the bytes B, G, R, unused.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> opaque(pixels.begin(), pixels.begin() + static_cast<size_t>(width) * height * 4);
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 0xFF;
    if (!png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), static_cast<png_int_32>(width * 4), nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}

} // namespace vantu::runner
