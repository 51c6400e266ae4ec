// The PE parser and mapper: a valid image built in memory (PE32 and PE32+),
// one hostile image per defect the parser checks for, regressions the fuzzer
// found, and the real modules of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "host/pe/mapper.h"
#include "host/pe/parser.h"
#include "tests/support/pe_builder.h"

namespace {

namespace pe = vantu::pe;
namespace tpe = vantu::test::pe;
using tpe::Built;

// Parses bytes that must be accepted and checks that success also leaves the kind at None and the
// error text empty. It uses EXPECT because an ASSERT cannot return from a function with a result.
// On failure the caller gets a default Image, so callers that index into sections, imports or
// exports first ASSERT on their counts.
pe::Image parseOk(const std::vector<uint8_t>& bytes)
{
    pe::ParseResult r = pe::parse(bytes);
    EXPECT_TRUE(r.image.has_value()) << r.error;
    EXPECT_EQ(r.kind, pe::ErrorKind::None);
    EXPECT_EQ(r.error, "");
    return r.image ? *r.image : pe::Image{};
}

// The parameter is the format, false for PE32 and true for PE32+, so each test of this fixture
// runs once for each. built() makes a new image on every call, so bytes that one test changes do
// not reach another.
class ValidImage : public testing::TestWithParam<bool> {
protected:
    bool is64() const { return GetParam(); }
    Built built() const { return tpe::build({.is64 = GetParam()}); }
};

// The expected values are written out as numbers, taken from the builder's layout, rather than
// read back through the parser's offsets. An offset that is wrong in the parser therefore shows up
// as a mismatch here.
TEST_P(ValidImage, ParsesHeadersAndSections)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    EXPECT_EQ(image.machine, is64() ? pe::machineAmd64 : pe::machineI386);
    EXPECT_EQ(image.is64, is64());
    EXPECT_TRUE(image.isDll());
    EXPECT_FALSE(image.relocationsStripped);
    EXPECT_EQ(image.subsystem, 2);
    EXPECT_EQ(image.imageBase, b.imageBase);
    EXPECT_EQ(image.sizeOfImage, 0x6000u);
    EXPECT_EQ(image.sizeOfHeaders, 0x400u);
    EXPECT_EQ(image.entryRva, 0x1000u);
    EXPECT_EQ(image.sectionAlignment, 0x1000u);
    EXPECT_EQ(image.fileAlignment, 0x200u);
    EXPECT_EQ(image.dllCharacteristics, 0x0140);
    // The stack fields are 4 bytes wide in PE32 and 8 in PE32+. The commit size thus sits at
    // optional header offset 76 or 80, and a parser that used one width for both formats would
    // read something else here.
    EXPECT_EQ(image.stackReserve, 0x100000u);
    EXPECT_EQ(image.stackCommit, 0x1000u);
    EXPECT_EQ(image.directories[pe::directoryImport].rva, 0x2000u);
    EXPECT_EQ(image.directories[pe::directoryExport].size, 0xc0u);

    // This has to be an ASSERT, because the lines below index sections 0 to 3 directly.
    ASSERT_EQ(image.sections.size(), 4u);
    const pe::Section& text = image.sections[0];
    EXPECT_EQ(text.name, ".text");
    EXPECT_EQ(text.virtualAddress, 0x1000u);
    EXPECT_EQ(text.virtualSize, 0x60u);
    EXPECT_EQ(text.rawOffset, 0x400u);
    EXPECT_EQ(text.rawSize, 0x200u);
    EXPECT_TRUE(text.readable());
    EXPECT_FALSE(text.writable());
    EXPECT_TRUE(text.executable());
    EXPECT_EQ(image.sections[1].name, ".rdata");
    EXPECT_TRUE(image.sections[2].writable());
    EXPECT_FALSE(image.sections[2].executable());
    EXPECT_EQ(image.sections[3].name, ".reloc");

    // sectionAt returns a pointer into image.sections, so the address itself is compared. A copy
    // of the Image would have other addresses.
    EXPECT_EQ(image.sectionAt(0x1000), &image.sections[0]);
    EXPECT_EQ(image.sectionAt(0x1fff), &image.sections[0]); // the alignment tail belongs to .text
    // .data has virtual size 0x1800 and ends at 0x4800, but the lookup rounds up to
    // SectionAlignment, so 0x4fff still belongs to it. Reading file contents is stricter: the
    // hostile images use 0x4900 as an RVA that lies in no section.
    EXPECT_EQ(image.sectionAt(0x4fff), &image.sections[2]);
    EXPECT_EQ(image.sectionAt(0x5000), &image.sections[3]);
    EXPECT_EQ(image.sectionAt(0x0100), nullptr); // headers
    // 0x6000 equals SizeOfImage. It is the first RVA after the single page that .reloc occupies,
    // so this checks that the upper bound is exclusive.
    EXPECT_EQ(image.sectionAt(0x6000), nullptr);
}

TEST_P(ValidImage, ParsesImports)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    // Width of one import table slot. The second kernel32 slot is at 0x3104 in PE32 and at 0x3108
    // in PE32+, so a fixed width would fail in one of the two runs.
    const uint32_t w = is64() ? 8 : 4;
    ASSERT_EQ(image.imports.size(), 2u);
    // Names and hints come from the lookup table at 0x2040, while thunkRva has to point into the
    // IAT at 0x3100. A loader writes the resolved address to the IAT, so mixing up the two tables
    // would patch the wrong memory.
    const pe::ImportedModule& kernel32 = image.imports[0];
    EXPECT_EQ(kernel32.name, "kernel32.dll");
    ASSERT_EQ(kernel32.functions.size(), 3u);
    EXPECT_EQ(kernel32.functions[0].name, "GetTickCount");
    EXPECT_EQ(kernel32.functions[0].hint, 5);
    EXPECT_FALSE(kernel32.functions[0].byOrdinal);
    EXPECT_EQ(kernel32.functions[0].thunkRva, 0x3100u);
    EXPECT_EQ(kernel32.functions[1].name, "ExitProcess");
    EXPECT_EQ(kernel32.functions[1].hint, 7);
    EXPECT_EQ(kernel32.functions[1].thunkRva, 0x3100u + w);
    // The top bit of an entry, bit 31 or bit 63, marks an import by ordinal. In PE32 the entry is
    // 0x8000002a, whose low 16 bits give 42. Such an entry has no hint/name record, so the name
    // stays empty.
    EXPECT_TRUE(kernel32.functions[2].byOrdinal);
    EXPECT_EQ(kernel32.functions[2].ordinal, 42);
    EXPECT_EQ(kernel32.functions[2].name, "");
    EXPECT_EQ(kernel32.functions[2].thunkRva, 0x3100u + 2 * w);
    // user32 has OriginalFirstThunk 0, so its function names can only come from the IAT at 0x3140,
    // which holds the same kind of entries on disk. The zero slot behind the first entry ends the
    // list.
    const pe::ImportedModule& user32 = image.imports[1];
    EXPECT_EQ(user32.name, "user32.dll");
    ASSERT_EQ(user32.functions.size(), 1u);
    EXPECT_EQ(user32.functions[0].name, "MessageBoxA");
    EXPECT_EQ(user32.functions[0].hint, 9);
    EXPECT_EQ(user32.functions[0].thunkRva, 0x3140u);
}

// Five address slots give five exports, though not one to one: slot 2 holds RVA 0 and is left out,
// and slot 1 has two names and yields two entries. The ordinal is Base plus the slot index, so
// slot 4 becomes ordinal 5.
TEST_P(ValidImage, ParsesExports)
{
    pe::Image image = parseOk(built().bytes);
    EXPECT_EQ(image.exportName, "sample.dll");
    ASSERT_EQ(image.exports.size(), 5u);
    struct Expected {
        const char* name;
        uint32_t ordinal, rva;
    };
    // The order matters, because results are compared by position: ascending by slot, with both
    // names of slot 1 next to each other and the nameless slot 3 in its place between them.
    const Expected expected[] = {
        {"alpha", 1, 0x1000}, {"beta", 2, 0x1020}, {"betaAlias", 2, 0x1020}, {"", 4, 0x1040}, {"forwarded", 5, 0x21a0}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(image.exports[i].name, expected[i].name) << i;
        EXPECT_EQ(image.exports[i].ordinal, expected[i].ordinal) << i;
        EXPECT_EQ(image.exports[i].rva, expected[i].rva) << i;
        // An export is a forwarder when its RVA falls inside the export directory's own range,
        // here 0x2100 up to 0x21c0. 0x21a0 does, so it refers to a string and not to code; the
        // other RVAs are in .text.
        EXPECT_EQ(image.exports[i].forwarded, i == 4) << i;
    }
    EXPECT_EQ(image.exports[4].forwarder, "kernel32.GetTickCount");
    // An ASSERT, since the next line dereferences the result of the same lookup.
    ASSERT_NE(image.findExport("beta"), nullptr);
    EXPECT_EQ(image.findExport("beta")->rva, 0x1020u);
    EXPECT_EQ(image.findExport("betaAlias")->ordinal, 2u);
    EXPECT_EQ(image.findExport("gamma"), nullptr);
    EXPECT_EQ(image.findExport(""), nullptr); // the ordinal-only export has no name to find
}

