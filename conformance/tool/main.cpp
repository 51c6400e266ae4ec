// Runs the conformance kit on vantu's own stand-in kernel, and compares a
// kernel's results with the kit's expectations.
//
//   vantu-conformance run OUT [--kit KIT] [--case NAME]...
//   vantu-conformance compare KIT OUT [--case NAME]...
//
// KIT defaults to the kit installed beside this program
// (../share/vantu/conformance from its own real path).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "conformance/tool/compare.h"
#include "conformance/tool/kit.h"
#include "conformance/tool/run_case.h"

namespace fs = std::filesystem;
using namespace conformance;

namespace {

// /proc/self/exe links to the running program itself, so the result does not depend on how the
// program was called; the working directory is used only when the link cannot be read.
fs::path ownDirectory()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

// Status 2 means the tool itself failed; compare keeps 1 for differences found, so a script can
// tell the two apart.
int fail(const std::string& message)
{
    std::cerr << "vantu-conformance: " << message << "\n";
    return 2;
}

// The kit with its cases, or only those named; false with error set when
// it cannot be read or a name is no case of it.
bool readCases(const fs::path& root, const std::vector<std::string>& only, Kit& kit, std::string& error)
{
    if (!readKit(root, kit, error))
        return false;
    if (only.empty())
        return true;
    // The chosen cases keep the kit's order, whatever the order of the names. A name without a
    // case leaves the counts unequal: two names with one match give 1 against 2.
    std::vector<Case> chosen;
    for (const Case& c : kit.cases)
        if (std::find(only.begin(), only.end(), c.name) != only.end())
            chosen.push_back(c);
    if (chosen.size() != only.size()) {
        error = "the kit has no case of such a name";
        return false;
    }
    kit.cases = std::move(chosen);
    return true;
}

int run(const fs::path& kitRoot, const fs::path& out, const std::vector<std::string>& only)
{
    Kit kit;
    std::string error;
    if (!readCases(kitRoot, only, kit, error))
        return fail(error);
    // The vantu program must lie beside this one. It is checked before the first case because
    // runCase deletes a case's old results before it starts anything.
    fs::path vantu = ownDirectory() / "vantu";
    if (access(vantu.c_str(), X_OK) != 0)
        return fail("cannot run " + vantu.string());
    size_t ran = 0;
    for (const Case& c : kit.cases) {
        for (const char* arch : archNames) {
            // The first case that cannot be carried out ends the whole run. A program that merely
            // exits with a non-zero status does not: runCase records that status as a result.
            if (!runCase(vantu, kit, c, arch, out / c.name / arch, error))
                return fail(c.name + "/" + arch + ": " + error);
            ++ran;
        }
    }
    std::cout << "ran " << ran << " case runs into " << out.string() << "\n";
    return 0;
}

int compare(const fs::path& kitRoot, const fs::path& out, const std::vector<std::string>& only)
{
    Kit kit;
    std::string error;
    if (!readCases(kitRoot, only, kit, error))
        return fail(error);
    size_t differences = compareKit(kit, out, std::cout);
    std::cout << (differences ? std::to_string(differences) + " differences" : std::string("no differences"))
              << " in " << kit.cases.size() << " cases on i386 and x86_64\n";
    // Output may still sit in a buffer, so it is flushed before the stream is tested. A failed
    // write of an earlier difference line leaves the stream failed too, and the status is then 2,
    // not a misleading 0 or 1.
    std::cout.flush();
    if (!std::cout)
        return fail("cannot write standard output");
    return differences ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Runs the conformance kit on vantu's stand-in kernel, or compares a kernel's results with it.",
                 "vantu-conformance"};
    app.require_subcommand(1);
    fs::path defaultKit = ownDirectory() / ".." / "share" / "vantu" / "conformance";

    std::string runOut, runKit = defaultKit.string();
    std::vector<std::string> only;
    CLI::App* runCommand = app.add_subcommand("run", "run every case on both architectures and write the results");
    runCommand->add_option("OUT", runOut, "the folder to write CASE/ARCH/ into")->required();
    runCommand->add_option("--kit", runKit, "the kit (default: the installed one)");
    runCommand->add_option("--case", only, "run only this case (may be repeated)");

    std::string compareKitRoot, compareOut;
    CLI::App* compareCommand = app.add_subcommand(
        "compare", "compare results with the kit: one line per difference; exit 0 when there is none");
    compareCommand->add_option("KIT", compareKitRoot, "the kit")->required();
    compareCommand->add_option("OUT", compareOut, "the results, CASE/ARCH/ as run writes them")->required();
    compareCommand->add_option("--case", only, "compare only this case (may be repeated)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help arrives as a ParseError with exit code 0, and app.exit prints the text. Other
        // parse errors return 2 in place of CLI11's own codes.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "vantu-conformance: " << e.what() << "\n" << "(see vantu-conformance --help)\n";
        return 2;
    }
    // A subcommand converts to true when it was given on the command line. Exactly one is
    // required, so if it is not run, it is compare; that is also why both can share the list only.
    if (*runCommand)
        return run(runKit, runOut, only);
    return compare(compareKitRoot, compareOut, only);
}
