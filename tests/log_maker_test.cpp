// Who made each debug-log line: the trace's debugLog records name the image
// whose code called into ntdll for the line (the program, a system module,
// or the compatibility module writing a stock runtime's output), and
// `vantu run --log program` prints the program's own lines alone, in the
// format of the whole log.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

struct Made {
    std::string line, module, madeBy;
    bool operator==(const Made&) const = default;
};

void PrintTo(const Made& m, std::ostream* out) { *out << m.line << " / " << m.module << " / " << m.madeBy; }

class LogMaker : public ::testing::TestWithParam<Arch> {
protected:
    std::string bits() const { return is64(GetParam()) ? "64" : "32"; }
    std::string testProgram(const std::string& name) const
    {
        return VANTU_BUILD_DIR "/test-programs/" + name + "." + bits() + ".exe";
    }

    // Every debugLog record of a traced run.
    std::vector<Made> made(const std::string& flags, const std::string& program)
    {
        RunResult r = runRunner("run --quiet --timeout 30 --trace - " + flags + " '" + program + "'");
        std::vector<Made> records;
        for (const std::string& line : r.lines()) {
            if (line.empty() || line[0] != '{')
                continue;
            auto j = nlohmann::json::parse(line);
            if (j.value("name", "") == "debugLog")
                records.push_back({j.at("line"), j.at("module"), j.at("madeBy")});
        }
        return records;
    }

    // The record of the first line that is `text`.
    static Made find(const std::vector<Made>& records, const std::string& text)
    {
        for (const Made& m : records)
            if (m.line == text)
                return m;
        return {text, "(no such line)", ""};
    }
};

TEST_P(LogMaker, EachLineNamesTheModuleThatMadeIt)
{
    std::string own = "vantu-header-clang." + bits() + ".exe";
    std::vector<Made> records = made("", testProgram("vantu-header-clang"));
    ASSERT_FALSE(records.empty());
    // ntdll's start-up, kernel32's entry, and the program's own lines,
    // whether through vantuDebugLog or the gate directly.
    EXPECT_EQ(find(records, "CRT ready for PID 1"), (Made{"CRT ready for PID 1", "ntdll.dll", "system"}));
    EXPECT_EQ(find(records, "tmemcpy"), (Made{"tmemcpy", "kernel32.dll", "system"}));
    EXPECT_EQ(find(records, "Done 7 DLLs"), (Made{"Done 7 DLLs", "ntdll.dll", "system"}));
    EXPECT_EQ(find(records, "hello from vantu.h: 42"), (Made{"hello from vantu.h: 42", own, "program"}));
    EXPECT_EQ(find(records, "and through the gate: 43"), (Made{"and through the gate: 43", own, "program"}));
}

TEST_P(LogMaker, AModuleThatJumpsIntoNtdllIsStillTheMaker)
{
    // PostQuitMessage ends with its "done" line as a jump into
    // vantuDebugLog, so the return address is the program's: the line is
    // still user32's, whether the program called it directly, through a
    // register (unoptimised mingw-w64 code) or through a call thunk.
    const Made expected{"PostQuitMessage done", "user32.dll", "system"};
    struct Case {
        std::string program, flags;
    };
    std::vector<Case> cases = {{examplePath("window-clang", GetParam()), ""},
                               {examplePath("window-clang", GetParam()), "--calls"},
                               {examplePath("window-mingw-crt", GetParam()), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.flags);
        std::vector<Made> records = made(c.flags, c.program);
        EXPECT_EQ(find(records, expected.line), expected);
        for (const Made& m : records)
            EXPECT_EQ(m.madeBy, "system") << m.line << " by " << m.module;
    }
}

TEST_P(LogMaker, LogProgramPrintsTheProgramsOwnLinesAlone)
{
    const struct {
        std::string program;
        std::vector<std::string> lines;
    } cases[] = {
        {testProgram("vantu-header-clang"), {"hello from vantu.h: 42", "and through the gate: 43"}},
        {testProgram("vantu-header-gcc"), {"hello from vantu.h: 42", "and through the gate: 43"}},
        // A stock runtime's standard output, through the compatibility
        // module; its logging stubs and the system's lines are left out.
        {testProgram("stock_console"), {"hello from main: 0 arguments", "sum of squares 14"}},
        // A window program writes nothing of its own.
        {examplePath("window-clang", GetParam()), {}},
    };
    for (const auto& c : cases) {
        if (!std::filesystem::exists(c.program))
            continue; // built only where mingw-w64 is installed
        SCOPED_TRACE(c.program);
        RunResult r = runRunner("run --log program --timeout 30 '" + c.program + "'");
        std::vector<std::string> logged;
        for (const std::string& line : r.lines())
            if (line.rfind("vantu: ", 0) != 0)
                logged.push_back(line);
        EXPECT_EQ(logged, c.lines) << r.output;
    }
}

TEST_P(LogMaker, TheStockRuntimesOutputFunctionsWriteWholeLines)
{
    // test-programs/stock_output: puts, putchar, fputs, fputc, fflush,
    // printf and wprintf (whose strings msvcrt's strlen and wcslen stubs
    // leave empty), fputws and fputwc, each line whole and in order.
    if (!std::filesystem::exists(testProgram("stock_output")))
        GTEST_SKIP() << "mingw-w64 is not installed: stock_output was not built";
    RunResult r = runRunner("run --log program --timeout 30 '" + testProgram("stock_output") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "puts writes a line",
                             "p",
                             "fputs to stderr",
                             "a number: 42, no string: []",
                             "wide -7 ff   w",
                             "fputws!",
                             "vantu: msvcrt.dll!exit returned, as the system's does; the C runtime cannot go on "
                             "past it, so the program ends there with code 0",
                         }));
}

VANTU_BOTH_ARCHS(LogMaker);

} // namespace
} // namespace vantu::test