// Checks the decoded fixup list and the TLS directory. The padding entries of type 0 that fill up
// the relocation blocks must not appear in the list, and the TLS pointers must come out as RVAs
// although the file stores absolute addresses.
TEST_P(ValidImage, ParsesRelocationsAndTls)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    // The fixups are copied into pairs so that one comparison covers count, order, address and
    // type.
    std::vector<std::pair<uint32_t, int>> got;
    for (const pe::Relocation& r : image.relocations)
        got.emplace_back(r.rva, r.type);
    // Each RVA is the block's page plus the low 12 bits of the entry, and the type is the top 4
    // bits. In PE32 the first entry is 0x3010 in the block for page 0x1000, which gives RVA 0x1010
    // and type 3. PE32+ also mixes both types within one block.
    std::vector<std::pair<uint32_t, int>> want = is64()
                                                     ? std::vector<std::pair<uint32_t, int>>{{0x1010, 10},
                                                                                             {0x1018, 3},
                                                                                             {0x3000, 10}}
                                                     : std::vector<std::pair<uint32_t, int>>{{0x1010, 3}, {0x3000, 3}};
    EXPECT_EQ(got, want);

    ASSERT_TRUE(image.tls.has_value());
    // The directory stores ImageBase + 0x3180, and the parser subtracts ImageBase. The size is the
    // end address minus the start address, 0x3190 - 0x3180 = 0x10; the end is exclusive, which is
    // why the TLS index can start right there.
    EXPECT_EQ(image.tls->rawDataRva, 0x3180u);
    EXPECT_EQ(image.tls->rawDataSize, 0x10u);
    EXPECT_EQ(image.tls->indexRva, 0x3190u);
    EXPECT_EQ(image.tls->zeroFillSize, 0x20u);
    // The callback table holds a single pointer followed by zero bytes, and the zero pointer ends
    // the list without being part of it.
    EXPECT_EQ(image.tls->callbackRvas, std::vector<uint32_t>{0x1000});
}

// Maps the image away from its preferred base and checks the copied headers, the section contents,
// the zero tail and the value at every fixup.
TEST_P(ValidImage, MapsAndRelocates)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    // The PE32+ base is far enough away that the difference, 0x7efe80000000, does not fit in 32
    // bits. That separates the 64-bit fixups, which take all of it, from the 32-bit one, which can
    // only take its low half.
    const uint64_t base = is64() ? 0x7f0000000000ull : 0x20000000u;
    const uint64_t delta = base - b.imageBase;
    std::vector<uint8_t> memory(0x6000);
    std::string error;
    ASSERT_TRUE(pe::mapImage(image, b.bytes, memory, base, error)) << error;

    EXPECT_EQ(memory[0], 'M');
    // None of the fixups points into the headers, so all 0x400 bytes must equal the file. This
    // includes the ImageBase field, which keeps its value from the file even though the image is
    // mapped elsewhere.
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 0x400, b.bytes.begin())); // headers
    EXPECT_EQ(memory[0x1000], 0xc3);
    // Only virtualSize bytes of .text (0x60) are mapped, not its 0x200 raw bytes.
    b.bytes[0x400 + 0x80] = 0xcc;
    // The byte just changed is at file offset 0x480 and would land at RVA 0x1080 if the raw size
    // decided how much is copied. The virtual size ends .text at 0x1060, so the byte must stay
    // out. The Image parsed earlier is still valid, because only section contents changed.
    std::vector<uint8_t> again(0x6000);
    ASSERT_TRUE(pe::mapImage(image, b.bytes, again, base, error)) << error;
    EXPECT_EQ(again[0x1080], 0);
    // The .data zero-fill tail stays zero; the TLS template is there.
    EXPECT_EQ(memory[0x3180], 0xa0);
    // Raw data fills .data only from 0x3000 to 0x31ff. The range checked here lies wholly in the
    // rest of its virtual size, which ends at 0x4800.
    EXPECT_TRUE(std::all_of(memory.begin() + 0x3400, memory.begin() + 0x4800, [](uint8_t c) { return c == 0; }));

    if (is64()) {
        EXPECT_EQ(tpe::get64(memory, 0x1010), b.imageBase + 0x3000 + delta);
        // A 32-bit fixup wraps modulo 2^32. The full sum is 0x7f0000003004, so the four bytes must
        // hold 0x00003004.
        EXPECT_EQ(tpe::get32(memory, 0x1018), static_cast<uint32_t>(b.imageBase + 0x3004 + delta));
        // ImageBase plus the difference is simply the new base, so the pointer back to the entry
        // point must read as base + 0x1000.
        EXPECT_EQ(tpe::get64(memory, 0x3000), base + 0x1000);
    } else {
        EXPECT_EQ(tpe::get32(memory, 0x1010), base + 0x3000);
        EXPECT_EQ(tpe::get32(memory, 0x3000), base + 0x1000);
    }
}

// With the preferred base the difference is zero, so the stored pointer must keep the value the
// builder wrote. The buffer is one page longer than the image, which shows that only a buffer that
// is too small is refused.
TEST_P(ValidImage, MapsAtItsOwnBaseUnchanged)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    std::vector<uint8_t> memory(0x7000); // larger than SizeOfImage is fine
    std::string error;
    ASSERT_TRUE(pe::mapImage(image, b.bytes, memory, b.imageBase, error)) << error;
    EXPECT_EQ(is64() ? tpe::get64(memory, 0x1010) : tpe::get32(memory, 0x1010), b.imageBase + 0x3000);
}

