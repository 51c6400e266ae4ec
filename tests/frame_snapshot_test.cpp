// A frame file holds the frame as presented: a program that paints the
// next frame at once, in another colour, never shows in the one before.
#include <gtest/gtest.h>

#include <filesystem>
#include <png.h>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu;
using namespace vantu::test;
namespace fs = std::filesystem;

namespace {

class FrameSnapshot : public ::testing::TestWithParam<Arch> { };

TEST_P(FrameSnapshot, EachFrameHoldsOnlyWhatWasPresented)
{
    fs::path frames = scratchFile("snapshot-" + archName(GetParam()));
    // Pictures left by an earlier run would be checked and counted with the new ones.
    fs::remove_all(frames);
    RunResult r = runRunner("run --quiet --close-after 0 --frames '" + frames.string() + "' " +
                            testProgramPath("repaint_after_present", GetParam()));
    ASSERT_EQ(r.status, 0) << r.output;
    size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(frames)) {
        std::string name = entry.path().filename().string();
        // Directory order is unspecified, so the frame number has to come from the name. std::stoi
        // stops at the first character that is not a digit: "frame3.png" gives 3.
        int frame = std::stoi(name.substr(name.rfind("frame") + 5));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, entry.path().c_str())) << name;
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it. RGB gives the three bytes per pixel that the loop
        // below steps by.
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << name;
        // Frames 1, 3, ... red; 2, 4, ... blue.
        const uint8_t want[3] = {static_cast<uint8_t>(frame % 2 ? 0xFF : 0), 0,
                                 static_cast<uint8_t>(frame % 2 ? 0 : 0xFF)};
        // Counted first, so that a bad picture gives one failure and not one per pixel.
        size_t wrong = 0;
        for (size_t i = 0; i < pixels.size(); i += 3)
            wrong += pixels[i] != want[0] || pixels[i + 1] != want[1] || pixels[i + 2] != want[2];
        EXPECT_EQ(wrong, 0u) << name << ": pixels of another frame";
        ++checked;
    }
    // Without this count an empty directory would pass.
    EXPECT_EQ(checked, 10u);
}

VANTU_BOTH_ARCHS(FrameSnapshot);

} // namespace
