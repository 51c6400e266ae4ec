#include "conformance/tool/png_pixels.h"

#include <png.h>

namespace conformance {

bool readPng(const std::filesystem::path& path, Picture& picture, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return false;
    }
    // Frames are at most 8192 pixels a side; anything larger is no frame.
    if (image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        error = "larger than any frame";
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    // B, G, R, A in memory is 0xAARRGGBB on this little-endian machine: the
    // framebuffer's top byte is ignored, so alpha is too.
    for (uint32_t& p : picture.pixels)
        p &= 0x00FFFFFF;
    return true;
}

} // namespace conformance
