// Function names for crash reports: the linker maps the build ships beside
// the modules, the COFF symbol table of a mingw-w64 program, hostile maps
// and symbol tables (every defect drops the entry, nothing more), and how
// decorated names are read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/pe/function_symbols.h"
#include "host/pe/parser.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"

using namespace vantu::test;
namespace pe = vantu::pe;

namespace {

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path)
{
    std::vector<uint8_t> bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

pe::Image parsed(const std::vector<uint8_t>& file)
{
    pe::ParseResult r = pe::parse(file);
    EXPECT_TRUE(r.image) << r.error;
    return r.image ? *r.image : pe::Image{};
}

const pe::FunctionSymbol* named(const std::vector<pe::FunctionSymbol>& symbols, const pe::Image& image,
                                const std::string& name)
{
    for (const pe::FunctionSymbol& s : symbols)
        if (pe::undecorate(s.decorated, image.is64) == name)
            return &s;
    return nullptr;
}

class FunctionSymbols : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(FunctionSymbols);

// user32's map names its exports where the export table puts them, and
// its internal functions, which the export table cannot name.
TEST_P(FunctionSymbols, ModuleMapNamesExportsAndInternalFunctions)
{
    std::string dll = modulePath("user32", GetParam());
    std::string map = dll.substr(0, dll.size() - 4) + ".map";
    pe::Image image = parsed(readBytes(dll));
    std::vector<pe::FunctionSymbol> symbols = pe::linkerMapFunctions(readText(map), image);
    ASSERT_FALSE(symbols.empty()) << map;
    for (const char* name : {"FillRect", "EndPaint", "RegisterClassW", "DispatchMessageW"}) {
        const pe::FunctionSymbol* s = named(symbols, image, name);
        ASSERT_NE(s, nullptr) << name;
        const pe::ExportedFunction* e = image.findExport(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(s->rva, e->rva) << name;
    }
    for (const char* name : {"fillRectangle", "fillRowSse2", "fillRowAvx2", "handleToWindow"})
        EXPECT_NE(named(symbols, image, name), nullptr) << name;
    // Only code is named, in order, once per address.
    for (size_t i = 0; i < symbols.size(); ++i) {
        const pe::Section* section = image.sectionAt(symbols[i].rva);
        ASSERT_NE(section, nullptr) << symbols[i].decorated;
        EXPECT_TRUE(section->executable()) << symbols[i].decorated;
        if (i > 0) {
            EXPECT_LT(symbols[i - 1].rva, symbols[i].rva);
        }
    }
    // An address inside fillRectangle is fillRectangle's, not the export before it.
    const pe::FunctionSymbol* fill = named(symbols, image, "fillRectangle");
    EXPECT_EQ(pe::functionAt(symbols, image, fill->rva + 1), fill);
}

TEST_P(FunctionSymbols, MingwProgramKeepsItsFunctionsInTheCoffSymbolTable)
{
    std::string exe = buildDir() + "/test-programs/fault_in_function_mingw" +
                      (is64(GetParam()) ? ".64.exe" : ".32.exe");
    std::vector<uint8_t> file = readBytes(exe);
    pe::Image image = parsed(file);
    std::vector<pe::FunctionSymbol> symbols = pe::coffSymbolFunctions(file, image);
    for (const char* name :
         {"programEntry", "writeThroughBadPointer", "callsTheFaultingFunction", "exportedBeforeTheFault"})
        EXPECT_NE(named(symbols, image, name), nullptr) << name;
    EXPECT_EQ(named(symbols, image, "exportedBeforeTheFault")->rva, image.findExport("exportedBeforeTheFault")->rva);
}

// A map line as lld-link writes it, for the first section (.text) of the
// user32 image, at the given offset.
std::string mapWith(const std::string& lines)
{
    return " user32\n\n  Address         Publics by Value              Rva+Base               Lib:Object\n\n" + lines;
}

TEST_P(FunctionSymbols, HostileMapLinesAreDroppedOneByOne)
{
    pe::Image image = parsed(readBytes(modulePath("user32", GetParam())));
    const std::string good = " 0001:00000010       _good@4                    0000000063001010     good.obj\n";
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"section 0 (absolute)",
         " 0000:00000000       ___ImageBase               0000000063000000     <linker-defined>\n"},
        {"a section past the table", " 0099:00000000       _far                       0000000063000000     a.obj\n"},
        {"an offset past its section", " 0001:7fffffff       _past                      0000000063000000     a.obj\n"},
        {"a data section", " 0002:00000000       _data                      0000000063003000     a.obj\n"},
        {"no address column", " 0001:00000020       _short\n"},
        {"not hex", " 0001:0000zz20       _nothex                    0000000063001020     a.obj\n"},
        {"a 17-digit offset", " 0001:00000000000000020 _long                  0000000063001020     a.obj\n"},
        {"no colon", " 000100000020       _nocolon                   0000000063001020     a.obj\n"},
        {"a huge name", " 0001:00000030       _" + std::string(5000, 'x') + " 0000000063001030 a.obj\n"},
        {"no line end", " 0001:0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pe::FunctionSymbol> symbols = pe::linkerMapFunctions(mapWith(good + c.line), image);
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].decorated, "_good@4");
        EXPECT_EQ(symbols[0].rva, image.sections[0].virtualAddress + 0x10);
    }
    // Lines before the symbol lists are headers, not symbols.
    EXPECT_TRUE(pe::linkerMapFunctions(good, image).empty());
    EXPECT_TRUE(pe::linkerMapFunctions("", image).empty());
}

