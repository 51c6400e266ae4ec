// The published trace format (docs/trace-format.md) against real traces:
// every record of a fresh trace of the sample, on both architectures and
// with each way of driving it, and every line of the committed golden
// traces and the conformance kit's expectations, has only the fields its
// kind's table names, with their types, and (unmasked) every field the
// table calls `always`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu;
using namespace vantu::test;
using nlohmann::json;

namespace {

// What one table row says of a field: the type as written there, which hasType compares word for
// word, and whether the third cell reads exactly "always".
struct FieldRule {
    std::string type;
    bool always;
};

using Format = std::map<std::string, std::map<std::string, FieldRule>>; // kind -> field -> rule

// The tables under "### `kind` records" headings: | `field` | type | present | meaning |.
Format publishedFormat()
{
    std::ifstream in(sourceDir() + "/docs/trace-format.md");
    EXPECT_TRUE(in);
    Format format;
    // A heading may cover two kinds: "### `call` and `return` records" fills both groups, and the
    // rows below it then go to both kinds. The second group stays unmatched for a single kind.
    static const std::regex heading("### `([a-z]+)`(?: and `([a-z]+)`)? records");
    static const std::regex row("\\| `([a-zA-Z]+)` \\| ([a-z ]+) \\| ([^|]+) \\|.*");
    std::vector<std::string> kinds; // the kinds the current table is for
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            kinds = {m[1]};
            if (m[2].matched)
                kinds.push_back(m[2]);
        } else if (line.starts_with("#")) {
            // Another heading ends the table's reach, so rows under it are added to no kind.
            kinds.clear();
        } else if (std::regex_match(line, m, row)) {
            for (const std::string& kind : kinds)
                format[kind][m[1]] = {m[2], m[3].str() == "always"};
        }
    }
    return format;
}

bool hasType(const json& value, const std::string& type)
{
    if (type == "number")
        return value.is_number();
    if (type == "string")
        return value.is_string();
    if (type == "object")
        return value.is_object();
    if (type == "array")
        return value.is_array();
    if (type == "boolean")
        return value.is_boolean();
    if (type == "number or string")
        return value.is_number() || value.is_string();
    // A type name spelled in another way matches nothing, so a field with it is reported unless it
    // holds a mask.
    return false;
}

// What is wrong with the record by the format; empty when nothing is.
std::string breaks(const Format& format, const json& record, bool masked)
{
    if (!record.is_object() || !record.contains("event") || !record["event"].is_string())
        return "a record without its event";
    auto kind = format.find(record["event"].get<std::string>());
    if (kind == format.end())
        return "the kind " + record["event"].dump() + " is not in docs/trace-format.md";
    for (auto& [field, value] : record.items()) {
        auto rule = kind->second.find(field);
        if (rule == kind->second.end())
            return "the field " + field + " of " + kind->first + " records is not in docs/trace-format.md";
        // A masked field holds its mask, "<...>", instead of its value.
        bool maskedValue = value.is_string() && value.get<std::string>().starts_with("<");
        // With a rule of type number, 12 passes and so does "<any>", while the string "12" is
        // reported.
        if (!hasType(value, rule->second.type) && !maskedValue)
            return kind->first + "." + field + " is " + value.dump() + ", not a " + rule->second.type;
    }
    // Masked expectations may leave fields out, so absence counts only in a trace straight from a
    // run.
    if (!masked)
        for (auto& [field, rule] : kind->second)
            if (rule.always && !record.contains(field))
                return kind->first + " records always have " + field;
    return "";
}

void checkLines(const Format& format, const std::vector<std::string>& lines, bool masked, const std::string& from)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        // Skips what is no JSON record: blank lines, comments in the expectation files and other
        // output collected along with the trace.
        if (lines[i].empty() || lines[i][0] != '{')
            continue;
        // Exceptions are off, so a malformed line comes back as a discarded value. The ASSERT then
        // leaves this function only, and the calling test goes on with its next file or run.
        json record = json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << from << " line " << i + 1;
        EXPECT_EQ(breaks(format, record, masked), "") << from << " line " << i + 1 << ": " << lines[i];
    }
}

std::vector<std::string> fileLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// If publishedFormat stopped recognising the headings or the rows, this test names the kinds that
// were lost.
TEST(TraceFormat, TheTablesAreRead)
{
    Format format = publishedFormat();
    for (const char* kind : {"kernel", "created", "shown", "hidden", "destroyed", "queued", "frame", "call", "return",
                             "end"})
        EXPECT_TRUE(format.contains(kind)) << kind;
    // operator[] would add a missing field with always false, so this fails for a row that was not
    // read as well as for one not marked always.
    EXPECT_TRUE(format["end"]["status"].always);
    EXPECT_FALSE(format["end"]["exitCode"].always);
}

TEST(TraceFormat, CommittedTracesFollowIt)
{
    Format format = publishedFormat();
    // The golden folder is read one level deep, whatever the file names; the conformance tree is
    // walked to its full depth and only its trace.jsonl files are taken.
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() + "/tests/golden"))
        checkLines(format, fileLines(entry.path()), true, entry.path().string());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceDir() + "/conformance/expected"))
        if (entry.path().filename() == "trace.jsonl")
            checkLines(format, fileLines(entry.path()), true, entry.path().string());
}

class TraceFormatRun : public ::testing::TestWithParam<Arch> { };

TEST_P(TraceFormatRun, FreshTracesFollowIt)
{
    Format format = publishedFormat();
    std::string events = scratchFile("format-events-" + archName(GetParam()) + ".txt");
    // The temporary stream is closed at the end of this statement, so the script is written out
    // before the runner opens it.
    std::ofstream(events) << "after-frame 1 post WM_KEYDOWN 0x41\nafter-frame 1 post WM_PAINT\n"
                             "after-frame 2 close\n";
    for (const std::string& flags : {std::string("--calls"), "--events " + events}) {
        SCOPED_TRACE(flags);
        RunResult r = runRunner("run --quiet --trace - " + flags + " " + examplePath("window-clang", GetParam()));
        ASSERT_EQ(r.status, 0) << r.output;
        checkLines(format, r.lines(), false, "the trace");
    }
    // A program that crashes must still leave a well-formed trace: the run is expected to end with
    // status 110, and its records are held to the same unmasked check.
    RunResult crash = runRunner("run --quiet --trace - " + testProgramPath("bad_rect", GetParam()));
    ASSERT_EQ(crash.status, 110) << crash.output;
    checkLines(format, crash.lines(), false, "the crash's trace");
}

VANTU_BOTH_ARCHS(TraceFormatRun);

} // namespace