// mapImage gets the Image and the bytes separately and cannot assume that they belong together.
// Each step below changes one thing in a copy of a good Image and expects a refusal, so the mapper
// has to check ranges itself instead of relying on the parser.
TEST_P(ValidImage, MapRefusesWhatDoesNotFit)
{
    Built b = built();
    pe::Image image = parseOk(b.bytes);
    std::string error;
    // One byte less than SizeOfImage, 0x6000, which is the closest size that must still fail.
    std::vector<uint8_t> small(0x5fff);
    EXPECT_FALSE(pe::mapImage(image, b.bytes, small, b.imageBase, error));
    EXPECT_NE(error.find("smaller than SizeOfImage"), std::string::npos) << error;

    // An Image that does not match the file: mapImage checks again.
    std::vector<uint8_t> memory(0x6000);
    // Every defect starts from a new copy of the good Image, so an earlier change cannot be the
    // cause of a later refusal.
    pe::Image wrong = image;
    // 0xffffff00 plus the raw size 0x200 is 0x100 in 32-bit arithmetic, which would look like a
    // range inside the file. The check has to add in a wider type or compare by subtraction.
    wrong.sections[2].rawOffset = 0xffffff00;
    EXPECT_FALSE(pe::mapImage(wrong, b.bytes, memory, b.imageBase, error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
    wrong = image;
    // Here the source bytes are fine but the destination is not: 0x5f00 plus 0x200 raw bytes ends
    // at 0x6100, past the 0x6000 bytes of memory.
    wrong.sections[2].virtualAddress = 0x5f00;
    EXPECT_FALSE(pe::mapImage(wrong, b.bytes, memory, b.imageBase, error));
    wrong = image;
    // An 8-byte fixup at 0x5ffc would write up to 0x6004, four bytes past the image. The load
    // address on the next line differs from ImageBase, so there is a difference to apply.
    wrong.relocations.push_back({0x5ffc, 10});
    EXPECT_FALSE(pe::mapImage(wrong, b.bytes, memory, b.imageBase + 0x10000, error));
    EXPECT_NE(error.find("cannot be applied"), std::string::npos) << error;
    wrong = image;
    // The address 0x100 is inside the image, so only the unsupported type 7 can be the reason for
    // this refusal.
    wrong.relocations.push_back({0x100, 7});
    EXPECT_FALSE(pe::mapImage(wrong, b.bytes, memory, b.imageBase + 0x10000, error));
    // 0x300 bytes do not even cover the 0x400 bytes of headers that the Image promises, and they
    // end before the raw data of the first section.
    std::vector<uint8_t> truncated(b.bytes.begin(), b.bytes.begin() + 0x300);
    EXPECT_FALSE(pe::mapImage(image, truncated, memory, b.imageBase, error));
    if (!is64()) {
        // 0xffffc000 + 0x6000 is 0x100002000, so the end of the image would not be reachable with
        // 32-bit addresses. PE32+ has no such limit, hence the condition.
        EXPECT_FALSE(pe::mapImage(image, b.bytes, memory, 0xffffc000u, error));
        EXPECT_NE(error.find("above 4 GiB"), std::string::npos) << error;
    }
}

// Covers two accepted variants: a program, which is the same image without the DLL flag, and a DLL
// whose entry point is 0. A program with entry 0 is refused, which the hostile case
// ProgramWithoutEntry checks.
TEST_P(ValidImage, ProgramAndEntryZeroDll)
{
    Built exe = tpe::build({.is64 = is64(), .dll = false});
    pe::Image image = parseOk(exe.bytes);
    EXPECT_FALSE(image.isDll());
    // A DLL may have no entry point.
    Built dll = built();
    tpe::put32(dll.bytes, dll.at.optionalHeader + pe::optEntry, 0);
    EXPECT_EQ(parseOk(dll.bytes).entryRva, 0u);
}

// A section's virtual size can exceed its raw data, and the remainder counts as zeros. String
// reads have to follow the same rule, or a string that ends with the raw data would look
// unterminated.
TEST_P(ValidImage, ZeroFillReadsAsZeros)
{
    // A module name in the zero-fill tail of .data reads as empty; one that
    // ends exactly where the raw data ends is terminated by the tail.
    Built b = built();
    // File offset 0xbfd is RVA 0x31fd, because .data maps 0xa00 to 0x3000. The string is written
    // as "ab" and its NUL at 0xbff is then replaced by 'c'. Writing "abc" at once would put the
    // NUL at 0xc00, which already belongs to .reloc.
    tpe::putString(b.bytes, 0xbfd, "ab");
    b.bytes[0xbff] = 'c'; // "abc" at RVA 0x31fd..0x31ff, raw data ends at 0x3200
    tpe::put32(b.bytes, b.at.importDescriptors + 12, 0x31fd);
    EXPECT_EQ(parseOk(b.bytes).imports[0].name, "abc");
    // 0x3400 lies past the raw data, which ends at 0x3200, but inside the virtual size, which ends
    // at 0x4800. The read itself therefore succeeds, and the refusal is about the empty name.
    tpe::put32(b.bytes, b.at.importDescriptors + 12, 0x3400);
    pe::ParseResult r = pe::parse(b.bytes);
    EXPECT_FALSE(r.image);
    EXPECT_NE(r.error.find("module name (RVA 0x3400) is empty"), std::string::npos) << r.error;
}

TEST_P(ValidImage, LongSectionNameFromStringTable)
{
    // mingw's debug sections are called "/4" and friends, with the real name
    // in the COFF string table after the symbol table.
    Built b = built();
    // The number in "/4" counts from the start of the string table. Its first four bytes are the
    // table's size field, so the first string begins at offset 4.
    std::vector<uint8_t> table = {0x20, 0, 0, 0};
    std::string name = ".debug_info";
    table.insert(table.end(), name.begin(), name.end());
    table.push_back(0);
    // The symbol table is appended at the old end of the file, offset 0xe00. The string table has
    // no pointer of its own: it follows the symbols, at 0xe00 + 1 * 18 = 0xe12, so both the
    // pointer and the count below must be set.
    uint32_t symbols = static_cast<uint32_t>(b.bytes.size());
    b.bytes.insert(b.bytes.end(), 18, 0); // one symbol
    b.bytes.insert(b.bytes.end(), table.begin(), table.end());
    tpe::put32(b.bytes, b.at.fileHeader + 8, symbols);
    tpe::put32(b.bytes, b.at.fileHeader + 12, 1);
    // Only the front of ".rdata" is overwritten, so its last letters remain in the 8-byte field
    // behind the zeros. The name ends at the first NUL, and the leftover letters must not become
    // part of it.
    tpe::putString(b.bytes, tpe::sectionHeader(b, 1), "/4");
    b.bytes[tpe::sectionHeader(b, 1) + 3] = 0;
    EXPECT_EQ(parseOk(b.bytes).sections[1].name, ".debug_info");
    // A dangling one stays as it is.
    tpe::put32(b.bytes, b.at.fileHeader + 8, 0x7fffffff);
    // With the symbol table pointer far outside the file the long name cannot be found. That is no
    // reason to refuse the image: it still parses, and the section keeps the short name.
    EXPECT_EQ(parseOk(b.bytes).sections[1].name, "/4");
}

// Peeking needs only the start of a file. The test covers the plain answer, a file that is not PE,
// a window onto a larger file and a machine type that is not supported.
TEST_P(ValidImage, PeekMachine)
{
    Built b = built();
    // Both outputs start with values that a success must replace. If peekMachine left them alone,
    // the checks for None and the empty text would fail.
    pe::ErrorKind kind = pe::ErrorKind::Malformed;
    std::string error = "x";
    // 0x100 bytes hold the DOS header and the COFF file header at 0x44, but cut the optional
    // header short, since it starts at 0x58 and is at least 224 bytes long. The machine must be
    // readable all the same.
    std::vector<uint8_t> head(b.bytes.begin(), b.bytes.begin() + 0x100);
    std::optional<uint16_t> machine = pe::peekMachine(head, kind, error);
    ASSERT_TRUE(machine);
    EXPECT_EQ(*machine, is64() ? pe::machineAmd64 : pe::machineI386);
    EXPECT_EQ(kind, pe::ErrorKind::None);
    EXPECT_EQ(error, "");

    // The spaces bring the text above the 64 bytes of a DOS header. Without them the refusal could
    // be about the size and not about the missing signature.
    std::string text = "#!/bin/sh\necho this is not a PE file\n" + std::string(64, ' ');
    std::vector<uint8_t> script(text.begin(), text.end());
    EXPECT_FALSE(pe::peekMachine(script, kind, error));
    EXPECT_EQ(kind, pe::ErrorKind::NotPe);
    EXPECT_NE(error.find("MZ"), std::string::npos) << error;

    // The head of a larger file answers as the whole file does, and says
    // so in the whole file's terms.
    std::vector<uint8_t> large = b.bytes;
    large.resize(pe::headerWindow + 0x1000);
    // The span does not own its bytes: it looks into the vector, so the writes to the vector below
    // are seen through it. The vector must not be resized from here on, or the span would dangle.
    std::span<const uint8_t> first(large.data(), pe::headerWindow);
    auto peeked = pe::peekHeader(first, large.size(), kind, error);
    ASSERT_TRUE(peeked) << error;
    EXPECT_EQ(peeked->machine, *machine);
    // Offset 0x10010 is inside the file, which has 0x11000 bytes, but beyond the 64 KiB window.
    // The message must give that as the reason and not claim that the file ends there.
    tpe::put32(large, 0x3c, pe::headerWindow + 0x10);
    EXPECT_FALSE(pe::peekHeader(first, large.size(), kind, error));
    EXPECT_EQ(error, "the PE header at e_lfanew 0x10010 lies past the file's first 64 KiB");
    // 0x20000 is past the real end of the file. The message must state 69632 bytes, the full size
    // passed in, and not the 65536 bytes of the window.
    tpe::put32(large, 0x3c, 0x20000);
    EXPECT_FALSE(pe::peekHeader(first, large.size(), kind, error));
    EXPECT_EQ(error, "e_lfanew 0x20000 points outside the file (69632 bytes)");

    // Goes back to the short head, which is a separate copy, so the changes to the large vector
    // did not touch it.
    tpe::put16(head, b.at.fileHeader, 0xaa64);
    EXPECT_FALSE(pe::peekMachine(head, kind, error));
    EXPECT_EQ(kind, pe::ErrorKind::UnsupportedMachine);
    EXPECT_NE(error.find("0xaa64 (ARM64)"), std::string::npos) << error;
}

// Bool() supplies false and true. The lambda gives readable test names, spelled with "plus"
// because gtest allows only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Pe, ValidImage, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "PE32plus" : "PE32"; });

// ---------------------------------------------------------------------------
// One hostile image per defect: the valid image with one thing broken.

// Which of the two formats a defect applies to.
enum class Formats { Both, Pe32Only, Pe32PlusOnly };

// One row of the defect table. corrupt gets a newly built image and changes it in place; kind and
// mentions describe the refusal expected afterwards. The name becomes part of the gtest name, so
// it must be unique and use only characters gtest accepts.
struct Hostile {
    const char* name;
    Formats formats;
    std::function<void(Built&)> corrupt;
    pe::ErrorKind kind;
    std::vector<std::string> mentions; // every one must be in the message
};

// Short names for the kinds, to keep the table rows readable.
constexpr auto NotPe = pe::ErrorKind::NotPe;
constexpr auto Unsupported = pe::ErrorKind::UnsupportedMachine;
constexpr auto Malformed = pe::ErrorKind::Malformed;

// Cuts the file without adjusting any header, so the headers go on describing data that is no
// longer there.
void truncate(Built& b, size_t size) { b.bytes.resize(size); }
size_t optional(const Built& b) { return b.at.optionalHeader; }
// File offset of one field in the header of section i. The index order is .text, .rdata, .data,
// .reloc.
size_t section(const Built& b, unsigned i, size_t field) { return tpe::sectionHeader(b, i) + field; }
// Replaces a directory entry, which is the RVA followed by the size, 4 bytes each. For index 4,
// the certificate table, the first value is a file offset and not an RVA.
void setDirectory(Built& b, unsigned index, uint32_t rva, uint32_t size)
{
    tpe::put32(b.bytes, tpe::directory(b, index), rva);
    tpe::put32(b.bytes, tpe::directory(b, index) + 4, size);
}
// File offset of an RVA in .rdata (0x2000..0x2400).
size_t rdata(uint32_t rva) { return rva - 0x2000 + 0x600; }
// An RVA in the gap between .data (ends 0x4800) and .reloc (0x5000).
constexpr uint32_t nowhere = 0x4900;

// The table of defects, in groups that go from the DOS header to TLS. A new row should break one
// thing and leave valid whatever is checked before it, or the parser stops at another message. The
// vector is built on the first call and must not change later, because HostileCase keeps pointers
// to its elements.
const std::vector<Hostile>& hostileImages()
{
    using B = Built&;
    static const std::vector<Hostile> cases = {
        // DOS header and signature.
        {"TooSmallForDosHeader", Formats::Both, [](B b) { truncate(b, 0x20); }, NotPe, {"too small for a DOS header"}},
        {"NoMz", Formats::Both, [](B b) { b.bytes[0] = 'X'; }, NotPe, {"no DOS signature"}},
        {"LfanewOutsideFile",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, 0x3c, 0x10000); },
         NotPe,
         {"e_lfanew 0x10000 points outside the file (3584 bytes)"}},
        {"LfanewOverflow",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, 0x3c, 0xfffffffe); },
         NotPe,
         {"e_lfanew 0xfffffffe"}},
        {"PeHeaderPastTheFirst64KiB",
         Formats::Both,
         [](B b) {
             // The offset is the same as in LfanewOutsideFile, but here the file is made long
             // enough to contain it. That changes the answer from NotPe to Malformed and the
             // reason to the 64 KiB limit.
             tpe::put32(b.bytes, 0x3c, 0x10000);
             b.bytes.resize(0x10100);
         },
         Malformed,
         {"the PE header at e_lfanew 0x10000 lies past the file's first 64 KiB"}},
        {"NoPeSignature", Formats::Both, [](B b) { b.bytes[0x41] = 'F'; }, NotPe, {"no PE signature at e_lfanew 0x40"}},
        {"FileHeaderCut",
         Formats::Both,
         [](B b) { truncate(b, 0x50); },
         Malformed,
         {"COFF file header", "runs past the end of the file (80 bytes)"}},
        // File header.
        {"MachineArm64",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader, 0xaa64); },
         Unsupported,
         {"machine 0xaa64 (ARM64) is not supported"}},
        {"MachineUnknown",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader, 0x1234); },
         Unsupported,
         {"machine 0x1234 is not supported"}},
        {"TooManySections",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader + 2, 97); },
         Malformed,
         {"NumberOfSections 97 is more than 96"}},
        {"NotExecutable",
         Formats::Both,
         [](B b) { b.bytes[b.at.fileHeader + 18] &= ~2; },
         Malformed,
         {"IMAGE_FILE_EXECUTABLE_IMAGE"}},
        // Optional header.
        {"OptionalHeaderTooSmall",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader + 16, 0x40); },
         Malformed,
         {"SizeOfOptionalHeader 64 bytes is smaller than the fixed part"}},
        {"OptionalHeaderOutsideFile",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader + 16, 0xff00); },
         Malformed,
         {"optional header (offset 0x58, 65280 bytes) runs past the end of the file"}},
        {"MagicPe32PlusOnI386",
         Formats::Pe32Only,
         [](B b) { tpe::put16(b.bytes, optional(b), 0x20b); },
         Malformed,
         {"magic 0x20b (PE32+) does not match machine i386, which needs 0x10b (PE32)"}},
        {"MagicPe32OnAmd64",
         Formats::Pe32PlusOnly,
         [](B b) { tpe::put16(b.bytes, optional(b), 0x10b); },
         Malformed,
         {"magic 0x10b (PE32) does not match machine AMD64, which needs 0x20b (PE32+)"}},
        {"MagicRom",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, optional(b), 0x107); },
         Malformed,
         {"optional header magic 0x107 does not match"}},
        {"TooManyDirectories",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, tpe::rvaCountField(b), 17); },
         Malformed,
         {"NumberOfRvaAndSizes 17 is more than 16"}},
        {"HugeDirectoryCount",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, tpe::rvaCountField(b), 0xffffffff); },
         Malformed,
         {"NumberOfRvaAndSizes 4294967295"}},
        {"DirectoriesPastOptionalHeader",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader + 16, static_cast<uint16_t>(b.options.is64 ? 120 : 104)); },
         Malformed,
         {"has no room for its 16 data directories"}},
        {"SectionAlignmentNotPowerOfTwo",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSectionAlignment, 0x1800); },
         Malformed,
         {"SectionAlignment 6144 bytes is not a power of two"}},
        {"FileAlignmentZero",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optFileAlignment, 0); },
         Malformed,
         {"FileAlignment 0 bytes is not a power of two"}},
        {"FileAlignmentAboveSectionAlignment",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optFileAlignment, 0x2000); },
         Malformed,
         {"FileAlignment 8192 bytes is larger than SectionAlignment 4096 bytes"}},
        {"SizeOfImageZero",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSizeOfImage, 0); },
         Malformed,
         {"SizeOfImage is 0"}},
        {"SizeOfImageHuge",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSizeOfImage, 0x20001000); },
         Malformed,
         {"SizeOfImage 536875008 bytes is more than 512 MiB"}},
        {"ImageBeyond4GiB",
         Formats::Pe32Only,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optImageBase32, 0xffffb000); },
         Malformed,
         {"ImageBase 0xffffb000 plus SizeOfImage 24576 bytes runs past the end of the 32-bit address space"}},
        {"ImageBeyondAddressSpace",
         Formats::Pe32PlusOnly,
         [](B b) { tpe::put64(b.bytes, optional(b) + pe::optImageBase64, 0xffffffffffffb000ull); },
         Malformed,
         {"runs past the end of the 64-bit address space"}},
        {"HeadersLargerThanImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSizeOfHeaders, 0x7000); },
         Malformed,
         {"SizeOfHeaders 28672 bytes is larger than SizeOfImage 24576 bytes"}},
        {"HeadersPastEndOfFile",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSizeOfHeaders, 0x1000); },
         Malformed,
         {"SizeOfHeaders 4096 bytes) run past the end of the file (3584 bytes)"}},
        {"EntryOutsideImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optEntry, 0x6000); },
         Malformed,
         {"entry point 0x6000 lies outside the image (24576 bytes)"}},
        {"ProgramWithoutEntry",
         Formats::Both,
         [](B b) {
             // A DLL may have entry 0, so the image is built again as a program first. The
             // assignment goes through the reference and replaces bytes and layout together, and
             // the format stays that of the run.
             b = tpe::build({.is64 = b.options.is64, .dll = false});
             tpe::put32(b.bytes, optional(b) + pe::optEntry, 0);
         },
         Malformed,
         {"no entry point"}},
        // Section table and sections.
        {"SectionTableOutsideFile",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.fileHeader + 2, 90); },
         Malformed,
         {"section table", "90 sections) runs past the end of the file"}},
        {"SectionTablePastHeaders",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, optional(b) + pe::optSizeOfHeaders, 0x180); },
         Malformed,
         {"section table", "runs past SizeOfHeaders 384 bytes"}},
        {"RawDataOutsideFile",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 2, pe::secRawOffset), 0xd00); },
         Malformed,
         {"section .data raw data (offset 0xd00, 512 bytes) lies outside the file (3584 bytes)"}},
        {"RawDataOverflow",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 0, pe::secRawOffset), 0xffffff00); },
         Malformed,
         {"section .text raw data (offset 0xffffff00, 512 bytes) lies outside the file"}},
        {"RawSizeHuge",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 1, pe::secRawSize), 0xfffffe00); },
         Malformed,
         {"section .rdata raw data (offset 0x600, 4294966784 bytes)"}},
        {"SectionUnaligned",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 1, pe::secVirtualAddress), 0x2010); },
         Malformed,
         {"section .rdata virtual address 0x2010 is not a multiple of SectionAlignment 4096 bytes"}},
        {"SectionOverHeaders",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 0, pe::secVirtualAddress), 0); },
         Malformed,
         {"section .text virtual address 0x0 overlaps the headers"}},
        {"SectionsOverlap",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 3, pe::secVirtualAddress), 0x4000); },
         Malformed,
         {"section .reloc virtual address 0x4000 overlaps the previous section (which end at 0x5000)"}},
        {"SectionsOutOfOrder",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 1, pe::secVirtualAddress), 0x4000); },
         Malformed,
         {"section .data virtual address 0x3000 overlaps the previous section", "ascending"}},
        {"SectionPastImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 3, pe::secVirtualSize), 0x1001); },
         Malformed,
         {"section .reloc virtual range (address 0x5000, 4097 bytes) lies outside the image (24576 bytes)"}},
        {"SectionSizeOverflow",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, section(b, 3, pe::secVirtualSize), 0xfffff000); },
         Malformed,
         {"section .reloc virtual range"}},
        {"SectionNameUnprintable",
         Formats::Both,
         [](B b) {
             // Turns ".data" into a name with a control character. The bad raw offset on the next
             // line provokes a message that quotes the name, which shows that the character is
             // printed as \x07 and not passed through.
             b.bytes[section(b, 2, 1)] = 0x07;
             tpe::put32(b.bytes, section(b, 2, pe::secRawOffset), 0xd00);
         },
         Malformed,
         {"section .\\x07ata raw data"}},
        // Data directories.
        {"DirectoryOutsideImage",
         Formats::Both,
         [](B b) { setDirectory(b, 0, 0x2100, 0xffffffff); },
         Malformed,
         {"data directory 0 (export table) (RVA 0x2100, 4294967295 bytes) lies outside the image (24576 bytes)"}},
        {"DebugDirectoryOutsideImage",
         Formats::Both,
         [](B b) { setDirectory(b, 6, 0x5ff0, 0x1c); },
         Malformed,
         {"data directory 6 (debug data)"}},
        {"CertificatesOutsideFile",
         Formats::Both,
         [](B b) { setDirectory(b, 4, 0xd00, 0x200); },
         Malformed,
         {"data directory 4 (certificate table) (file offset 0xd00, 512 bytes) lies outside the file"}},
        // Imports.
        {"ImportDescriptorsInNoSection",
         Formats::Both,
         [](B b) { setDirectory(b, 1, nowhere, 0x3c); },
         Malformed,
         {"import descriptor 0 (RVA 0x4900) lies in no section"}},
        {"ImportDescriptorsUnterminated",
         Formats::Both,
         [](B b) { setDirectory(b, 1, 0x23f0, 0x10); },
         Malformed,
         {"import descriptor 0 (RVA 0x23f0, 20 bytes) runs past the end of section .rdata"}},
        {"ImportDescriptorsRunOff",
         Formats::Both,
         [](B b) {
             // Descriptors that fill .rdata to its end without a zero one.
             setDirectory(b, 1, 0x23d0, 0x30);
             // Two copies of the kernel32 descriptor, 20 bytes each, fill 0x23d0 to 0x23f7. Only 8
             // bytes remain before .rdata ends at 0x2400.
             for (size_t at : {rdata(0x23d0), rdata(0x23e4)})
                 std::copy_n(b.bytes.begin() + static_cast<long>(b.at.importDescriptors), 20,
                             b.bytes.begin() + static_cast<long>(at));
             // Makes the last 8 bytes nonzero, so they cannot be taken for the beginning of a
             // terminating descriptor. The third descriptor would need 20 bytes from 0x23f8.
             tpe::put64(b.bytes, rdata(0x23f8), 0x2000);
         },
         Malformed,
         {"import descriptor 2 (RVA 0x23f8, 20 bytes) runs past the end of section .rdata"}},
        {"TooManyImportDescriptors",
         Formats::Both,
         [](B b) {
             // 1025 descriptors, one more than the limit of 1024. Each is a copy of the valid
             // kernel32 descriptor, so none of them fails on its own.
             std::vector<uint8_t> many(1025 * 20);
             for (size_t i = 0; i < 1025; ++i)
                 std::copy_n(b.bytes.begin() + static_cast<long>(b.at.importDescriptors), 20,
                             many.begin() + static_cast<long>(i * 20));
             // Adds the zero descriptor that ends the table, which leaves the count as the only
             // defect.
             many.resize(many.size() + 20);
             // The table is too big for .rdata and gets its own section. That section starts at
             // RVA 0x6000, the first page after .reloc, and appendSection raises SizeOfImage to
             // match.
             uint32_t rva = tpe::appendSection(b, ".idata", many);
             setDirectory(b, 1, rva, static_cast<uint32_t>(many.size()));
         },
         Malformed,
         {"more than 1024 descriptors"}},
        {"ImportWithoutName",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 12, 0); },
         Malformed,
         {"import descriptor 0 has no module name (Name is 0)"}},
        {"ImportNameInNoSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 12, nowhere); },
         Malformed,
         {"import descriptor 0 module name (RVA 0x4900) lies in no section"}},
        {"ImportNameBeyondImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 12, 0xfffffff0); },
         Malformed,
         {"import descriptor 0 module name (RVA 0xfffffff0) lies in no section"}},
        {"ImportNameUnterminated",
         Formats::Both,
         [](B b) {
             // 20 skips the first descriptor and 12 selects the Name field of the second, so the
             // message has to speak of descriptor 1.
             tpe::put32(b.bytes, b.at.importDescriptors + 20 + 12, 0x23fc);
             // Fills the last four bytes of .rdata with letters. The raw and virtual sizes of this
             // section are both 0x400, so there is no zero tail that could end the string.
             tpe::put32(b.bytes, rdata(0x23fc), 0x41414141);
         },
         Malformed,
         {"import descriptor 1 module name (RVA 0x23fc) is not NUL-terminated before the end of section .rdata"}},
        {"ImportNameEmpty",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 12, 0x20fe); },
         Malformed,
         {"import descriptor 0 module name (RVA 0x20fe) is empty"}},
        {"ImportNameTooLong",
         Formats::Both,
         [](B b) {
             // The name is properly terminated and lies in a section of its own, so nothing but
             // its length of 5000 can be refused.
             std::vector<uint8_t> name(5000, 'A');
             name.push_back(0);
             uint32_t rva = tpe::appendSection(b, ".names", name);
             tpe::put32(b.bytes, b.at.importDescriptors + 12, rva);
         },
         Malformed,
         {"module name", "is longer than 4096 bytes"}},
        {"ImportWithoutIat",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 16, 0); },
         Malformed,
         {"import descriptor 0 (kernel32.dll) has no import address table (FirstThunk is 0)"}},
        {"LookupTableInNoSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors, nowhere); },
         Malformed,
         {"import descriptor 0 (kernel32.dll) lookup table entry 0 (RVA 0x4900) lies in no section"}},
        {"LookupTableUnterminated",
         Formats::Both,
         [](B b) {
             // Moves the lookup table to the last slot of .rdata, 0x23fc in PE32 or 0x23f8 in
             // PE32+. The one entry there is valid, and the search for the terminator then goes to
             // 0x2400, outside the section's contents, in both formats.
             tpe::put32(b.bytes, b.at.importDescriptors, static_cast<uint32_t>(0x2400 - b.pointer));
             tpe::putPointer(b, rdata(static_cast<uint32_t>(0x2400 - b.pointer)), 0x2080);
         },
         Malformed,
         {"import descriptor 0 (kernel32.dll) lookup table entry 1 (RVA 0x2400) lies in no section"}},
        {"LookupEntryStraddlesSectionEnd",
         Formats::Pe32PlusOnly,
         [](B b) {
             // An 8-byte entry at 0x23fc would need bytes up to 0x2404. In PE32 the entry has 4
             // bytes and fits exactly, so the case is for PE32+ only.
             tpe::put32(b.bytes, b.at.importDescriptors, 0x23fc);
             tpe::put32(b.bytes, rdata(0x23fc), 0x2080);
         },
         Malformed,
         {"lookup table entry 0 (RVA 0x23fc, 8 bytes) runs past the end of section .rdata"}},
        {"IatLookupUnterminated",
         Formats::Both,
         [](B b) {
             // user32 has no OriginalFirstThunk: its IAT is read, and runs off .data's raw data into a
             // zero-fill tail, which terminates it. Point it at .text's last bytes instead.
             tpe::put32(b.bytes, b.at.importDescriptors + 20 + 16, 0x105c);
             // .text has virtual size 0x60, so these are its last four bytes, RVA 0x105c. PE32
             // reads one good entry and fails on the next at 0x1060, while PE32+ already fails on
             // the first, which needs 8 bytes. The expected text therefore stops before the entry
             // number.
             tpe::put32(b.bytes, 0x400 + 0x5c, 0x20c0);
         },
         Malformed,
         {"import descriptor 1 (user32.dll) lookup table entry"}},
        {"HintNameInNoSection",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.kernel32Lookup, nowhere); },
         Malformed,
         {"import descriptor 0 (kernel32.dll) function 0 hint/name entry (RVA 0x4900) lies in no section"}},
        {"HintNameReservedBits",
         Formats::Pe32PlusOnly,
         [](B b) { tpe::put64(b.bytes, b.at.kernel32Lookup + 8, 0x10000000020a0ull); },
         Malformed,
         {"function 1 hint/name entry RVA 0x10000000020a0 has reserved bits set"}},
        {"HintNameUnterminated",
         Formats::Both,
         [](B b) {
             // The hint takes the two bytes at 0x23f8, so the name starts at 0x23fa. The message
             // must give that second address. The letters written below run to the very end of
             // .rdata.
             tpe::putPointer(b, b.at.kernel32Lookup, 0x23f8);
             tpe::put64(b.bytes, rdata(0x23f8), 0x4141414141414141ull);
         },
         Malformed,
         {"function 0 hint/name entry name (RVA 0x23fa) is not NUL-terminated"}},
        {"HintAtSectionEnd",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.kernel32Lookup, 0x23ff); },
         Malformed,
         {"function 0 hint/name entry (RVA 0x23ff, 2 bytes) runs past the end of section .rdata"}},
        {"IatOutsideImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 16, 0x6000); },
         Malformed,
         {"import descriptor 0 (kernel32.dll) import address table slot 0 (RVA 0x6000) lies outside the image"}},
        {"IatRunsOffImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.importDescriptors + 16, static_cast<uint32_t>(0x6000 - b.pointer)); },
         Malformed,
         {"import address table slot 1"}},
        {"TooManyImportedFunctions",
         Formats::Both,
         [](B b) {
             // 65537 entries, one above the limit, plus a zero entry at the end so that the table
             // is well formed apart from its length.
             std::vector<uint8_t> table((65537 + 1) * b.pointer);
             for (size_t i = 0; i < 65537; ++i)
                 table[i * b.pointer] = 0x80, table[i * b.pointer + 1] = 0x20;
             // The section is writable because it serves as the IAT as well as the lookup table.
             // Every entry holds 0x2080, written as the bytes 0x80 0x20, and so names
             // GetTickCount.
             uint32_t rva = tpe::appendSection(b, ".idata", table, 0, 0xc0000040);
             tpe::put32(b.bytes, b.at.importDescriptors, rva);
             // The IAT has to be moved too. At 0x3100 its slots would run past the end of the
             // image long before the count reached the limit.
             tpe::put32(b.bytes, b.at.importDescriptors + 16, rva);
         },
         Malformed,
         {"imports more than 65536 functions"}},
        // Exports.
        {"ExportDirectoryTooSmall",
         Formats::Both,
         [](B b) { setDirectory(b, 0, 0x2100, 0x20); },
         Malformed,
         {"export directory (32 bytes) is smaller than its 40-byte header"}},
        {"ExportDirectoryInNoSection",
         Formats::Both,
         [](B b) { setDirectory(b, 0, nowhere, 0x40); },
         Malformed,
         {"the export directory (RVA 0x4900) lies in no section"}},
        {"ExportNameInNoSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 12, nowhere); },
         Malformed,
         {"the export directory's Name (RVA 0x4900) lies in no section"}},
        {"TooManyExportedFunctions",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 20, 65537); },
         Malformed,
         {"NumberOfFunctions 65537 is more than 65536"}},
        {"TooManyExportNames",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 24, 0x7fffffff); },
         Malformed,
         {"NumberOfNames 2147483647 is more than 65536"}},
        {"OrdinalsPast65535",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 16, 65533); },
         Malformed,
         {"export ordinals (Base 65533, 5 functions) go past 65535"}},
        {"ExportTableMissing",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 28, 0); },
         Malformed,
         {"5 functions but no address table"}},
        {"ExportNameTableMissing",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 36, 0); },
         Malformed,
         {"4 names but no name pointer or ordinal table"}},
        {"ExportAddressTableOffSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 28, 0x23f8); },
         Malformed,
         {"the export address table (RVA 0x23f8, 20 bytes) runs past the end of section .rdata"}},
        {"ExportNamePointersInNoSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 32, nowhere); },
         Malformed,
         {"the export name pointer table (RVA 0x4900) lies in no section"}},
        {"ExportOrdinalTableOffSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportDirectory + 36, 0x23fa); },
         Malformed,
         {"the export ordinal table (RVA 0x23fa, 8 bytes) runs past the end of section .rdata"}},
        {"ExportOrdinalPastFunctions",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.exportOrdinals + 2, 5); },
         Malformed,
         {"export name 1 has ordinal index 5, past NumberOfFunctions 5"}},
        {"ExportNameForUnusedSlot",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.exportOrdinals, 2); },
         Malformed,
         {"export name 0 names ordinal index 2, which has no function"}},
        {"ExportNameStringInNoSection",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportNames + 8, nowhere); },
         Malformed,
         {"export name 2 (RVA 0x4900) lies in no section"}},
        {"ExportNameStringEmpty",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportNames, 0x21bf); },
         Malformed,
         {"export name 0 (RVA 0x21bf) is empty"}},
        {"ExportRvaOutsideImage",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.exportFunctions, 0x7000); },
         Malformed,
         {"export ordinal 1 RVA 0x7000 lies outside the image"}},
        {"ForwarderWithoutDot",
         Formats::Both,
         [](B b) { tpe::putString(b.bytes, b.at.forwarderString, "kernel32"); },
         Malformed,
         {"export ordinal 5 forwarder \"kernel32\" is not of the form module.function"}},
        {"ForwarderUnterminated",
         Formats::Both,
         [](B b) {
             // A forwarder at the end of .rdata that runs into the section's end.
             setDirectory(b, 0, 0x2100, 0x300);
             // Slot 4 is ordinal 5. Its new RVA 0x23fc counts as a forwarder only because the
             // directory was enlarged above to end at 0x2400; otherwise it would be an ordinary
             // export.
             tpe::put32(b.bytes, b.at.exportFunctions + 4 * 4, 0x23fc);
             tpe::put32(b.bytes, rdata(0x23fc), 0x41414141);
         },
         Malformed,
         {"export ordinal 5 forwarder (RVA 0x23fc) is not NUL-terminated"}},
        // Relocations.
        {"RelocationBlockTooSmall",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.relocations + 4, 4); },
         Malformed,
         {"relocation block at RVA 0x5000 has size 4 bytes; a block is at least 8 bytes and a multiple of 2"}},
        {"RelocationBlockZero",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.secondBlock + 4, 0); },
         Malformed,
         {"relocation block at RVA 0x500c has size 0 bytes"}},
        {"RelocationBlockOdd",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.relocations + 4, 11); },
         Malformed,
         {"has size 11 bytes"}},
        {"RelocationBlockPastDirectory",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.secondBlock + 4, 0x100); },
         Malformed,
         {"relocation block at RVA 0x500c (256 bytes) runs past the end of the relocation directory (24 bytes)"}},
        {"RelocationTrailingBytes",
         Formats::Both,
         [](B b) { setDirectory(b, 5, 0x5000, b.at.relocationsSize + 4); },
         Malformed,
         {"the relocation directory (28 bytes) ends with 4 bytes, too few for a block header"}},
        {"RelocationDirectoryInNoSection",
         Formats::Both,
         [](B b) { setDirectory(b, 5, nowhere, 0x18); },
         Malformed,
         {"relocation block at RVA 0x4900 (RVA 0x4900) lies in no section"}},
        {"RelocationBlockPastSection",
         Formats::Both,
         [](B b) {
             // The directory claims more than .reloc's virtual size holds.
             setDirectory(b, 5, 0x5000, 0x40);
             // The block starts at 0x500c, so 0x34 bytes end at 0x5040, exactly where the enlarged
             // directory ends. The directory check passes, and the section check has to refuse it,
             // since .reloc has a virtual size of only 0x18.
             tpe::put32(b.bytes, b.at.secondBlock + 4, 0x34);
         },
         Malformed,
         {"relocation block at RVA 0x500c (52 bytes) runs past the end of section .reloc"}},
        {"RelocationTargetOutsideImage",
         Formats::Both,
         [](B b) {
             // Page 0x5000 plus offset 0xffe is 0x5ffe. The first byte is inside the image, but
             // four bytes from there end at 0x6002, so the whole width of the fixup has to be
             // checked.
             tpe::put32(b.bytes, b.at.secondBlock, 0x5000);
             tpe::put16(b.bytes, b.at.secondBlock + 8, static_cast<uint16_t>(3 << 12 | 0xffe));
         },
         Malformed,
         {"relocation at RVA 0x5ffe (4 bytes) lies outside the image (24576 bytes)"}},
        {"RelocationPageOverflow",
         Formats::Both,
         [](B b) { tpe::put32(b.bytes, b.at.secondBlock, 0xfffff000); },
         Malformed,
         {"relocation at RVA 0xfffff000", "lies outside the image"}},
        {"Dir64TargetPastImage",
         Formats::Pe32PlusOnly,
         [](B b) {
             // At 0x5ffc a 4-byte fixup would just fit into the image, but this one has 8 bytes
             // and ends at 0x6004. The check must use the width that belongs to the type.
             tpe::put32(b.bytes, b.at.secondBlock, 0x5000);
             tpe::put16(b.bytes, b.at.secondBlock + 8, static_cast<uint16_t>(10 << 12 | 0xffc));
         },
         Malformed,
         {"relocation at RVA 0x5ffc (8 bytes) lies outside the image"}},
        {"RelocationsMultipliedBySharedRawData",
         Formats::Both,
         [](B b) {
             // Two sections share one raw block of 0x1000 bytes full of
             // fixups: more entries than a file of this size can hold.
             std::vector<uint8_t> block(0x1000);
             // One block fills the whole 0x1000 bytes. After its 8-byte header there is room for
             // 2044 entries of 2 bytes.
             tpe::put32(block, 0, 0x1000);
             tpe::put32(block, 4, 0x1000);
             // k is even, so k * 2 is a multiple of 4 and the offsets run from 0 to 0x7c. All
             // targets are thus inside the image, and no single entry gives a reason to refuse.
             for (size_t k = 8; k < block.size(); k += 2)
                 tpe::put16(block, k, static_cast<uint16_t>(3 << 12 | ((k * 2) & 0x7f)));
             uint32_t rva = tpe::appendSection(b, ".reloc2", block);
             // Index 4 is the section just appended, and index 5 is the unused header slot behind
             // it.
             size_t first = tpe::sectionHeader(b, 4), second = tpe::sectionHeader(b, 5);
             // Copying the header keeps the raw offset and size, so both sections read the same
             // file bytes. Only the address, the section count and SizeOfImage need changing
             // below.
             std::copy_n(b.bytes.begin() + static_cast<long>(first), 40, b.bytes.begin() + static_cast<long>(second));
             tpe::put32(b.bytes, second + pe::secVirtualAddress, rva + 0x1000);
             tpe::put16(b.bytes, b.at.fileHeader + 2, 6);
             tpe::put32(b.bytes, optional(b) + pe::optSizeOfImage, rva + 0x2000);
             // The directory spans both sections, at 0x6000 and 0x7000, so the block is decoded
             // twice. That makes 4088 entries, or 8176 bytes of entries, from a file of 7680
             // bytes.
             setDirectory(b, 5, rva, 0x2000);
         },
         Malformed,
         {"more base relocations than its file has room for"}},
        {"RelocationTypeHigh",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.secondBlock + 8, static_cast<uint16_t>(1 << 12 | 0x10)); },
         Malformed,
         {"relocation type 1 (HIGH) at RVA 0x3010 is not supported"}},
        {"RelocationTypeUnknown",
         Formats::Both,
         [](B b) { tpe::put16(b.bytes, b.at.secondBlock + 8, static_cast<uint16_t>(15 << 12)); },
         Malformed,
         {"relocation type 15 at RVA 0x3000 is not supported"}},
        {"Dir64InPe32",
         Formats::Pe32Only,
         [](B b) { tpe::put16(b.bytes, b.at.secondBlock + 8, static_cast<uint16_t>(10 << 12)); },
         Malformed,
         {"relocation type 10 (DIR64) at RVA 0x3000 is not supported in a PE32 image"}},
        // TLS.
        {"TlsDirectoryTooSmall",
         Formats::Both,
         [](B b) { setDirectory(b, 9, 0x2200, 16); },
         Malformed,
         {"the TLS directory (16 bytes) is smaller than its"}},
        {"TlsTemplateBackwards",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.tlsDirectory, b.imageBase + 0x3300); },
         Malformed,
         {"the TLS template ends", "before it starts"}},
        {"TlsTemplateOutsideImage",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.tlsDirectory + b.pointer, b.imageBase + 0x7000); },
         Malformed,
         {"the TLS template (address", "lies outside the image"}},
        {"TlsIndexBelowImage",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.tlsDirectory + 2 * b.pointer, b.imageBase - 4); },
         Malformed,
         {"the TLS index (address"}},
        {"TlsCallbackOutsideImage",
         Formats::Both,
         [](B b) { tpe::putPointer(b, b.at.tlsCallbacks, 0x1000); },
         Malformed,
         {"TLS callback 0 (address 0x1000) lies outside the image"}},
        {"TlsCallbacksUnterminated",
         Formats::Both,
         [](B b) {
             // The callback table moves to the last pointer slot of .rdata. The directory stores
             // an absolute address, so ImageBase is added here, while rdata() on the next line
             // takes the bare RVA.
             tpe::putPointer(b, b.at.tlsDirectory + 3 * b.pointer, b.imageBase + 0x2400 - b.pointer);
             tpe::putPointer(b, rdata(static_cast<uint32_t>(0x2400 - b.pointer)), b.imageBase + 0x1000);
         },
         Malformed,
         {"TLS callback 1 (RVA 0x2400) lies in no section"}},
        {"TooManyTlsCallbacks",
         Formats::Both,
         [](B b) {
             // 1100 valid callbacks, all pointing at the entry point, so the limit of 1024 is
             // reached before the table ends. The pointers are written byte by byte, lowest first,
             // because putPointer writes only into an image and this table is not yet part of one.
             std::vector<uint8_t> table(1100 * b.pointer);
             for (size_t i = 0; i < 1100; ++i)
                 for (size_t k = 0; k < b.pointer; ++k)
                     table[i * b.pointer + k] = static_cast<uint8_t>((b.imageBase + 0x1000) >> (8 * k));
             uint32_t rva = tpe::appendSection(b, ".tlscb", table);
             tpe::putPointer(b, b.at.tlsDirectory + 3 * b.pointer, b.imageBase + rva);
         },
         Malformed,
         {"more than 1024 entries"}},
    };
    return cases;
}

