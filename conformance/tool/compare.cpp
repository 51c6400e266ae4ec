/*
 * Checks a folder of results against the kit's expected folder for each case and architecture.
 * compareKit hands each pair of folders to four checks, for the status, the debug log, the trace
 * and the frames. They share one Differences object, which prints a line at once and counts it,
 * and that count is the return value. Log lines and trace records are masked before they are
 * compared, so values that vary from kernel to kernel do not count.
 */
#include "conformance/tool/compare.h"

#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conformance/tool/masking.h"
#include "conformance/tool/png_pixels.h"

namespace conformance {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Nothing is stored: lines come out in the order the checks find them. The stream is held by
// reference and must outlive this object.
class Differences {
public:
    Differences(std::ostream& out) : out_(out) { }
    void at(const std::string& where, const std::string& what)
    {
        out_ << where << ": " << what << "\n";
        ++count_;
    }
    size_t count() const { return count_; }

private:
    std::ostream& out_;
    size_t count_ = 0;
};

// A file that cannot be opened gives no lines and sets found to false, which is how a caller tells
// it from an empty file.
std::vector<std::string> readLines(const fs::path& path, bool& found)
{
    std::ifstream in(path);
    found = static_cast<bool>(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Six digits are enough because readPng clears each pixel's top byte: 0xFF gives "0x0000ff". The
// width holds for one output only, so it is set just before the value.
std::string hexWord(uint32_t value)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::setw(6) << std::setfill('0') << value;
    return s.str();
}

// Where two masked records differ, as a path of keys ("" when they match).
std::string recordDifference(const ordered_json& expected, const ordered_json& actual, const std::string& path)
{
    // Objects are walked key by key, so the order of keys does not matter, as it would with
    // ordered_json's own ==. The first difference ends the search: {"a":{"b":1}} against
    // {"a":{"b":2}} gives ".a.b: expected 1, got 2".
    if (expected.is_object() && actual.is_object()) {
        for (auto& [key, value] : expected.items()) {
            if (!actual.contains(key))
                return path + "." + key + " is missing";
            if (std::string d = recordDifference(value, actual[key], path + "." + key); !d.empty())
                return d;
        }
        for (auto& [key, value] : actual.items())
            if (!expected.contains(key))
                return path + "." + key + " is not expected";
        return "";
    }
    // Arrays of unequal length are not walked; they fall through to the comparison below, which
    // prints both whole.
    if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::string d = recordDifference(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
                !d.empty())
                return d;
        return "";
    }
    if (expected == actual)
        return "";
    return (path.empty() ? "the record" : path) + ": expected " + expected.dump() + ", got " + actual.dump();
}

// Gives "kernel createWindow", for example; without a text name the event stands alone, and "?"
// stands in for a missing event.
std::string recordName(const ordered_json& record)
{
    std::string name = record.value("event", "?");
    if (record.contains("name") && record["name"].is_string())
        name += " " + record["name"].get<std::string>();
    return name;
}

// All lines take part in the comparison, but only the first of each file is printed; the empty()
// tests keep e[0] and a[0] from being read when there is none.
void compareStatus(const fs::path& expected, const fs::path& actual, const std::string& where, Differences& d)
{
    bool foundExpected, foundActual;
    auto e = readLines(expected / "status", foundExpected);
    auto a = readLines(actual / "status", foundActual);
    if (!foundActual)
        d.at(where, "status: no status file");
    else if (e != a)
        d.at(where, "status: expected " + (e.empty() ? "" : e[0]) + ", got " + (a.empty() ? "" : a[0]));
}

void compareLog(const fs::path& expected, const fs::path& actual, const std::string& where, Differences& d)
{
    bool foundExpected, foundActual;
    auto e = readLines(expected / "log.txt", foundExpected);
    auto a = readLines(actual / "log.txt", foundActual);
    if (!foundActual) {
        d.at(where, "log: no log.txt");
        return;
    }
    // Only the actual lines are masked, so the kit's log must already hold the masked form, "PID
    // <pid>".
    for (std::string& line : a)
        line = maskedLogLine(line);
    size_t common = std::min(e.size(), a.size());
    for (size_t i = 0; i < common; ++i)
        if (e[i] != a[i])
            d.at(where, "log line " + std::to_string(i + 1) + ": expected \"" + e[i] + "\", got \"" + a[i] + "\"");
    if (e.size() > a.size())
        d.at(where, "log: " + std::to_string(e.size() - a.size()) + " lines missing from line " +
                        std::to_string(a.size() + 1) + " (\"" + e[a.size()] + "\")");
    if (a.size() > e.size())
        d.at(where, "log: " + std::to_string(a.size() - e.size()) + " lines more than expected from line " +
                        std::to_string(e.size() + 1) + " (\"" + a[e.size()] + "\")");
}

void compareTrace(const fs::path& expected, const fs::path& actual, const std::string& where, Differences& d)
{
    bool foundExpected, foundActual;
    auto e = readLines(expected / "trace.jsonl", foundExpected);
    auto a = readLines(actual / "trace.jsonl", foundActual);
    if (!foundActual) {
        d.at(where, "trace: no trace.jsonl");
        return;
    }
    size_t common = std::min(e.size(), a.size());
    for (size_t i = 0; i < common; ++i) {
        ordered_json expectedRecord = maskedRecord(ordered_json::parse(e[i], nullptr, false));
        ordered_json actualRecord = ordered_json::parse(a[i], nullptr, false);
        std::string label = "trace record " + std::to_string(i + 1) + " (" + recordName(expectedRecord) + ")";
        // With exceptions turned off, parse gives a discarded value for text that is not JSON; it
        // has to be caught before maskedRecord handles it as an object.
        if (actualRecord.is_discarded()) {
            d.at(where, label + ": not JSON");
            continue;
        }
        if (std::string diff = recordDifference(expectedRecord, maskedRecord(actualRecord), ""); !diff.empty())
            d.at(where, label + ": " + diff);
    }
    if (e.size() != a.size())
        d.at(where, "trace: " + std::to_string(a.size()) + " records, expected " + std::to_string(e.size()));
}

// Because an error code is passed, a missing frames folder gives an empty loop instead of an
// exception, so it counts the same as a folder without PNG files.
std::set<std::string> frameNames(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "frames", ec))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

