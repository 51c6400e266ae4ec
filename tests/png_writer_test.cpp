// The PNG writer keeps every pixel, whichever way it encodes the frame (a
// small frame in one piece, a large one row by row), writes the frame as
// it was when taken, and stops at its byte budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/runner/png_writer.h"

namespace {

using vantu::runner::PngFrameWriter;
using vantu::runner::PngWritten;
using vantu::runner::writeFramePng;

// Words 0x00RRGGBB with flat runs and noise, so that filters and matches
// both have something to do.
std::vector<uint8_t> framePixels(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        seed = seed * 1103515245 + 12345;
        bool flat = (i / 97) % 3 == 0;
        pixels[i * 4 + 0] = static_cast<uint8_t>(flat ? 0x20 : seed >> 24);
        pixels[i * 4 + 1] = static_cast<uint8_t>(flat ? 0x40 : seed >> 16);
        pixels[i * 4 + 2] = static_cast<uint8_t>(flat ? 0x80 : seed >> 8);
        pixels[i * 4 + 3] = 0xAB; // unused: never in the file
    }
    return pixels;
}

// The pixels of the PNG file at path (0x00RRGGBB words, as B, G, R, A),
// and how many of them differ from `expected` in R, G or B.
size_t pixelsDiffering(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& expected)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
    if (read.size() != expected.size())
        return SIZE_MAX;
    size_t differing = 0;
    for (size_t i = 0; i < read.size(); i += 4)
        differing += read[i] != expected[i] || read[i + 1] != expected[i + 1] || read[i + 2] != expected[i + 2];
    return differing;
}

// Each test writes files of its own (the tests run side by side).
void expectEveryPixelSurvives(const std::string& test)
{
    struct Case {
        const char* what;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"one pixel", 1, 1},
        {"a small frame, in one piece", 640, 480},
        {"rows that end between groups of four pixels", 643, 5},
        {"one row", 8192, 1},
        {"a frame in one piece of many strips", 1920, 1080},
        {"a frame above the one-piece limit, row by row", 2100, 2100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels = framePixels(c.width, c.height);
        std::string path = testing::TempDir() + "/png-writer-" + test + "-" + std::to_string(c.width) + ".png";
        uint64_t written = 0;
        std::string error;
        ASSERT_EQ(writeFramePng(path, c.width, c.height, pixels, 1ull << 32, written, error), PngWritten::Yes) << error;
        EXPECT_EQ(pixelsDiffering(path, c.width, c.height, pixels), 0u);
        std::remove(path.c_str());
    }
}

TEST(PngWriter, EveryPixelSurvivesEitherEncoding) { expectEveryPixelSurvives("alone"); }

// A run's frames, once its encoder has warmed, are compressed in strips
// on helper threads: the strips join into one stream of the same pixels.
TEST(PngWriter, EveryPixelSurvivesCompressionInStrips)
{
    vantu::runner::warmUpFrameEncoder();
    for (int waited = 0; !vantu::runner::frameHelpersReady() && waited < 10000; ++waited)
        usleep(1000);
    if (!vantu::runner::frameHelpersReady())
        GTEST_SKIP() << "no processor to spare for the helpers";
    expectEveryPixelSurvives("helped");
}

// The program draws on once its frame is taken: what it draws then is
// never in the file, whichever way the frame is encoded.
TEST(PngWriter, WritesTheFrameAsTaken)
{
    for (uint32_t side : {480u, 2100u}) {
        SCOPED_TRACE(side);
        std::vector<uint8_t> pixels = framePixels(side, side);
        const std::vector<uint8_t> taken = pixels;
        PngFrameWriter writer;
        std::string error;
        ASSERT_TRUE(writer.take(side, side, pixels, error)) << error;
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(~pixels[i]);
        std::string path = testing::TempDir() + "/png-writer-taken-" + std::to_string(side) + ".png";
        uint64_t written = 0;
        ASSERT_EQ(writer.write(path, 1ull << 32, written, error), PngWritten::Yes) << error;
        EXPECT_EQ(pixelsDiffering(path, side, side, taken), 0u);
        std::remove(path.c_str());
    }
}

TEST(PngWriter, StopsAtItsBudget)
{
    for (uint32_t side : {64u, 2100u}) {
        SCOPED_TRACE(side);
        std::vector<uint8_t> pixels = framePixels(side, side);
        std::string path = testing::TempDir() + "/png-writer-budget-" + std::to_string(side) + ".png";
        uint64_t written = 0;
        std::string error;
        EXPECT_EQ(writeFramePng(path, side, side, pixels, 100, written, error), PngWritten::OverBudget);
        EXPECT_LE(written, 100u);
        std::remove(path.c_str());
    }
}

} // namespace
