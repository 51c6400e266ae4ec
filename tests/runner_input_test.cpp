// Input a run gives a program without a display: script rules that fire
// after a delay or when the program first waits, a rule for a window that
// never comes reported at the end, and the runner's refusals and quiet
// output around them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host/runner/win32_input.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

class ScriptedInput : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(ScriptedInput);

// The lines input_echo wrote about the input it got.
std::vector<std::string> inputLines(const RunResult& r)
{
    std::vector<std::string> out;
    for (const std::string& line : r.lines())
        if (line.rfind("input ", 0) == 0)
            out.push_back(line);
    return out;
}

std::string script(const std::string& name, const std::string& text)
{
    std::string path = scratchFile(name + "-" + archName(testing::TestWithParam<Arch>::GetParam()) + ".txt");
    std::ofstream(path) << text;
    return path;
}

// The idle rule fires at the program's first wait, the timed ones only
// once their time has come, in the order written; names in any case.
TEST_P(ScriptedInput, ScriptRulesFireWhenTheProgramFirstWaitsAndAfterADelay)
{
    std::string events = script("idle-and-timed", "after-ms 300 post wm_lbuttondown 1 0x0014000a\n"
                                                  "on-idle post Wm_KeyDown 0x41 0x001e0001\n"
                                                  "after-ms 300 CLOSE\n");
    auto started = std::chrono::steady_clock::now();
    RunResult r = runRunner("run --timeout 30 --events " + events + " " + testProgramPath("input_echo", GetParam()));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0x11) << "a key down and a left button down\n" << r.output;
    std::vector<std::string> expected = {
        "input 256 0x0000000000000041",
        "input lParam 0x00000000001e0001",
        "input 513 0x0000000000000001",
        "input lParam 0x000000000014000a",
        "input close",
    };
    EXPECT_EQ(inputLines(r), expected) << r.output;
    EXPECT_GE(took, std::chrono::milliseconds(300)) << "the timed rules waited for their time";
}

// Rules for windows the program never makes do not fire, do not keep the
// program waiting, and are named in one line at the end.
TEST_P(ScriptedInput, RulesForAWindowNeverMadeAreReportedInOneLine)
{
    std::string events = script("window-never-made", "after-frame 1 window 2 close\n"
                                                     "after-ms 50 window 3 close\n"
                                                     "after-ms 50 window 1 post WM_CHAR 0x61\n");
    RunResult r = runRunner("run --quiet --timeout 30 --events " + events + " " +
                            testProgramPath("input_echo", GetParam()));
    EXPECT_EQ(r.status, 113) << "nothing else can come\n" << r.output;
    std::vector<std::string> lines = r.lines();
    ASSERT_GE(lines.size(), 2u) << r.output;
    EXPECT_EQ(lines[lines.size() - 2], "vantu: " + events +
                                           ": rules for windows the program never made (it made 1) "
                                           "never fired: line 1 (window 2), line 2 (window 3)")
        << r.output;
    EXPECT_NE(lines.back().find("waits for a message that can never come"), std::string::npos) << r.output;
}

// A DLL is no program: refused before anything runs, with its own status.
TEST_P(ScriptedInput, ADllIsRefusedBeforeItRuns)
{
    for (const char* module : {"user32", "ntdll"}) {
        std::string dll = modulePath(module, GetParam());
        RunResult r = runRunner("run " + dll);
        EXPECT_EQ(r.status, 106) << r.output;
        EXPECT_EQ(r.output, "vantu: " + dll +
                                " is a DLL, not a program: vantu runs .exe images (vantu imports "
                                "lists what a DLL imports)\n");
        RunResult imports = runRunner("imports " + dll);
        EXPECT_EQ(imports.status, 106) << "the status a run would refuse it with\n" << imports.output;
        EXPECT_NE(imports.output.find(" DLL\n"), std::string::npos) << imports.output;
    }
}

// --quiet prints nothing for a run that goes well, not even the frames it
// wrote; without --frames no file is written at all.
TEST_P(ScriptedInput, QuietPrintsNothingAndFramesAreWrittenOnlyWhenAsked)
{
    std::filesystem::path folder = scratchFile("quiet-" + archName(GetParam()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "frames");
    std::string sample = examplePath("window-clang", GetParam());
    RunResult quiet = runRunner("run --quiet --frames " + (folder / "frames").string() + " " + sample);
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output, "");
    EXPECT_FALSE(std::filesystem::is_empty(folder / "frames"));

    std::filesystem::remove_all(folder / "frames");
    RunResult plain = runRunner("run " + sample, "cd '" + folder.string() + "' &&");
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no --frames, no files";
    EXPECT_EQ(plain.output.find("written to"), std::string::npos) << plain.output;
}

// --window without a display is refused at once, before the program
// starts, saying how to run it: with DISPLAY unset and with DISPLAY naming
// no server, even when SDL is told to fall back to a driver that shows
// nothing (the program would then wait for ever).
TEST_P(ScriptedInput, AWindowWithoutADisplayIsRefused)
{
    struct Case {
        const char* environment;
        const char* line;
    };
    const Case cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY is not set"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen", "DISPLAY is not set"},
        {"env -u WAYLAND_DISPLAY DISPLAY=:4711 SDL_VIDEODRIVER=dummy", "no X server answers at DISPLAY :4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        // A run that waits instead of refusing is cut off (124).
        RunResult r = runRunner("run --window " + testProgramPath("input_echo", GetParam()),
                                std::string("timeout 20 ") + c.environment);
        EXPECT_EQ(r.status, 120) << r.output;
        EXPECT_EQ(r.output.rfind("vantu: cannot open a window (", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--window needs a display (DISPLAY set, or xvfb-run)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("CreateWindowExW"), std::string::npos) << "the program never ran";
    }
}

// Windows' key and mouse parameters: the bits a program reads.
TEST(Win32Input, KeyAndPointParametersAreEncodedAsWindowsDoes)
{
    using namespace vantu::runner::win32;
    struct Case {
        KeyCode key;
        bool down, wasDown, alt;
        uint64_t lParam;
    };
    const Case cases[] = {
        {{'A', 0x1E, false}, true, false, false, 0x001E0001}, // first press
        {{'A', 0x1E, false}, true, true, false, 0x401E0001},  // auto-repeat: previously down
        {{'A', 0x1E, false}, false, true, false, 0xC01E0001}, // release
        {{'X', 0x2D, false}, true, false, true, 0x202D0001},  // with Alt: the context code
        {{0x27, 0x4D, true}, false, true, false, 0xC14D0001}, // the right arrow: an extended key
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyLParam(c.key, c.down, c.wasDown, c.alt), c.lParam) << std::hex << c.lParam;
    EXPECT_EQ(keyMessage(true, false), vantu::WM_KEYDOWN);
    EXPECT_EQ(keyMessage(false, true), vantu::WM_SYSKEYUP);
    EXPECT_EQ(pointLParam(10, 20), 0x0014000Au);
    EXPECT_EQ(pointLParam(-1, 5), 0x0005FFFFu) << "each coordinate a signed 16-bit word";
}

} // namespace
