// The conformance kit against vantu's own stand-in kernel: every case on
// both architectures gives what the kit expects, and a changed log line,
// record field, pixel or status is named by one line each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <png.h>

#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;
namespace fs = std::filesystem;

namespace {

std::string tool() { return buildDir() + "/bin/vantu-conformance"; }
std::string kit() { return buildDir() + "/share/vantu/conformance"; }

// The line feeds are stripped here and put back by writeLines, so an edited file differs only in
// the edited line. A file that can't be opened gives an empty list, so callers check the size
// before they index.
std::vector<std::string> readLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces the whole file. The stream closes on return, so the text is on disk before the tool is
// started to compare it.
void writeLines(const fs::path& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path);
    for (const std::string& line : lines)
        out << line << "\n";
}

// Changes one pixel of a PNG file to another colour.
void changePixel(const fs::path& path, uint32_t x, uint32_t y)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // A failed ASSERT leaves only this function, not the calling test, which then goes on with the
    // picture unchanged.
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    // Must come between begin and finish: it makes libpng deliver three bytes a pixel whatever the
    // file holds, and PNG_IMAGE_SIZE below depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // Rows are packed without padding (row stride 0 in both calls), so in an image 100 wide, pixel
    // (5,7) starts at byte (7 * 100 + 5) * 3 = 2115.
    uint8_t* p = &pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    // Flipping every bit of red gives a different value whatever it was, so exactly one pixel
    // changes.
    p[0] ^= 0xFF;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

TEST(ConformanceKit, PassesAgainstVantu)
{
    std::string out = scratchFile("conformance-all");
    RunResult run = runCommand("'" + tool() + "' run '" + out + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    RunResult compared = runCommand("'" + tool() + "' compare '" + kit() + "' '" + out + "'");
    EXPECT_EQ(compared.status, 0) << compared.output;
    EXPECT_NE(compared.output.find("no differences in"), std::string::npos) << compared.output;
}

// Runs one case afresh, then spoils four of its results, two for each architecture, so that every
// message must name the right architecture as well as the right item.
TEST(ConformanceKit, NamesEachDifference)
{
    fs::path out = scratchFile("conformance-changed");
    RunResult run = runCommand("'" + tool() + "' run --case kernel-probes '" + out.string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    fs::path i386 = out / "kernel-probes" / "i386";
    fs::path x86_64 = out / "kernel-probes" / "x86_64";

    std::vector<std::string> log = readLines(i386 / "log.txt");
    ASSERT_GT(log.size(), 3u);
    log[2] = "a line the kernel never wrote";
    writeLines(i386 / "log.txt", log);

    std::vector<std::string> trace = readLines(x86_64 / "trace.jsonl");
    size_t showWindow = 0;
    while (showWindow < trace.size() && trace[showWindow].find("\"showWindow\"") == std::string::npos)
        ++showWindow;
    ASSERT_LT(showWindow, trace.size());
    size_t at = trace[showWindow].find("\"result\":1");
    ASSERT_NE(at, std::string::npos) << trace[showWindow];
    // The pattern is 10 characters long and so is its replacement; the rest of the record stays as
    // it was.
    trace[showWindow].replace(at, 10, "\"result\":7");
    writeLines(x86_64 / "trace.jsonl", trace);

    changePixel(x86_64 / "frames" / "window1-frame1.png", 5, 7);
    writeLines(i386 / "status", {"0"});

    RunResult compared =
        runCommand("'" + tool() + "' compare --case kernel-probes '" + kit() + "' '" + out.string() + "'");
    EXPECT_EQ(compared.status, 1) << compared.output;
    // The trace record is also counted from one, hence showWindow + 1.
    const std::string expected[] = {
        "kernel-probes/i386: status: expected 113, got 0",
        "kernel-probes/i386: log line 3: expected \"tmemcpy\", got \"a line the kernel never wrote\"",
        "kernel-probes/x86_64: trace record " + std::to_string(showWindow + 1) +
            " (kernel showWindow): .result: expected 1, got 7",
        "kernel-probes/x86_64: frame window1-frame1.png: 1 pixels differ, the first at (5,7)",
    };
    for (const std::string& line : expected)
        EXPECT_NE(compared.output.find(line), std::string::npos) << "missing: " << line << "\n" << compared.output;
    EXPECT_NE(compared.output.find("4 differences"), std::string::npos) << compared.output;
}

TEST(ConformanceKit, RefusesWhatIsNoKit)
{
    // Status 2 sets a kit that can't be read apart from status 1, which means differences were
    // found.
    RunResult compared = runCommand("'" + tool() + "' compare /nonexistent '" + scratchFile("none") + "'");
    EXPECT_EQ(compared.status, 2) << compared.output;
    EXPECT_NE(compared.output.find("vantu-conformance: cannot read /nonexistent/cases.json"), std::string::npos)
        << compared.output;
}

} // namespace
