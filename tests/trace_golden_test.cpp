// The trace of whole runs against expected records, the same file for
// both architectures: `vantu run --trace - --calls` of a program, each
// JSON line compared with the expectation's line in order. Expectations
// (tests/golden/*.trace) leave out what differs from run to run or
// between architectures: the times, the raw record, the kernel call's
// argument (an address); in strings "<hex>" stands for any hex number
// (an address, an offset) and "<bits>" for 32 or 64, and "<any>" for any
// value. Everything else must match exactly: texts, message names,
// window numbers, CW_USEDEFAULT, the calls with their arguments and
// results, the queued messages and the end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu;
using namespace vantu::test;
using nlohmann::ordered_json;

namespace {

const char* const unstableKeys[] = {"us", "returnUs", "record", "argument"};

std::vector<std::string> expectedLines(const std::string& name)
{
    std::ifstream in(sourceDir() + "/tests/golden/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

std::string pattern(const std::string& expected)
{
    std::string out;
    for (size_t i = 0; i < expected.size();) {
        if (expected.compare(i, 5, "<hex>") == 0) {
            out += "0x[0-9a-fA-F]+";
            i += 5;
        } else if (expected.compare(i, 6, "<bits>") == 0) {
            out += "(32|64)";
            i += 6;
        } else {
            if (std::strchr(".^$|()[]{}*+?\\", expected[i]))
                out += '\\';
            out += expected[i++];
        }
    }
    return out;
}

// Where actual differs from expected, as a path; empty when they match.
std::string difference(const ordered_json& expected, const ordered_json& actual, const std::string& path = "")
{
    if (expected == "<any>")
        return "";
    if (expected.is_string() && actual.is_string()) {
        const std::string& e = expected.get_ref<const std::string&>();
        return std::regex_match(actual.get_ref<const std::string&>(), std::regex(pattern(e))) ? "" : path;
    }
    if (expected.is_object() && actual.is_object()) {
        if (expected.size() != actual.size())
            return path + " (other keys)";
        for (auto& [key, value] : expected.items()) {
            if (!actual.contains(key))
                return path + "." + key + " (missing)";
            if (std::string d = difference(value, actual[key], path + "." + key); !d.empty())
                return d;
        }
        return "";
    }
    if (expected.is_array() && actual.is_array()) {
        if (expected.size() != actual.size())
            return path + " (other length)";
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::string d = difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]"); !d.empty())
                return d;
        return "";
    }
    return expected == actual ? "" : path;
}

class TraceGolden : public ::testing::TestWithParam<Arch> { };

TEST_P(TraceGolden, SampleRunsAsExpected)
{
    std::string events = scratchFile("golden-events-" + archName(GetParam()) + ".txt");
    std::ofstream(events) << "after-frame 1 post WM_PAINT\nafter-frame 1 post WM_KEYDOWN 0x41 0x1e0001\n"
                             "after-frame 2 window 1 close\n";
    // The expectations and the run's flags.
    const std::pair<std::string, std::string> runs[] = {
        // The sample, closed after its first frame: every call it makes.
        {"window-sample.trace", "--calls"},
        // Scripted input: a repaint and a key queued after the first frame,
        // the close after the second.
        {"window-sample-events.trace", "--events " + events},
    };
    for (const auto& [expectations, flags] : runs) {
        SCOPED_TRACE(expectations);
        RunResult r = runRunner("run --quiet --frames " + testing::TempDir() + " --trace - " + flags + " " +
                                examplePath("window-clang", GetParam()));
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<ordered_json> records;
        for (const std::string& line : r.lines())
            if (!line.empty() && line[0] == '{') {
                ordered_json j = ordered_json::parse(line);
                for (const char* key : unstableKeys)
                    j.erase(key);
                records.push_back(std::move(j));
            }
        std::vector<std::string> expected = expectedLines(expectations);
        for (size_t i = 0; i < expected.size() && i < records.size(); ++i) {
            ordered_json e = ordered_json::parse(expected[i]);
            std::string d = difference(e, records[i]);
            ASSERT_TRUE(d.empty()) << "record " << i + 1 << " differs at " << d << "\n  expected " << expected[i]
                                   << "\n  actual   " << records[i].dump();
        }
        EXPECT_EQ(records.size(), expected.size());
    }
}

VANTU_BOTH_ARCHS(TraceGolden);

} // namespace
