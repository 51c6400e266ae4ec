// The example programs, run from start to exit through the runner as a
// user would run them: the windowed sample from each toolchain on its
// architecture, and its C-runtime builds, which the loader refuses when
// held to the system's own modules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/guest.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

// The runner on an example, with its frames in `frames`.
RunResult runExample(const std::string& exe, const std::filesystem::path& frames, const std::string& flags = "")
{
    return runRunner("run --timeout 30 " + flags + "--frames '" + frames.string() + "' '" VANTU_BUILD_DIR "/examples/" +
                     exe + "'");
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += "\n  " + line;
    return out;
}

// Whether `wanted` appears in `lines` in this order (other lines between).
bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    size_t next = 0;
    for (const auto& line : lines) {
        if (next < wanted.size() && line == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

class Examples : public ::testing::TestWithParam<Arch> {
protected:
    void SetUp() override
    {
        frames = std::filesystem::temp_directory_path() /
                 ("vantu-examples-" + std::to_string(::getpid()) + "-" + archName(GetParam()));
        std::filesystem::create_directories(frames);
    }
    void TearDown() override { std::filesystem::remove_all(frames); }

    std::string bits() const { return is64(GetParam()) ? "64" : "32"; }

    std::filesystem::path frames;
};

TEST_P(Examples, WindowSampleRunsItsWholeRoad)
{
    // The road of a window: registered, created, shown, painted once, closed
    // by the runner after its first frame, destroyed, and the loop ended.
    const std::vector<std::string> road = {"RegisterClassW called",
                                           "RegisterClassW done",
                                           "CreateWindowExW called",
                                           "CreateWindowExW found class {VantuSampleWindow}",
                                           "CreateWindowExW done",
                                           "ShowWindow called",
                                           "ShowWindow done",
                                           "GetMessageW called",
                                           "GetMessageW done",
                                           "DispatchMessageW called (dovra)",
                                           "WM_PAINT",
                                           "BeginPaint done",
                                           "FillRect done",
                                           "EndPaint done",
                                           "DispatchMessageW done",
                                           "GetMessageW done",
                                           "not_WM_PAINT",
                                           "DefWindowProcW called",
                                           "PostQuitMessage called",
                                           "PostQuitMessage done",
                                           "DispatchMessageW done",
                                           "GetMessageW called",
                                           "GetMessageW done"};
    // clang with our import libraries; mingw-w64 with its own, and with ours.
    for (std::string toolchain : {"clang", "mingw", "mingw-implib"}) {
        std::string exe = "window-" + toolchain + "." + bits() + ".exe";
        SCOPED_TRACE(exe);
        RunResult run = runExample(exe, frames);
        auto lines = run.lines();
        EXPECT_EQ(run.status, 0) << joined(lines);
        EXPECT_TRUE(containsInOrder(lines, road)) << joined(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "GetMessageW done") << "the loop's end is the program's end";
        size_t pictures = 0;
        for (const auto& entry : std::filesystem::directory_iterator(frames)) {
            if (entry.path().extension() == ".png")
                ++pictures;
        }
        EXPECT_EQ(pictures, 1u) << "one frame presented";
        std::filesystem::remove_all(frames);
        std::filesystem::create_directories(frames);
    }
}

TEST_P(Examples, CRuntimeBuildIsRefusedWithOneLine)
{
    // mingw-w64's C runtime imports functions that no system module
    // exports; with only those (--strict) the program never starts.
    std::string exe = "window-mingw-crt." + bits() + ".exe";
    RunResult run = runExample(exe, frames, "--strict ");
    auto lines = run.lines();
    EXPECT_EQ(run.status, 127) << joined(lines);
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_EQ(lines[0].rfind("vantu: missing imports", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("msvcrt.dll!"), std::string::npos) << lines[0];
}

VANTU_BOTH_ARCHS(Examples);

} // namespace
} // namespace vantu::test
