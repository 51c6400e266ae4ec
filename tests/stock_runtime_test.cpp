// Programs built with mingw-w64's own C runtime and plain flags, run from
// start to exit through the compatibility module: the exit code, the road
// of the log and the presented frame. The system's msvcrt!exit returns,
// which the runtime cannot go past: the program ends there, named in one
// line, with the code it asked for. With --strict they are refused as
// before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <png.h>
#include <unistd.h>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

std::string stockProgram(const std::string& name, Arch arch)
{
    return buildDir() + "/test-programs/" + name + (is64(arch) ? ".64.exe" : ".32.exe");
}

// Whether `wanted` appears in `lines` in this order (other lines between).
bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    size_t next = 0;
    for (const auto& line : lines)
        if (next < wanted.size() && line == wanted[next])
            ++next;
    return next == wanted.size();
}

std::string stopLine(int code, const std::string& function = "exit")
{
    return "vantu: msvcrt.dll!" + function +
           " returned, as the system's does; the C runtime cannot go on past it, so the program ends there with "
           "code " +
           std::to_string(code);
}

class StockRuntime : public testing::TestWithParam<Arch> {
protected:
    void SetUp() override
    {
        dir = std::filesystem::path(testing::TempDir()) /
              ("stock-" + std::to_string(::getpid()) + "-" + archName(GetParam()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};
VANTU_BOTH_ARCHS(StockRuntime);

// The runtime's start-up (its msvcrt calls, its own allocation), the window's
// road, and the stop after exit, whose code is the quit message's.
TEST_P(StockRuntime, WindowProgramRunsFromStartToExit)
{
    std::string trace = (dir / "trace.jsonl").string();
    RunResult r = runRunner("run --frames " + dir.string() + " --trace " + trace + " " +
                            stockProgram("stock_window", GetParam()));
    EXPECT_EQ(r.status, 5) << r.output;
    auto lines = r.lines();
    EXPECT_TRUE(
        containsInOrder(lines, {"CRT ready for PID 1", "Done 8 DLLs", "getStartupInfoW()", "_initterm()", "_initterm()",
                                "setUnhandledExceptionFilter()", "_onexit()", "RegisterClassW done",
                                "CreateWindowExW found class {Stock Runtime Window}", "CreateWindowExW done",
                                "ShowWindow done", "WM_PAINT", "BeginPaint done", "FillRect done", "EndPaint done",
                                "PostQuitMessage done", "GetMessageW done", "exit()", stopLine(5)}))
        << r.output;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), stopLine(5));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CRT ready for PID 1"), 1) << "the start-up ran once";

    // CW_USEDEFAULT reaches the kernel; nCmdShow is the runtime's SW_SHOWDEFAULT.
    std::ifstream in(trace);
    std::vector<nlohmann::json> calls;
    for (std::string line; std::getline(in, line);)
        calls.push_back(nlohmann::json::parse(line));
    auto find = [&](const char* name) {
        return std::find_if(calls.begin(), calls.end(), [&](auto& c) { return c["name"] == name; });
    };
    ASSERT_NE(find("createWindow"), calls.end());
    EXPECT_EQ((*find("createWindow"))["record"]["width"], static_cast<int32_t>(0x80000000));
    ASSERT_NE(find("showWindow"), calls.end());
    EXPECT_EQ((*find("showWindow"))["record"]["command"], 10);

    // One frame: FillRect's pattern over the whole 640x480 window, its border 0xAA0000.
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            pictures.push_back(entry.path());
    ASSERT_EQ(pictures.size(), 1u);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, pictures[0].c_str()));
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &pixels[(y * image.width + x) * 4];
            uint32_t word = p[0] | p[1] << 8 | p[2] << 16;
            bool border = x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1;
            uint32_t expected = border ? 0xAA0000u : (y * 65025u + x * 256u + (x ^ y)) & 0xFFFFFFu;
            wrong += word != expected;
        }
    EXPECT_EQ(wrong, 0u);
}

// printf reaches the log through the compatibility module's stdout. main
// sees no arguments: msvcrt's _initterm calls none of the runtime's
// initialisers, among them the one that asks for them.
TEST_P(StockRuntime, ConsoleProgramRunsFromStartToExit)
{
    RunResult r = runRunner("run --frames " + dir.string() + " " + stockProgram("stock_console", GetParam()));
    EXPECT_EQ(r.status, 14) << r.output;
    auto lines = r.lines();
    EXPECT_TRUE(
        containsInOrder(lines, {"CRT ready for PID 1", "Done 8 DLLs", "_initterm()", "[msvcrt] malloc called 16",
                                "hello from main: 0 arguments", "sum of squares 14", "exit()", stopLine(14)}))
        << r.output;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), stopLine(14));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a console program presents no frame";

    // The stop is how the program ends, not something gone wrong: --quiet
    // leaves it out with the log.
    RunResult quiet = runRunner("run --quiet " + stockProgram("stock_console", GetParam()));
    EXPECT_EQ(quiet.status, 14) << quiet.output;
    EXPECT_EQ(quiet.output, "");
}

// abort ends with the C runtime's code for it, 3, once msvcrt's abort has
// logged its line and returned.
TEST_P(StockRuntime, AbortEndsTheProgramWithItsCode)
{
    RunResult r = runRunner("run " + stockProgram("stock_abort", GetParam()));
    EXPECT_EQ(r.status, 3) << r.output;
    auto lines = r.lines();
    ASSERT_GE(lines.size(), 2u) << r.output;
    EXPECT_EQ(lines[lines.size() - 2], "abort()") << r.output;
    EXPECT_EQ(lines.back(), stopLine(3, "abort")) << r.output;
}

// With only the system's modules, both programs are refused before they
// start, naming what is missing.
TEST_P(StockRuntime, StrictRunRefusesThemNamingTheMissingImports)
{
    for (const char* name : {"stock_window", "stock_console"}) {
        SCOPED_TRACE(name);
        RunResult r = runRunner("run --strict " + stockProgram(name, GetParam()));
        EXPECT_EQ(r.status, 127) << r.output;
        EXPECT_NE(r.output.find("msvcrt.dll!free"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("CRT ready"), std::string::npos) << "the program must not start";
    }
}

} // namespace