// A table row together with one format to run it in. The pointer leads into the static vector of
// hostileImages(), which lives until the program ends.
struct HostileCase {
    const Hostile* hostile;
    bool is64;
};

// Turns each row into one or two cases: a row for both formats gives a PE32 and a PE32+ case, and
// a restricted row gives just the one it applies to.
std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> out;
    // Binding by reference is required here. The address of h is stored, and with a copy it would
    // point to a loop variable that no longer exists.
    for (const Hostile& h : hostileImages()) {
        if (h.formats != Formats::Pe32PlusOnly)
            out.push_back({&h, false});
        if (h.formats != Formats::Pe32Only)
            out.push_back({&h, true});
    }
    return out;
}

class HostileImage : public testing::TestWithParam<HostileCase> { };

// Builds the valid image, breaks it, and checks that the refusal has the right kind and names the
// right place.
TEST_P(HostileImage, IsRefusedWithItsMessage)
{
    const Hostile& h = *GetParam().hostile;
    Built b = tpe::build({.is64 = GetParam().is64});
    // Without this check a fault in the builder could make the parser refuse for another reason,
    // and the case would appear to test its defect. It must come before corrupt runs.
    ASSERT_TRUE(pe::parse(b.bytes).image) << "the uncorrupted image must parse";
    h.corrupt(b);
    pe::ParseResult r = pe::parse(b.bytes);
    EXPECT_FALSE(r.image.has_value());
    EXPECT_EQ(r.kind, h.kind) << r.error;
    // Each fragment is looked for separately, so a row can leave out the parts of a message that
    // differ between PE32 and PE32+.
    for (const std::string& m : h.mentions)
        EXPECT_NE(r.error.find(m), std::string::npos) << "message: " << r.error << "\nexpected: " << m;
    // Every message is one line.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
}

