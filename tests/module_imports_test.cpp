// The built images as files: each module imports exactly the functions it
// is allowed to, its export directory carries its name and the surface's
// names with ordinals from 1 in byte order, and its large zero-fill regions
// take no room in the file. The published names, counts and ordinals
// themselves are each module's surface.listing, which a test of its own
// compares with the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "host/pe/parser.h"
#include "kernel32/heap.h"
#include "native/arena.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"

using namespace vantu::test;

namespace {

using ImportSet = std::map<std::string, std::set<std::string>>; // module (lower case) -> functions

// Pairs a module's bare name, as parseModule takes it, with the complete set of imports it may
// have. The keys in the set must be lower case and carry ".dll", because the test lowers the
// imported module names before comparing.
struct ModuleImports {
    const char* module;
    ImportSet imports;
};

const ImportSet allocatorOnly = {{"kernel32.dll", {"HeapAlloc", "free"}}};
const ImportSet allocatorAndLog = {{"kernel32.dll", {"HeapAlloc", "free"}}, {"ntdll.dll", {"vantuDebugLog"}}};

// The sets are compared for equality, so an import missing from a module fails just as an extra
// one does, and a new import needs its row changed here. The empty set for ntdll means that it may
// import nothing.
const ModuleImports expectedImports[] = {
    {"ntdll", {}},
    {"kernel32", {{"ntdll.dll", {"vantuDebugLog", "vantuExitProcess"}}}},
    {"msvcrt", allocatorAndLog},
    {"user32",
     {{"kernel32.dll", {"HeapAlloc", "free"}},
      {"ntdll.dll",
       {"vantuDebugLog", "vantuCreateWindowEx", "vantuShowWindow", "vantuGetMessage", "vantuPostMessage",
        "peldoGetOrCreateWindowFramebuffer", "peldoSwapWindowFramebuffer"}}}},
    {"advapi32", allocatorAndLog},
    {"comctl32", allocatorAndLog},
    {"gdi32", allocatorOnly},
    {"shell32", allocatorOnly},
};

std::string lowerCase(std::string text)
{
    // Taking the character as unsigned char matters: std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7F can become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A parse failure is recorded with ADD_FAILURE, since the fatal ASSERT macros can't be used in a
// function that returns a value. The caller then goes on with an empty Image. For ntdll that would
// equal the expected empty import set, so the recorded failure is what makes the test fail.
vantu::pe::Image parseModule(std::string_view module, Arch arch)
{
    std::vector<uint8_t> file = readBinaryFile(modulePath(module, arch));
    vantu::pe::ParseResult parsed = vantu::pe::parse(file);
    if (!parsed.image)
        ADD_FAILURE() << module << ": " << parsed.error;
    return parsed.image.value_or(vantu::pe::Image{});
}

class ModuleImages : public ::testing::TestWithParam<Arch> { };

TEST_P(ModuleImages, ImportExactlyTheirListedFunctionsByName)
{
    for (const ModuleImports& expected : expectedImports) {
        SCOPED_TRACE(expected.module);
        vantu::pe::Image image = parseModule(expected.module, GetParam());
        ImportSet actual;
        for (const vantu::pe::ImportedModule& imported : image.imports) {
            // Indexing creates the entry even when the module's function list is empty, so a bare
            // reference to an unlisted module still shows up as a difference.
            std::set<std::string>& functions = actual[lowerCase(imported.name)];
            for (const vantu::pe::ImportedFunction& function : imported.functions) {
                EXPECT_FALSE(function.byOrdinal) << imported.name << " ordinal " << function.ordinal;
                functions.insert(function.name);
            }
        }
        EXPECT_EQ(actual, expected.imports);
    }
}

TEST_P(ModuleImages, ExportTheSurfaceWithOrdinalsInByteOrder)
{
    bool is64 = vantu::is64(GetParam());
    for (const vantu::surface::ModuleSurface& surface : vantu::surface::moduleSurfaces) {
        SCOPED_TRACE(surface.name);
        vantu::pe::Image image = parseModule(surface.name, GetParam());
        EXPECT_EQ(image.exportName, std::string(surface.name) + (is64 ? ".64.dll" : ".32.dll"));

        std::vector<const vantu::surface::ExportRow*> rows;
        for (size_t i = 0; i < surface.exportCount; ++i)
            rows.push_back(&surface.exports[i]);
        // Wrapping one side in std::string makes this compare contents, not pointers. The order is
        // by byte, so capitals come before small letters: "HeapAlloc" sorts before "free". Names
        // are taken per architecture, so the sort has to be as well.
        std::sort(rows.begin(), rows.end(), [&](auto* a, auto* b) {
            return std::string(vantu::surface::exportName(*a, is64)) < vantu::surface::exportName(*b, is64);
        });
        // With equal counts, finding each ordinal from 1 to the row count below proves that there
        // are no others. A duplicate ordinal would overwrite its map entry and leave another one
        // missing.
        ASSERT_EQ(image.exports.size(), rows.size());

        std::map<uint32_t, const vantu::pe::ExportedFunction*> byOrdinal;
        for (const vantu::pe::ExportedFunction& exported : image.exports)
            byOrdinal[exported.ordinal] = &exported;
        for (size_t i = 0; i < rows.size(); ++i) {
            const char* name = vantu::surface::exportName(*rows[i], is64);
            SCOPED_TRACE(name);
            // Row 0 in sorted order must have ordinal 1, row 1 ordinal 2, and so on without gaps.
            ASSERT_TRUE(byOrdinal.count(i + 1));
            const vantu::pe::ExportedFunction& exported = *byOrdinal[i + 1];
            EXPECT_EQ(exported.name, name);
            EXPECT_FALSE(exported.forwarded);
            // Functions live in code, the data exports in writable data.
            const vantu::pe::Section* section = image.sectionAt(exported.rva);
            ASSERT_NE(section, nullptr);
            bool isData = rows[i]->kind == vantu::surface::Kind::Data;
            // Both flags are checked, so a data export in a read-only section fails, as does a
            // function in a section that is writable as well as executable.
            EXPECT_EQ(section->executable(), !isData) << section->name;
            EXPECT_EQ(section->writable(), isData) << section->name;
        }
    }
}

TEST_P(ModuleImages, ZeroFillRegionsTakeNoRoomInTheFile)
{
    struct Region {
        const char* module;
        uint32_t bytes;
    } const regions[] = {
        {"kernel32", heapSize},       // the module heap
        {"ntdll", native::arenaSize}, // the native arena
    };
    for (const Region& region : regions) {
        SCOPED_TRACE(region.module);
        vantu::pe::Image image = parseModule(region.module, GetParam());
        bool found = false;
        // The size is a lower bound because the section may hold other zero-filled data too; a raw
        // size of 0 shows that the file stores none of it.
        for (const vantu::pe::Section& section : image.sections)
            if (section.virtualSize >= region.bytes && section.rawSize == 0 && section.writable())
                found = true;
        EXPECT_TRUE(found) << "no writable section of at least " << region.bytes << " bytes without file data";
    }

    vantu::pe::Image kernel32 = parseModule("kernel32", GetParam());
    auto heap = std::find_if(kernel32.sections.begin(), kernel32.sections.end(),
                             [](const vantu::pe::Section& s) { return s.name == ".heap"; });
    ASSERT_NE(heap, kernel32.sections.end());
    EXPECT_EQ(heap->virtualSize, heapSize);
    EXPECT_EQ(heap->rawSize, 0u);
    // PE images load at multiples of 64 KiB, so an RVA that is a multiple of 8 gives an equally
    // aligned address in memory.
    EXPECT_EQ(heap->virtualAddress % 8, 0u);
}

VANTU_BOTH_ARCHS(ModuleImages);

} // namespace
