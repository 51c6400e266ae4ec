// The runner's trace options as a user meets them: `--trace -` writes the
// records to standard output in place of the plain debug log (and no file
// named "-"), a run that does not end by itself ends its trace with the
// status and the runner's line, and --summary prints the calls per export,
// the messages per window, the frames and the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu;
using namespace vantu::test;

namespace {

class RunnerTrace : public ::testing::TestWithParam<Arch> { };

TEST_P(RunnerTrace, DashWritesTheTraceToStandardOutputInPlaceOfTheLog)
{
    std::string folder = testing::TempDir() + "/trace-dash-" + archName(GetParam());
    std::filesystem::create_directories(folder);
    RunResult r = runRunner("run --frames . --trace - " + examplePath("window-clang", GetParam()),
                            "cd " + folder + " &&");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(folder + "/-"));
    std::vector<nlohmann::json> records;
    for (const std::string& line : r.lines()) {
        if (line.rfind("vantu: ", 0) == 0)
            continue; // the runner's own notes, on standard error
        ASSERT_FALSE(line.empty() || line[0] != '{') << "a line that is not a record: " << line;
        records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(records.empty());
    auto logged = std::find_if(records.begin(), records.end(),
                               [](auto& j) { return j["name"] == "debugLog" && j["line"] == "RegisterClassW called"; });
    EXPECT_NE(logged, records.end());
    EXPECT_EQ(records.back()["event"], "end");
    EXPECT_EQ(records.back()["status"], 0);
    // Every record carries its time, and the times never go back.
    int64_t last = 0;
    for (const auto& j : records) {
        ASSERT_TRUE(j.contains("us")) << j.dump();
        EXPECT_GE(j["us"].get<int64_t>(), last) << j.dump();
        last = j["us"].get<int64_t>();
    }
}

TEST_P(RunnerTrace, ARunThatCannotEndByItselfEndsItsTraceAndSummaryWithItsStatus)
{
    std::string trace = scratchFile("trace-deadlock-" + archName(GetParam()) + ".jsonl");
    RunResult r = runRunner("run --quiet --frames " + testing::TempDir() + " --close-after 0 --summary --trace " +
                            trace + " " + examplePath("window-clang", GetParam()));
    ASSERT_EQ(r.status, 113) << r.output;
    std::ifstream in(trace);
    std::string line, lastLine;
    while (std::getline(in, line))
        lastLine = line;
    nlohmann::json end = nlohmann::json::parse(lastLine);
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["status"], 113);
    EXPECT_FALSE(end.contains("exitCode"));
    EXPECT_NE(end["line"].get<std::string>().find("waits for a message that can never come"), std::string::npos);

    // The window was painted once, then the program waited in its second
    // GetMessageW.
    std::vector<std::string> lines = r.lines();
    auto summary = std::find(lines.begin(), lines.end(), "summary:");
    ASSERT_NE(summary, lines.end()) << r.output;
    const std::vector<std::string> expected = {
        "summary:",
        "  calls per export:",
        "    1 user32.dll!BeginPaint",
        "    1 user32.dll!CreateWindowExW",
        "    1 user32.dll!DispatchMessageW",
        "    1 user32.dll!EndPaint",
        "    1 user32.dll!FillRect",
        "    2 user32.dll!GetMessageW",
        "    1 user32.dll!RegisterClassW",
        "    1 user32.dll!ShowWindow",
        "    1 user32.dll!TranslateMessage",
        "  messages per window:",
        "    window 1: 1 (WM_PAINT 1)",
        "  frames:",
        "    window 1: 1",
        "  outcome: status 113, the program waits for a message that can never come (GetMessage on an empty queue)",
    };
    ASSERT_GE(static_cast<size_t>(lines.end() - summary), expected.size()) << r.output;
    EXPECT_EQ(std::vector<std::string>(summary, summary + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

VANTU_BOTH_ARCHS(RunnerTrace);

} // namespace