INSTANTIATE_TEST_SUITE_P(Pe, HostileImage, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             // The suffix keeps the names distinct when a row runs in both
                             // formats, for example NoMz_32 and NoMz_64.
                             return std::string(info.param.hostile->name) + (info.param.is64 ? "_64" : "_32");
                         });

// Every truncation of the valid image is refused cleanly (or, past the last
// byte anything reads, accepted).
TEST(PeTruncated, EveryPrefixIsHandled)
{
    for (bool is64 : {false, true}) {
        Built b = tpe::build({.is64 = is64});
        // The full size is left out. .reloc's raw data ends exactly at the end of the file, 0xe00,
        // so even a prefix that lacks one byte no longer contains everything the section table
        // describes and must be refused.
        for (size_t size = 0; size < b.bytes.size(); ++size) {
            // The prefix is a vector of its own and not a view of the full image. A read past the
            // cut then leaves the buffer, where a memory checker can notice it, and does not
            // quietly find the right bytes.
            std::vector<uint8_t> prefix(b.bytes.begin(), b.bytes.begin() + static_cast<long>(size));
            pe::ParseResult r = pe::parse(prefix);
            EXPECT_FALSE(r.image) << size;
            // A refusal needs a kind and a message as well, at every length, starting with the
            // empty file.
            EXPECT_NE(r.kind, pe::ErrorKind::None) << size;
            EXPECT_FALSE(r.error.empty()) << size;
        }
    }
}

