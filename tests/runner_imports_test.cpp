// `vantu imports`: every import of a program, grouped by module and named
// as its module's surface row says (real, logging stub, silent stub) or
// missing, without running the program; the exit status is the one a run
// would refuse the program with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "surfaces/surfaces.h"
#include "host/pe/parser.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/pe_builder.h"
#include "tests/support/runner.h"

using namespace vantu::test;
using vantu::surface::Kind;

namespace {

using Listing = std::map<std::string, std::map<std::string, std::string>>; // module -> import -> class

const char* const classNames[] = {"real", "logging stub", "silent stub", "compatibility", "missing"};

// The runner's listing: a line per module, then one per import indented by
// four spaces, the class first.
Listing parseListing(const RunResult& r)
{
    Listing listing;
    std::string module;
    for (const std::string& line : r.lines()) {
        if (line.rfind("    ", 0) != 0) {
            if (line.find(':') == std::string::npos)
                module = line.substr(0, line.find(' '));
            continue;
        }
        std::string rest = line.substr(4);
        for (const char* name : classNames) {
            if (rest.rfind(name, 0) == 0 && rest.size() > strlen(name) && rest[strlen(name)] == ' ') {
                std::string import = rest.substr(rest.find_first_not_of(' ', strlen(name)));
                listing[module][import] = name;
            }
        }
    }
    return listing;
}

std::string lowerModuleKey(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.size() > 4 && name.ends_with(".dll") ? name.substr(0, name.size() - 4) : name;
}

// What each import of the file is, from the modules' surfaces. Unless
// strict, the compatibility module's surface supplies a name by which a
// system module's import is not exported, and its variables stand for
// names that module exports as functions.
Listing expectedListing(const std::vector<uint8_t>& file, bool strict = true)
{
    vantu::pe::ParseResult parsed = vantu::pe::parse(file);
    EXPECT_TRUE(parsed.image) << parsed.error;
    Listing listing;
    if (!parsed.image)
        return listing;
    for (const vantu::pe::ImportedModule& module : parsed.image->imports) {
        const auto* surface = vantu::surface::findModuleSurface(lowerModuleKey(module.name).c_str());
        for (const vantu::pe::ImportedFunction& function : module.functions) {
            std::string name = function.byOrdinal ? "#" + std::to_string(function.ordinal) : function.name;
            const vantu::surface::ExportRow* row = nullptr;
            if (surface && function.byOrdinal) {
                for (size_t i = 0; i < surface->exportCount; ++i)
                    if (vantu::surface::exportOrdinal(*surface, surface->exports[i], parsed.image->is64) ==
                        function.ordinal)
                        row = &surface->exports[i];
                if (row)
                    name += std::string(" (") + vantu::surface::exportName(*row, parsed.image->is64) + ")";
            } else if (surface) {
                row = vantu::surface::findExport(*surface, function.name.c_str(), parsed.image->is64);
            }
            const vantu::surface::ExportRow* stand = strict || !surface || function.byOrdinal
                                                         ? nullptr
                                                         : vantu::surface::findExport(
                                                               vantu::surface::compatibilitySurface,
                                                               function.name.c_str(), parsed.image->is64);
            if (stand && (!row || (stand->kind == Kind::Data && row->kind != Kind::Data))) {
                listing[module.name][name] = "compatibility";
                continue;
            }
            listing[module.name][name] = !row                         ? "missing"
                                         : row->kind == Kind::Logging ? "logging stub"
                                         : row->kind == Kind::Silent  ? "silent stub"
                                                                      : "real";
        }
    }
    return listing;
}

std::string writeScratch(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = scratchFile(name);
    writeBinaryFile(path, bytes);
    return path;
}

class RunnerImports : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(RunnerImports);

// The sample starts (status 0); mingw-w64's runtime build uses logging
// stubs, a variable and three functions no system module exports: held to
// the system's modules (--strict) it cannot start (status 127, the line
// naming them as a run does); otherwise those and the runtime's variables
// are the compatibility module's and it starts. Every import is listed
// once, as its row says.
TEST_P(RunnerImports, ListEveryImportAsItsSurfaceRowSays)
{
    struct Case {
        const char* example;
        bool strict;
        int status;
        const char* line; // a part of the last line, or nullptr
    } const cases[] = {
        {"window-clang", false, 0, nullptr},
        {"window-clang", true, 0, nullptr},
        {"window-mingw-crt", true, 127, "cannot start: missing imports (no module exports them): "},
        {"window-mingw-crt", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.example) + (c.strict ? " --strict" : ""));
        std::string path = examplePath(c.example, GetParam());
        std::string flags = c.strict ? "--strict " : "";
        RunResult r = runRunner("imports " + flags + path);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(parseListing(r), expectedListing(readBinaryFile(path), c.strict)) << r.output;
        EXPECT_NE(r.output.find(is64(GetParam()) ? "x86-64 program" : "i386 program"), std::string::npos);
        EXPECT_EQ(r.output.find("CRT ready"), std::string::npos) << "nothing runs";
        if (c.line) {
            EXPECT_NE(r.lines().back().find(c.line), std::string::npos) << r.output;
            EXPECT_NE(r.lines().back().find("msvcrt.dll!free"), std::string::npos) << r.output;
        }
        RunResult run = runRunner("run --quiet " + flags + "--frames " + testing::TempDir() + " " + path);
        EXPECT_EQ(run.status, c.status) << "a run ends as the listing says it starts";
    }
}

