#include "host/runner/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace vantu::runner {

namespace {

struct PngOutput {
    FILE* file = nullptr;
    uint64_t budget = 0;
    uint64_t written = 0;
    bool overBudget = false;
    bool failed = false;
    std::string error;
};

void writeBytes(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (size > out->budget - out->written) {
        out->overBudget = true;
        png_error(png, "over budget");
    }
    if (std::fwrite(data, 1, size, out->file) != size) {
        out->failed = true;
        out->error = std::strerror(errno);
        png_error(png, "write failed");
    }
    out->written += size;
}

void flushBytes(png_structp) {}

void onError(png_structp png, png_const_charp message)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out && out->error.empty())
        out->error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

} // namespace

PngWritten writeFramePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         uint64_t budget, uint64_t& written, std::string& error)
{
    written = 0;
    if (width == 0 || height == 0 || pixels.size() < static_cast<size_t>(width) * height * 4) {
        error = "empty framebuffer";
        return PngWritten::Failed;
    }
    PngOutput out;
    out.budget = budget;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        error = std::strerror(errno);
        return PngWritten::Failed;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(out.file);
        error = "cannot start the PNG encoder";
        return PngWritten::Failed;
    }
    volatile bool ok = false; // survives the encoder's longjmp
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, writeBytes, flushBytes);
        // The encoder's cost is nearly all in choosing filters and deep
        // compression: one fixed filter and a fast level keep a frame's
        // pixels exact at a fraction of the time.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        // The rows are read where they lie: B, G, R and an unused byte
        // that the encoder drops.
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width * 4));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(out.file) != 0 && ok) {
        ok = false;
        out.failed = true;
        out.error = std::strerror(errno);
    }
    written = out.written;
    if (ok)
        return PngWritten::Yes;
    error = out.error.empty() ? "the PNG encoder failed" : out.error;
    return out.overBudget ? PngWritten::OverBudget : PngWritten::Failed;
}

} // namespace vantu::runner
