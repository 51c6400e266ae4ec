/*
 * Loads a kit's cases.json into a Kit, whose stored root programPath and expectedDir then start
 * from, so readKit must have succeeded before either is called.
 */
#include "conformance/tool/kit.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace conformance {

bool readKit(const std::filesystem::path& root, Kit& kit, std::string& error)
{
    std::ifstream in(root / "cases.json");
    if (!in) {
        error = "cannot read " + (root / "cases.json").string();
        return false;
    }
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("cases") || !j["cases"].is_array()) {
        error = (root / "cases.json").string() + " is not a list of cases";
        return false;
    }
    kit.root = root;
    kit.cases.clear();
    for (const nlohmann::json& c : j["cases"]) {
        // value() with a null default turns a missing key into null, so one is_string test rejects
        // both a missing name and one that is not text. value() itself needs an object, hence the
        // test before it. Cases read before a bad one stay in kit.
        if (!c.is_object() || !c.value("name", nlohmann::json()).is_string() ||
            !c.value("program", nlohmann::json()).is_string()) {
            error = (root / "cases.json").string() + ": a case without a name or a program";
            return false;
        }
        Case one;
        one.name = c["name"];
        one.program = c["program"];
        one.about = c.value("about", "");
        one.events = c.value("events", "");
        for (const nlohmann::json& f : c.value("flags", nlohmann::json::array()))
            if (f.is_string())
                one.flags.push_back(f);
        kit.cases.push_back(std::move(one));
    }
    return true;
}

std::filesystem::path programPath(const Kit& kit, const Case& c, const std::string& arch)
{
    // Only "i386" selects the 32-bit program; any other arch gives the .64.exe name.
    return kit.root / "programs" / (c.program + (arch == "i386" ? ".32.exe" : ".64.exe"));
}

std::filesystem::path expectedDir(const Kit& kit, const Case& c, const std::string& arch)
{
    return kit.root / "expected" / c.name / arch;
}

} // namespace conformance