// The builder's image imports kernel32's GetTickCount (a logging stub),
// ExitProcess (real) and ordinal 42 (which kernel32 does not have), and
// user32's MessageBoxA (which it does not export); an import by an
// ordinal kernel32 has is named after its export.
TEST_P(RunnerImports, ImportsByOrdinalAndMissingOnesAreNamed)
{
    pe::Built built = pe::build({.is64 = is64(GetParam()), .dll = false});
    std::string path = writeScratch("imports-builder-" + archName(GetParam()) + ".exe", built.bytes);
    RunResult r = runRunner("imports " + path);
    EXPECT_EQ(r.status, 127) << r.output;
    Listing listing = parseListing(r);
    EXPECT_EQ(listing, expectedListing(built.bytes)) << r.output;
    EXPECT_EQ(listing["kernel32.dll"]["GetTickCount"], "logging stub") << r.output;
    EXPECT_EQ(listing["kernel32.dll"]["ExitProcess"], "real") << r.output;
    EXPECT_EQ(listing["kernel32.dll"]["#42"], "missing") << r.output;
    EXPECT_NE(r.lines().back().find("kernel32.dll!#42, user32.dll!MessageBoxA"), std::string::npos) << r.output;
    EXPECT_EQ(runRunner("run --quiet " + path).status, 127);

    // Ordinal 42 -> ordinal 20, HeapAlloc in both builds.
    const auto* kernel32 = vantu::surface::findModuleSurface("kernel32");
    const auto* heapAlloc = vantu::surface::findExport(*kernel32, "HeapAlloc", is64(GetParam()));
    uint32_t ordinal = vantu::surface::exportOrdinal(*kernel32, *heapAlloc, is64(GetParam()));
    std::vector<uint8_t> bytes = built.bytes;
    bytes[built.at.kernel32Lookup + 2 * built.pointer] = static_cast<uint8_t>(ordinal);
    path = writeScratch("imports-ordinal-" + archName(GetParam()) + ".exe", bytes);
    r = runRunner("imports " + path);
    EXPECT_EQ(parseListing(r)["kernel32.dll"]["#" + std::to_string(ordinal) + " (HeapAlloc)"], "real") << r.output;
}

TEST_P(RunnerImports, ProgramImportingAnUnknownModuleCannotStart)
{
    auto image = patched(readBinaryFile(examplePath("window-clang", GetParam())), "user32.dll", "userxx.dll");
    std::string path = writeScratch("imports-missing-module-" + archName(GetParam()) + ".exe", image);
    RunResult r = runRunner("imports " + path);
    EXPECT_EQ(r.status, 126) << r.output;
    EXPECT_NE(r.output.find("userxx.dll (the system has no such module)"), std::string::npos) << r.output;
    // The same modules as the example's own listing, userxx.dll for user32.dll.
    Listing listing = parseListing(r);
    ASSERT_EQ(listing.size(), parseListing(runRunner("imports " + examplePath("window-clang", GetParam()))).size())
        << r.output;
    for (const auto& [name, importClass] : listing["userxx.dll"])
        EXPECT_EQ(importClass, "missing") << name;
    EXPECT_NE(r.lines().back().find("imports from userxx.dll, which the system does not have"), std::string::npos)
        << r.output;
}

// The list on a standard output that cannot take it ends as a run's debug
// log does.
TEST_P(RunnerImports, AListThatCannotBeWrittenEndsWithTheReason)
{
    RunResult r = runCommand("(" + runnerPath() + " imports " + examplePath("window-clang", GetParam()) +
                             " 2>&1 >/dev/full)");
    EXPECT_EQ(r.status, 109) << r.output;
    EXPECT_NE(r.output.find("vantu: cannot write the import list to standard output: No space left on device"),
              std::string::npos)
        << r.output;
}

// A file that is no program is refused with the status a run gives it and
// one line.
TEST_P(RunnerImports, BadFilesHaveTheirStatus)
{
    auto sample = readBinaryFile(examplePath("window-clang", GetParam()));
    auto arm64 = sample;
    uint32_t peOffset = arm64[0x3c] | arm64[0x3d] << 8;
    arm64[peOffset + 4] = 0x64; // IMAGE_FILE_MACHINE_ARM64 (0xAA64)
    arm64[peOffset + 5] = 0xAA;
    auto truncated = sample;
    truncated.resize(truncated.size() / 2);
    std::string tag = archName(GetParam());
    struct Case {
        std::string path;
        int status;
    } const cases[] = {
        {scratchFile("does-not-exist.exe"), 121},
        {testing::TempDir(), 121},
        {writeScratch("imports-not-pe-" + tag + ".exe", {'h', 'e', 'l', 'l', 'o', '\n'}), 122},
        {writeScratch("imports-arm64-" + tag + ".exe", arm64), 123},
        {writeScratch("imports-truncated-" + tag + ".exe", truncated), 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RunResult r = runRunner("imports " + c.path);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(r.lines().size(), 1u) << r.output;
    }
}

} // namespace
