// What a run writes, bounded: frames, bytes and debug log each have a
// limit that ends the run with its own line (108); output targets are
// checked before the program starts (120); a write that fails later ends
// the run with the reason (109).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

class RunnerOutput : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(RunnerOutput);

std::string sample(Arch arch) { return examplePath("window-clang", arch); }

std::string lastLine(const RunResult& r) { return r.lines().empty() ? "" : r.lines().back(); }

TEST_P(RunnerOutput, EachLimitEndsTheRunWithItsOwnLine)
{
    std::string script = scratchFile("paint-twice-" + archName(GetParam()) + ".txt");
    std::ofstream(script) << "after-frame 1 post WM_PAINT\nafter-frame 2 close\n";
    std::string frames = testing::TempDir() + "/limited-" + archName(GetParam());
    struct Limit {
        std::string flags;
        std::string line;
    };
    for (const Limit& limit : {Limit{"--max-frames 1 --events " + script, "(--max-frames)"},
                               Limit{"--max-output 100", "(--max-output)"}, Limit{"--max-log 64", "(--max-log)"}}) {
        SCOPED_TRACE(limit.flags);
        std::filesystem::remove_all(frames);
        RunResult r = runRunner("run --frames " + frames + " " + limit.flags + " " + sample(GetParam()));
        EXPECT_EQ(r.status, 108) << r.output;
        EXPECT_NE(lastLine(r).find(limit.line), std::string::npos) << r.output;
        for (const auto& entry : std::filesystem::directory_iterator(frames))
            EXPECT_EQ(entry.path().extension(), ".png") << "a partial picture was left: " << entry.path();
    }
}

// 0 means no limit, as it means "never" for --close-after and --timeout.
TEST_P(RunnerOutput, ZeroMeansNoLimit)
{
    std::string frames = testing::TempDir() + "/unlimited-" + archName(GetParam());
    RunResult r = runRunner("run --frames " + frames + " --max-frames 0 --max-output 0 --max-log 0 --timeout 0 " +
                            sample(GetParam()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("GetMessageW done"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("written to " + frames), std::string::npos) << r.output;
}

TEST_P(RunnerOutput, UnwritableTargetsAreRefusedBeforeTheProgramStarts)
{
    std::string notAFolder = scratchFile("frames-is-a-file-" + archName(GetParam()));
    std::ofstream(notAFolder) << "x";
    for (const std::string& flags : {"--frames " + notAFolder, "--trace " + testing::TempDir() + "/no/such/folder/t"}) {
        SCOPED_TRACE(flags);
        RunResult r = runRunner("run " + flags + " " + sample(GetParam()));
        EXPECT_EQ(r.status, 120) << r.output;
        EXPECT_EQ(r.lines().size(), 1u) << "the program must not start\n" << r.output;
    }
}

TEST_P(RunnerOutput, AWriteThatFailsLaterEndsTheRunWithTheReason)
{
    RunResult r = runRunner("run --quiet --frames " + testing::TempDir() + " --trace /dev/full " + sample(GetParam()));
    EXPECT_EQ(r.status, 109) << r.output;
    EXPECT_NE(lastLine(r).find("cannot write the trace file /dev/full"), std::string::npos) << r.output;

    // The debug log on a standard output that cannot take it.
    RunResult log = runCommand("(" + runnerPath() + " run " + sample(GetParam()) + " 2>&1 >/dev/full)");
    EXPECT_EQ(log.status, 109) << log.output;
    EXPECT_NE(lastLine(log).find("cannot write the debug log to standard output: No space left on device"),
              std::string::npos)
        << log.output;
}

} // namespace

namespace {

class DebugLogText : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(DebugLogText);

// The kernel turns UTF-16 that is not well formed into U+FFFD: a lone
// surrogate of either half, and one cut off by the end of the text; well
// formed text of every UTF-8 length, a surrogate pair among it, stays.
TEST_P(DebugLogText, LoneSurrogatesBecomeReplacementCharacters)
{
    Guest guest(GetParam());
    guest.start();
    const std::u16string texts[] = {u"a\xD800"
                                    u"b",
                                    u"a\xDC00"
                                    u"b",
                                    u"ab\xD83D", u"\u00E9\u20AC\xD83D\xDE00!"};
    const std::string lines[] = {"a\uFFFDb", "a\uFFFDb", "ab\uFFFD", "\u00E9\u20AC\U0001F600!"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        uint64_t text = guest.allocateString(texts[i]);
        CallResult r = guest.call("ntdll", "vantuDebugLog", {Arg::ptr(text), Arg::u64(0), Arg::u64(0)});
        EXPECT_EQ(r.trace.logLines(), std::vector<std::string>{lines[i]}) << i;
    }
    guest.finish(0);
}

} // namespace