TEST_P(FunctionSymbols, HostileCoffSymbolTablesNameNothingOrOnlyWhatIsThere)
{
    std::string exe = buildDir() + "/test-programs/fault_in_function_mingw" +
                      (is64(GetParam()) ? ".64.exe" : ".32.exe");
    std::vector<uint8_t> file = readBytes(exe);
    pe::Image image = parsed(file);
    size_t all = pe::coffSymbolFunctions(file, image).size();
    ASSERT_GT(all, 0u);
    struct Case {
        const char* what;
        uint32_t offset, count;
    } cases[] = {
        {"past the end of the file", static_cast<uint32_t>(file.size() + 1), image.symbolCount},
        {"a count that overflows", image.symbolTableOffset, 0xFFFFFFFFu},
        {"more records than the file holds", image.symbolTableOffset, static_cast<uint32_t>(file.size())},
        {"no table", 0, image.symbolCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pe::Image hostile = image;
        hostile.symbolTableOffset = c.offset;
        hostile.symbolCount = c.count;
        EXPECT_TRUE(pe::coffSymbolFunctions(file, hostile).empty());
    }
    // A string table cut short: names that lie past the end are dropped,
    // names held in the record itself stay.
    uint64_t strings = uint64_t{image.symbolTableOffset} + uint64_t{image.symbolCount} * 18;
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(strings + 4));
    EXPECT_LE(pe::coffSymbolFunctions(cut, image).size(), all);
    std::vector<uint8_t> unterminated = file;
    std::fill(unterminated.begin() + static_cast<std::ptrdiff_t>(strings + 4), unterminated.end(), 'x');
    for (const pe::FunctionSymbol& s : pe::coffSymbolFunctions(unterminated, image))
        EXPECT_LE(s.decorated.size(), 8u) << s.decorated;
}

TEST(FunctionSymbolNames, DecoratedNamesReadAsPeopleWriteThem)
{
    struct Case {
        const char* decorated;
        bool is64;
        const char* name;
    } cases[] = {
        {"_FillRect@12", false, "FillRect"},
        {"_free", false, "free"},
        {"@fastAdd@8", false, "fastAdd"},
        {"FillRect", true, "FillRect"},
        {"_start", true, "_start"}, // x86-64 C names carry no prefix
        {"?moduleStart@@YAXXZ", false, "moduleStart"},
        {"?fillRowAvx2@?A0xF2F6251D@@YAXPAIIII_N1I@Z", false, "fillRowAvx2"},
        {"?draw@Widget@ui@@QEAAXXZ", true, "ui::Widget::draw"},
        {"??0Widget@@QAE@XZ", false, "??0Widget@@QAE@XZ"}, // a constructor: kept as it is
        {"?broken", false, "?broken"},
        {"__Z3fooi", false, "foo(int)"},
        {"_Z3fooi", true, "foo(int)"},
        {"_Z3fo", true, "_Z3fo"}, // not a valid mangled name
        {"_name@", false, "name@"},
        {"name@8", true, "name@8"}, // x86-64 has no stdcall suffix
    };
    for (const Case& c : cases)
        EXPECT_EQ(pe::undecorate(c.decorated, c.is64), c.name) << c.decorated;
}

// f(A<A<...A<int, int>...>>): each level names the one inside it twice, the
// second time by back-reference, so the readable name doubles per level
// while the mangled one grows by a few bytes.
std::string demangleBomb(int levels)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = "_Z1f1AI";
    for (int i = 1; i < levels; ++i)
        name += "S_I";
    name += "iiE";
    for (int k = 0; k + 1 < levels; ++k)
        name += std::string("S") + (k < 36 ? std::string(1, digits[k]) : "") + "_E";
    return name;
}

TEST(FunctionSymbolNames, ReadableNamesAreBoundedHoweverTheyDemangle)
{
    EXPECT_EQ(pe::undecorate(demangleBomb(2), true), "f(A<A<int, int>, A<int, int> >)");
    // 8 levels make about 2 KiB, which fits; 9 levels about 4.3 KiB, which
    // does not, and the name stays as it is.
    EXPECT_EQ(pe::undecorate(demangleBomb(8), true).substr(0, 6), "f(A<A<");
    EXPECT_LE(pe::undecorate(demangleBomb(8), true).size(), pe::maxReadableName);
    EXPECT_EQ(pe::undecorate(demangleBomb(9), true), demangleBomb(9));
    // 27 levels would make about 1.1 GB.
    EXPECT_EQ(pe::undecorate(demangleBomb(27), true), demangleBomb(27));
    EXPECT_EQ(pe::undecorate("_" + demangleBomb(27), false), demangleBomb(27));
    // Too long to demangle at all.
    std::string longName = "_Z" + std::to_string(pe::maxDemangledInput) + std::string(pe::maxDemangledInput, 'x');
    EXPECT_EQ(pe::undecorate(longName, true), longName);
}

} // namespace