// ---------------------------------------------------------------------------
// Regressions: defects found while writing and fuzzing the parser, each as
// the valid image with the bytes that showed it. (The fuzzer, fuzz/run.sh,
// has not found one yet; add each it finds here.)

// An image may end exactly at the top of the 32-bit address space: the
// first version refused ImageBase + SizeOfImage == 2^32 (an off-by-one).
TEST(PeRegression, ImageEndingAt4GiB)
{
    Built b = tpe::build({.is64 = false});
    setDirectory(b, pe::directoryTls, 0, 0); // its addresses assume the builder's base
    // 0xffffa000 + 0x6000 is exactly 0x100000000. The last byte is at 0xffffffff, so the image
    // fits. One page higher, 0xffffb000, is the refused case ImageBeyond4GiB.
    tpe::put32(b.bytes, b.at.optionalHeader + pe::optImageBase32, 0xffffa000);
    pe::Image image = parseOk(b.bytes);
    std::vector<uint8_t> memory(0x6000);
    std::string error;
    EXPECT_TRUE(pe::mapImage(image, b.bytes, memory, 0xffffa000, error)) << error;
    // The mapper has the same limit for the load address: one page higher the image would end at
    // 0x100001000.
    EXPECT_FALSE(pe::mapImage(image, b.bytes, memory, 0xffffb000, error));
}

