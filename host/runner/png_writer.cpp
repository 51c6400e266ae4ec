#include "host/runner/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <png.h>
#include <vector>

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

void flushBytes(png_structp) { }

void onError(png_structp png, png_const_charp message)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out && out->error.empty())
        out->error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

// A frame up to this size is compressed in one piece by libdeflate, which
// takes about half zlib's time; a larger one streams through zlib a row at
// a time, so that the runner holds no copy of it.
constexpr size_t wholeFrameLimit = 16u << 20;

// The image data of a PNG with the Sub filter on every row: per row the
// filter's byte, then each of R, G and B less the same channel of the
// pixel to its left (the pixels are words B, G, R, unused).
std::vector<uint8_t> subFilteredRows(uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    size_t rowBytes = size_t{width} * 3 + 1;
    std::vector<uint8_t> rows(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels.data() + size_t{y} * width * 4;
        uint8_t* out = rows.data() + size_t{y} * rowBytes;
        *out++ = PNG_FILTER_VALUE_SUB;
        uint8_t r = 0, g = 0, b = 0;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = static_cast<uint8_t>(in[2] - r);
            out[1] = static_cast<uint8_t>(in[1] - g);
            out[2] = static_cast<uint8_t>(in[0] - b);
            r = in[2];
            g = in[1];
            b = in[0];
        }
    }
    return rows;
}

// libpng writes the signature, the header and the chunks (with their CRCs);
// libdeflate compresses the rows into the one IDAT chunk.
void writeWholeFrame(png_structp png, uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    std::vector<uint8_t> rows = subFilteredRows(width, height, pixels);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (!compressor)
        png_error(png, "cannot start the compressor");
    std::vector<uint8_t> data(libdeflate_zlib_compress_bound(compressor, rows.size()));
    size_t size = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), data.data(), data.size());
    libdeflate_free_compressor(compressor);
    if (size == 0)
        png_error(png, "cannot compress the frame");
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), size);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}

void writeRowByRow(png_structp png, png_infop info, uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    // The rows are read where they lie: B, G, R and an unused byte that
    // the encoder drops.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, info);
}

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
        if (size_t{width} * height * 4 <= wholeFrameLimit)
            writeWholeFrame(png, width, height, pixels);
        else
            writeRowByRow(png, info, width, height, pixels);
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