void compareFrames(const fs::path& expected, const fs::path& actual, const std::string& where, Differences& d)
{
    std::set<std::string> e = frameNames(expected);
    std::set<std::string> a = frameNames(actual);
    for (const std::string& name : a)
        if (!e.contains(name))
            d.at(where, "frame " + name + " is not expected");
    for (const std::string& name : e) {
        if (!a.contains(name)) {
            d.at(where, "frame " + name + " is missing");
            continue;
        }
        Picture want, got;
        std::string error;
        if (!readPng(expected / "frames" / name, want, error) || !readPng(actual / "frames" / name, got, error)) {
            d.at(where, "frame " + name + ": cannot be read (" + error + ")");
            continue;
        }
        // Equal sizes make both pixel arrays equally long, which the loop below needs because it
        // indexes got by want's length.
        if (want.width != got.width || want.height != got.height) {
            d.at(where, "frame " + name + ": " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                            ", expected " + std::to_string(want.width) + "x" + std::to_string(want.height));
            continue;
        }
        // differing++ runs only for pixels that differ, and its old value is 0 just once, so first
        // keeps the earliest index. Rows follow one another: in a picture 640 wide, index 1285 is
        // at (5,2).
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < want.pixels.size(); ++i)
            if (want.pixels[i] != got.pixels[i] && differing++ == 0)
                first = i;
        if (differing)
            d.at(where, "frame " + name + ": " + std::to_string(differing) + " pixels differ, the first at (" +
                            std::to_string(first % want.width) + "," + std::to_string(first / want.width) +
                            "): expected " + hexWord(want.pixels[first]) + ", got " + hexWord(got.pixels[first]));
    }
}

} // namespace

size_t compareKit(const Kit& kit, const fs::path& outRoot, std::ostream& out)
{
    Differences d(out);
    for (const Case& c : kit.cases)
        for (const char* arch : archNames) {
            std::string where = c.name + "/" + arch;
            fs::path expected = expectedDir(kit, c, arch);
            fs::path actual = outRoot / c.name / arch;
            // A missing folder counts as a single difference, and the four checks are skipped.
            if (!fs::is_directory(actual)) {
                d.at(where, "no results in " + actual.string());
                continue;
            }
            compareStatus(expected, actual, where, d);
            compareLog(expected, actual, where, d);
            compareTrace(expected, actual, where, d);
            compareFrames(expected, actual, where, d);
        }
    return d.count();
}

} // namespace conformance