// The 64-bit counterpart. The end address is 2^64, which wraps to 0 in a uint64_t, so a check that
// takes any wrapped sum for an overflow would refuse this valid image.
TEST(PeRegression, ImageEndingAtTopOf64BitSpace)
{
    Built b = tpe::build({.is64 = true});
    // The TLS directory holds absolute addresses based on the builder's ImageBase. With the base
    // changed below they would lie outside the image, so the directory is removed.
    setDirectory(b, pe::directoryTls, 0, 0);
    tpe::put64(b.bytes, b.at.optionalHeader + pe::optImageBase64, 0xffffffffffffa000ull);
    EXPECT_EQ(parseOk(b.bytes).imageBase, 0xffffffffffffa000ull);
}

// ---------------------------------------------------------------------------
// The real modules of the build.

std::vector<std::filesystem::path> builtModules(const std::string& suffix)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(VANTU_BUILD_DIR) / "modules";
    // With the error_code overload a missing directory gives an empty range and no exception. The
    // caller sees an empty list and skips the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // The name must be longer than the suffix. This keeps the subtraction from wrapping for
        // short names and also leaves out a file called just ".64.dll".
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes each run go through the modules in
    // the same sequence.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads a whole file in binary mode, so that no byte is translated. A file that cannot be opened
