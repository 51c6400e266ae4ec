// The run flags `vantu run` and `vantu batch` share are one definition:
// each flag parses to the same options in both, with the same range
// checks, size suffixes and refusals; a batch names a single run's flags
// as such, and its refusals carry its usage.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>

#include "host/runner/batch.h"
#include "host/runner/command_line.h"

using namespace vantu::runner;

namespace {

struct Parsed {
    std::optional<int> status; // nullopt: parsed, the command would go on
    RunOptions options;
    std::string printed; // standard output and error together
};

// Parses "vantu COMMAND FLAGS... x.exe" through the command's parser.
Parsed parse(const std::string& command, const std::vector<std::string>& flags)
{
    std::vector<std::string> words = {"vantu", command};
    words.insert(words.end(), flags.begin(), flags.end());
    words.push_back("x.exe");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    std::ostringstream printed;
    std::streambuf* out = std::cout.rdbuf(printed.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(printed.rdbuf());
    Parsed result;
    if (command == "batch") {
        BatchOptions batch;
        result.status = parseBatchCommandLine(int(argv.size()), argv.data(), batch);
        result.options = batch.run;
    } else {
        result.status = parseCommandLine(int(argv.size()), argv.data(), result.options);
        result.options.program.clear(); // a batch keeps its programs apart from the run flags
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    result.printed = printed.str();
    return result;
}

// A refusal's reason: its one line without the command's prefix and usage.
std::string reason(const std::string& printed, const std::string& prefix)
{
    if (printed.rfind(prefix, 0) != 0)
        return "(no " + prefix + " prefix) " + printed;
    return printed.substr(prefix.size(), printed.find(" (usage: ") - prefix.size());
}

} // namespace

TEST(RunFlags, EachSharedFlagParsesTheSameInRunAndBatch)
{
    struct Case {
        std::vector<std::string> flags;
        std::function<bool(const RunOptions&)> holds; // what the flags must give; null: refused
        const char* refusal = "";                     // the start of the refusal's reason
    } const cases[] = {
        {{}, [](const RunOptions& o) { return !o.closeAfterGiven && o.closeAfter == 1 && o.limits.frames == 1000; }},
        {{"--modules", "/m"}, [](const RunOptions& o) { return o.modulesDir == "/m"; }},
        {{"--close-after", "0"}, [](const RunOptions& o) { return o.closeAfterGiven && o.closeAfter == 0; }},
        {{"--close-after", "-2"}, nullptr, "Could not convert: --close-after = -2"},
        {{"--events", "e.txt"}, [](const RunOptions& o) { return o.eventsPath == "e.txt"; }},
        {{"--timeout", "2.5"}, [](const RunOptions& o) { return o.timeoutSeconds == 2.5; }},
        {{"--timeout", "-1"}, nullptr, "--timeout: -1 is negative"},
        {{"--max-frames", "7"}, [](const RunOptions& o) { return o.limits.frames == 7; }},
        {{"--max-frames", "0"}, [](const RunOptions& o) { return o.limits.frames == UINT64_MAX; }},
        {{"--max-frames", "many"}, nullptr, "Could not convert: --max-frames = many"},
        {{"--max-output", "2m"}, [](const RunOptions& o) { return o.limits.bytes == 2u << 20; }},
        {{"--max-output", "0"}, [](const RunOptions& o) { return o.limits.bytes == UINT64_MAX; }},
        {{"--max-output", "1q"}, nullptr, "--max-output: q unit not recognized"},
        {{"--max-log", "3k"}, [](const RunOptions& o) { return o.limits.logBytes == 3072; }},
        {{"--max-log", "0"}, [](const RunOptions& o) { return o.limits.logBytes == UINT64_MAX; }},
        {{"--memory", "64"}, [](const RunOptions& o) { return o.memoryMiB == 64; }},
        {{"--memory", "8"}, nullptr, "--memory: Value 8 not in range 16"},
        {{"--no-namespaces"}, [](const RunOptions& o) { return o.noNamespaces; }},
        {{"--test-without-allowlist"}, [](const RunOptions& o) { return o.testWithoutAllowlist; }},
        {{"--trap-missing-imports"}, [](const RunOptions& o) { return o.trapMissingImports; }},
        {{"--strict"}, [](const RunOptions& o) { return o.strict; }},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& flag : c.flags)
            shown += flag + " ";
        SCOPED_TRACE(shown);
        Parsed run = parse("run", c.flags), batch = parse("batch", c.flags);
        if (c.holds) {
            ASSERT_FALSE(run.status) << run.printed;
            ASSERT_FALSE(batch.status) << batch.printed;
            EXPECT_TRUE(c.holds(run.options));
            EXPECT_TRUE(run.options == batch.options);
            continue;
        }
        EXPECT_EQ(run.status, 120) << run.printed;
        EXPECT_EQ(batch.status, 120) << batch.printed;
        std::string why = reason(run.printed, "vantu: ");
        EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << run.printed;
        EXPECT_EQ(reason(batch.printed, "vantu batch: "), why) << batch.printed;
    }
}

// --frames and --quiet are read in the same fields by both commands; what
// they mean differs (a folder per program, no progress line), so each
// command's help says it its own way.
TEST(RunFlags, FramesAndQuietAreEachCommandsOwn)
{
    for (const char* command : {"run", "batch"}) {
        SCOPED_TRACE(command);
        Parsed parsed = parse(command, {"--frames", "out", "--quiet"});
        ASSERT_FALSE(parsed.status) << parsed.printed;
        EXPECT_EQ(parsed.options.framesDir, "out");
        EXPECT_TRUE(parsed.options.quiet);
    }
    Parsed batchHelp = parse("batch", {"--help"}), runHelp = parse("run", {"--help"});
    EXPECT_NE(batchHelp.printed.find("a folder of its own"), std::string::npos) << batchHelp.printed;
    EXPECT_NE(batchHelp.printed.find("no progress line"), std::string::npos) << batchHelp.printed;
    EXPECT_EQ(runHelp.printed.find("a folder of its own"), std::string::npos) << runHelp.printed;
}

// The batch refuses in one line of its own with its usage: a single run's
// flag by name, its own checks, and CLI11's complaints alike.
TEST(RunFlags, BatchRefusalsNameTheFlagAndGiveTheUsage)
{
    const std::string usage = "(usage: vantu batch [--jobs N] [--report FILE|-] [--frames DIR] [--shard K/N] "
                              "[run flags...] PROGRAM... | --from LIST; vantu batch --help says more)";
    struct Case {
        std::vector<std::string> flags;
        const char* line; // the start of the line, after "vantu batch: "
    } const cases[] = {
        {{"--trace", "t.jsonl"}, "--trace is a flag of a single run (vantu run --trace PROGRAM)"},
        {{"--log=program"}, "--log is a flag of a single run"},
        {{"--window"}, "--window is a flag of a single run"},
        {{"--gdb", ":0"}, "--gdb is a flag of a single run"},
        {{"--no-such-flag"}, "The following argument was not expected: --no-such-flag"},
        {{"--jobs", "0"}, "--jobs: Value 0 not in range 1 to 4096"},
        {{"--shard", "3/2"}, "--shard takes K/N with 1 <= K <= N, not 3/2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags[0]);
        Parsed batch = parse("batch", c.flags);
        EXPECT_EQ(batch.status, 120) << batch.printed;
        EXPECT_EQ(batch.printed.rfind(std::string("vantu batch: ") + c.line, 0), 0u) << batch.printed;
        EXPECT_EQ(batch.printed.find('\n'), batch.printed.size() - 1) << batch.printed;
        EXPECT_NE(batch.printed.find(usage), std::string::npos) << batch.printed;
    }
    Parsed help = parse("batch", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.printed.find("Usage: " + usage.substr(8, usage.find(';') - 8) + "\n"), std::string::npos)
        << help.printed;
}
