// libFuzzer target for the PE parser: parse() on arbitrary bytes and, when it
// accepts them, mapImage() at another base. Beyond "does not crash" (the
// sanitizers' part), it checks the promises the loader relies on: an
// accepted image's every RVA is inside it, mapping an accepted image
// succeeds, peekMachine agrees with parse, a refusal has one message, and
// the function names read from its symbol table (or its bytes as a linker
// map) and the rows of its DWARF line tables lie in its code; and the part
// of the file its headers ask for is judged as the whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/pe/dwarf_lines.h"
#include "host/pe/file_extent.h"
#include "host/pe/function_symbols.h"
#include "host/pe/mapper.h"
#include "host/pe/parser.h"

namespace {

namespace pe = vantu::pe;

// Larger images are parsed but not mapped, to keep every run fast.
constexpr uint32_t mapLimit = 32u << 20;

[[noreturn]] void broken(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "pe_fuzz: broken promise: %s %s\n", what, detail.c_str());
    std::abort();
}

#define CHECK(condition, ...)                  \
    do {                                       \
        if (!(condition))                      \
            broken(#condition, ##__VA_ARGS__); \
    } while (0)

bool inside(uint64_t rva, uint64_t size, uint64_t limit) { return rva <= limit && size <= limit - rva; }

void checkAccepted(const pe::Image& image, std::span<const uint8_t> file)
{
    const uint64_t end = image.sizeOfImage;
    const unsigned pointer = image.pointerSize();
    CHECK(image.machine == (image.is64 ? pe::machineAmd64 : pe::machineI386));
    CHECK(image.sizeOfImage > 0 && image.sizeOfHeaders <= image.sizeOfImage && image.sizeOfHeaders <= file.size());
    CHECK(image.entryRva < end);
    CHECK(image.sections.size() <= 96);
    for (const pe::Section& s : image.sections) {
        CHECK(inside(s.virtualAddress, s.virtualSize ? s.virtualSize : s.rawSize, end), s.name);
        CHECK(s.rawSize == 0 || inside(s.rawOffset, s.rawSize, file.size()), s.name);
        CHECK(image.sectionAt(s.virtualAddress) == &s || (s.virtualSize == 0 && s.rawSize == 0), s.name);
    }
    for (const pe::ImportedModule& m : image.imports) {
        CHECK(!m.name.empty() && m.name.size() <= 4096);
        for (const pe::ImportedFunction& f : m.functions) {
            CHECK(inside(f.thunkRva, pointer, end), m.name);
            CHECK(f.byOrdinal == f.name.empty(), m.name);
        }
    }
    for (const pe::ExportedFunction& e : image.exports) {
        CHECK(e.rva != 0 && e.rva < end, e.name);
        CHECK(e.ordinal <= 0xffff, e.name);
        CHECK(e.forwarded == !e.forwarder.empty(), e.name);
        if (!e.name.empty())
            CHECK(image.findExport(e.name) != nullptr, e.name);
    }
    for (const pe::Relocation& r : image.relocations) {
        CHECK(r.type == pe::relocationHighLow || (r.type == pe::relocationDir64 && image.is64));
        CHECK(inside(r.rva, r.type == pe::relocationDir64 ? 8 : 4, end));
    }
    if (image.tls) {
        CHECK(inside(image.tls->rawDataRva, image.tls->rawDataSize, end));
        CHECK(image.tls->indexRva < end);
        for (uint32_t rva : image.tls->callbackRvas)
            CHECK(rva < end);
    }
    for (const pe::DataDirectory& d : image.directories)
        CHECK(d.rva != 0 || d.size == 0);
}

void mapAccepted(const pe::Image& image, std::span<const uint8_t> file)
{
    if (image.sizeOfImage > mapLimit)
        return;
    // calloc: large sizes come as untouched zero pages, so mapping stays cheap.
    std::unique_ptr<uint8_t, decltype(&std::free)> memory(static_cast<uint8_t*>(std::calloc(image.sizeOfImage, 1)),
                                                          &std::free);
    CHECK(memory != nullptr);
    // Another base, in the image's address space.
    uint64_t base = image.imageBase + 0x12340000;
    if (!image.is64 && base + image.sizeOfImage > uint64_t{1} << 32)
        base = 0x10000;
    std::string error;
    bool mapped = pe::mapImage(image, file, {memory.get(), image.sizeOfImage}, base, error);
    CHECK(mapped, error);
    // A span one byte short must be refused, not written past.
    if (image.sizeOfImage > 1) {
        CHECK(!pe::mapImage(image, file, {memory.get(), image.sizeOfImage - 1}, base, error));
        CHECK(!error.empty());
    }
}

} // namespace