// gives an empty vector, which the parser then refuses, so the problem shows up in the test.
std::vector<uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BuiltModules : public testing::TestWithParam<bool> { };

// Runs parser and mapper on DLLs that a real toolchain produced. Their contents are not known
// here, so the checks are about consistency and not about fixed values.
TEST_P(BuiltModules, Parse)
{
    const bool is64 = GetParam();
    std::vector<std::filesystem::path> modules = builtModules(is64 ? ".64.dll" : ".32.dll");
    if (modules.empty())
        GTEST_SKIP() << "no modules built in " << VANTU_BUILD_DIR << "/modules";
    for (const std::filesystem::path& path : modules) {
        // Adds the module's path to every failure message in this round of the loop; otherwise the
        // messages would not tell which file they concern.
        SCOPED_TRACE(path.string());
        std::vector<uint8_t> file = readAll(path);
        pe::ParseResult r = pe::parse(file);
        // A failed ASSERT leaves the whole test, so the modules after this one are not checked in
        // that run.
        ASSERT_TRUE(r.image) << r.error;
        const pe::Image& image = *r.image;
        EXPECT_EQ(image.machine, is64 ? pe::machineAmd64 : pe::machineI386);
        EXPECT_EQ(image.is64, is64);
        EXPECT_TRUE(image.isDll());
        EXPECT_FALSE(image.exports.empty());
        EXPECT_FALSE(image.exportName.empty());
        for (const pe::ExportedFunction& e : image.exports) {
            EXPECT_LT(e.rva, image.sizeOfImage) << e.name;
            // Exports by ordinal only have to be left out: findExport returns a null pointer for
            // an empty name, and the next line dereferences the result.
            if (!e.forwarded && !e.name.empty()) {
                EXPECT_EQ(image.findExport(e.name)->rva, e.rva) << e.name;
            }
        }
        // Each IAT slot must lie in the image with its full width of 4 or 8 bytes. The sum is made
        // in 64 bits, so a thunkRva near 2^32 cannot wrap around and pass.
        for (const pe::ImportedModule& m : image.imports)
            for (const pe::ImportedFunction& f : m.functions)
                EXPECT_LE(uint64_t{f.thunkRva} + (is64 ? 8 : 4), image.sizeOfImage) << m.name << "!" << f.name;
        pe::ErrorKind kind;
        std::string error;
        // Compares an optional with a plain value, so an empty result counts as a mismatch too.
        EXPECT_EQ(pe::peekMachine(file, kind, error), image.machine);

        // Maps at another base, with every fixup moved by the difference.
        std::vector<uint8_t> memory(image.sizeOfImage);
        const uint64_t delta = 0x10000;
        ASSERT_TRUE(pe::mapImage(image, file, memory, image.imageBase + delta, error)) << error;
        // A second mapping at the preferred base serves as the reference. Comparing the two
        // mappings means the test need not know what a module stores at its fixups.
        std::vector<uint8_t> atHome(image.sizeOfImage);
        ASSERT_TRUE(pe::mapImage(image, file, atHome, image.imageBase, error)) << error;
        for (const pe::Relocation& rel : image.relocations) {
            // The width has to follow the type of each fixup, because a PE32+ module may contain
            // both. The 32-bit sum is cut to 32 bits, since the mapped value wraps in the same
            // way.
            if (rel.type == pe::relocationDir64)
                EXPECT_EQ(tpe::get64(memory, rel.rva), tpe::get64(atHome, rel.rva) + delta);
            else
                EXPECT_EQ(tpe::get32(memory, rel.rva), static_cast<uint32_t>(tpe::get32(atHome, rel.rva) + delta));
        }
    }
}

// The names after the slash tell which set of modules was run, so a skipped test shows which
// architecture has not been built.
INSTANTIATE_TEST_SUITE_P(Pe, BuiltModules, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "x86_64" : "i386"; });

} // namespace