// Function names from the image's COFF symbol table, and from the same
// bytes read as a linker map: only code of the image, in order, once each,
// and each readable name bounded however it demangles.
void checkFunctionSymbols(const pe::Image& image, std::span<const uint8_t> file)
{
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    for (const auto& symbols : {pe::coffSymbolFunctions(file, image), pe::linkerMapFunctions(text, image)}) {
        for (size_t i = 0; i < symbols.size(); ++i) {
            const pe::Section* section = image.sectionAt(symbols[i].rva);
            CHECK(section && section->executable() && symbols[i].rva < image.sizeOfImage, symbols[i].decorated);
            CHECK(i == 0 || symbols[i - 1].rva < symbols[i].rva, symbols[i].decorated);
            CHECK(pe::functionAt(symbols, image, symbols[i].rva) == &symbols[i], symbols[i].decorated);
            CHECK(pe::undecorate(symbols[i].decorated, image.is64).size() <=
                      std::max(symbols[i].decorated.size(), pe::maxReadableName),
                  symbols[i].decorated);
        }
    }
}

// Source lines from the image's DWARF line tables: only code of the image,
// sorted, every row naming a file the table has, within the caps.
void checkSourceLines(const pe::Image& image, std::span<const uint8_t> file)
{
    pe::LineTableRecord table = pe::dwarfLines(file, image);
    CHECK(table.rows.size() <= pe::maxLineRows && table.files.size() <= pe::maxLineFiles);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const pe::LineRowRecord& row = table.rows[i];
        CHECK(row.file < table.files.size() && row.line > 0);
        CHECK(i == 0 || table.rows[i - 1].rva <= row.rva);
        if (!row.endsSequence) {
            const pe::Section* section = image.sectionAt(row.rva);
            CHECK(section && section->executable());
            CHECK(pe::sourceLineAt(table, row.rva).has_value());
        }
    }
}

// The guest reads a file only as far as fileBytesNeeded says: the answer
// settles within a few rounds, and the parser judges that prefix as it
// judges the whole file.
void checkFileExtent(std::span<const uint8_t> file, const pe::ParseResult& whole)
{
    uint64_t have = std::min<uint64_t>(file.size(), 4096);
    for (int round = 0;; ++round) {
        CHECK(round < 8);
        uint64_t needed = pe::fileBytesNeeded(file.first(have), file.size());
        CHECK(needed <= file.size());
        if (needed <= have)
            break;
        have = needed;
    }
    pe::ParseResult prefix = pe::parse(file.first(have));
    CHECK(prefix.image.has_value() == whole.image.has_value() && prefix.kind == whole.kind, prefix.error);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> file(data, size);
    pe::ErrorKind peekKind = pe::ErrorKind::None;
    std::string peekError;
    std::optional<uint16_t> machine = pe::peekMachine(file, peekKind, peekError);
    CHECK(machine.has_value() == (peekKind == pe::ErrorKind::None));
    CHECK(machine.has_value() == peekError.empty());

    pe::ParseResult result = pe::parse(file);
    checkFileExtent(file, result);
    if (!result.image) {
        CHECK(result.kind != pe::ErrorKind::None);
        CHECK(!result.error.empty() && result.error.find('\n') == std::string::npos, result.error);
        // The first checks are the same in both.
        if (!machine)
            CHECK(result.kind == peekKind && result.error == peekError, result.error);
        else
            CHECK(result.kind == pe::ErrorKind::Malformed, result.error);
        return 0;
    }
    CHECK(result.kind == pe::ErrorKind::None && result.error.empty());
    CHECK(machine && *machine == result.image->machine);
    checkAccepted(*result.image, file);
    mapAccepted(*result.image, file);
    checkFunctionSymbols(*result.image, file);
    checkSourceLines(*result.image, file);
    return 0;
}
