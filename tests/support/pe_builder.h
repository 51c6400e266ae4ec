// Builds a small, valid PE32 or PE32+ image in memory, with the field
// offsets of the format's layout (host/pe/layout.h) and every address and
// size of the image below written out by hand: four sections,
// two imported modules, exports with a gap, an alias, an ordinal-only entry
// and a forwarder, base relocations and a TLS directory. `Layout` gives the
// file offset of every structure, so a test can corrupt exactly one field.
//
//   headers  file 0x000  RVA 0x0000  DOS header, "PE\0\0" at 0x40, file and
//                                    optional headers, section table
//   .text    file 0x400  RVA 0x1000  code; an absolute pointer to .data at 0x1010
//   .rdata   file 0x600  RVA 0x2000  import descriptors 0x2000, kernel32 lookup
//                                    table 0x2040, hint/names 0x2080-0x20c0,
//                                    module names 0x20e0/0x20f0; export
//                                    directory 0x2100-0x21c0; TLS directory
//                                    0x2200, callbacks 0x2240
//   .data    file 0xa00  RVA 0x3000  raw 0x200 of virtual 0x1800 (zero-fill
//                                    tail); pointer to .text at 0x3000,
//                                    kernel32 IAT 0x3100, user32 IAT 0x3140,
//                                    TLS template 0x3180, TLS index 0x3190
//   .reloc   file 0xc00  RVA 0x5000  two blocks
//   SizeOfImage 0x6000, file size 0xe00
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/layout.h"
#include "host/pe/little_endian.h"

namespace vantu::test::pe {

namespace format = vantu::pe;

struct Options {
    bool is64 = false;
    bool dll = true;
};

struct Layout {
    size_t peHeader = 0x40;
    size_t fileHeader = 0x44;
    size_t optionalHeader = 0x58;
    size_t dataDirectories = 0; // optionalHeader + 96 or 112
    size_t sectionTable = 0;    // one 40-byte header per section: .text, .rdata, .data, .reloc
    size_t importDescriptors = 0x600;
    size_t kernel32Lookup = 0x640;
    size_t kernel32Iat = 0xb00;
    size_t user32Iat = 0xb40;
    size_t exportDirectory = 0x700;
    size_t exportFunctions = 0x728; // 5 entries
    size_t exportNames = 0x740;     // 4 entries
    size_t exportOrdinals = 0x750;  // 4 entries
    size_t forwarderString = 0x7a0;
    size_t tlsDirectory = 0x800;
    size_t tlsCallbacks = 0x840;
    size_t relocations = 0xc00; // block 1 (page 0x1000), then block 2 (page 0x3000)
    uint32_t relocationsSize = 0;
    size_t secondBlock = 0;
};

struct Built {
    Options options;
    std::vector<uint8_t> bytes;
    Layout at;
    uint64_t imageBase = 0;
    size_t pointer = 4; // 4 or 8
};

// Field writers and readers that refuse (throw) past the end of the bytes.
inline uint8_t* fieldAt(std::vector<uint8_t>& b, size_t at, size_t size) { return &b.at(at + size - 1) - (size - 1); }
inline const uint8_t* fieldAt(const std::vector<uint8_t>& b, size_t at, size_t size)
{
    return &b.at(at + size - 1) - (size - 1);
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { format::store16(fieldAt(b, at, 2), v); }
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { format::store32(fieldAt(b, at, 4), v); }
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { format::store64(fieldAt(b, at, 8), v); }
inline void putString(std::vector<uint8_t>& b, size_t at, std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i)
        b.at(at + i) = static_cast<uint8_t>(s[i]);
    b.at(at + s.size()) = 0;
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return format::load16(fieldAt(b, at, 2)); }
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return format::load32(fieldAt(b, at, 4)); }
inline uint64_t get64(const std::vector<uint8_t>& b, size_t at) { return format::load64(fieldAt(b, at, 8)); }

inline size_t sectionHeader(const Built& pe, unsigned index)
{
    return pe.at.sectionTable + index * format::sectionHeaderSize;
}
inline size_t directory(const Built& pe, unsigned index)
{
    return pe.at.dataDirectories + index * format::dataDirectorySize;
}
inline size_t rvaCountField(const Built& pe)
{
    return pe.at.optionalHeader + (pe.options.is64 ? format::optRvaCount64 : format::optRvaCount32);
}
inline void putPointer(Built& pe, size_t at, uint64_t v)
{
    if (pe.options.is64)
        put64(pe.bytes, at, v);
    else
        put32(pe.bytes, at, static_cast<uint32_t>(v));
}

inline Built build(Options options = {})
{
    using namespace format;
    Built pe;
    pe.options = options;
    const bool is64 = options.is64;
    pe.pointer = is64 ? 8 : 4;
    pe.imageBase = is64 ? 0x180000000ull : 0x10000000u;
    std::vector<uint8_t>& b = pe.bytes;
    b.assign(0xe00, 0);
    Layout& at = pe.at;

    // DOS header: "MZ", e_lfanew.
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, dosLfanew, static_cast<uint32_t>(at.peHeader));
    putString(b, at.peHeader, "PE");
    b[at.peHeader + 3] = 0; // "PE\0\0"

    // COFF file header.
    const uint16_t optionalSize = is64 ? 240 : 224;
    put16(b, at.fileHeader + fileMachine, is64 ? machineAmd64 : machineI386);
    put16(b, at.fileHeader + fileNumberOfSections, 4);
    put16(b, at.fileHeader + fileSizeOfOptionalHeader, optionalSize);
    uint16_t characteristics = fileExecutableImage | fileLargeAddressAware;
    if (!is64)
        characteristics |= file32BitMachine;
    if (options.dll)
        characteristics |= fileDll;
    put16(b, at.fileHeader + fileCharacteristics, characteristics);

    // Optional header.
    const size_t o = at.optionalHeader;
    put16(b, o + optMagic, is64 ? magicPe32Plus : magicPe32);
    b[o + optLinkerVersion] = 14;
    put32(b, o + optSizeOfCode, 0x200);
    put32(b, o + optSizeOfInitializedData, 0x600);
    put32(b, o + optEntry, 0x1000);
    put32(b, o + optBaseOfCode, 0x1000);
    if (is64) {
        put64(b, o + optImageBase64, pe.imageBase);
    } else {
        put32(b, o + optBaseOfData32, 0x2000);
        put32(b, o + optImageBase32, static_cast<uint32_t>(pe.imageBase));
    }
    put32(b, o + optSectionAlignment, 0x1000);
    put32(b, o + optFileAlignment, 0x200);
    put16(b, o + optOsVersion, 6);        // 6.0
    put16(b, o + optSubsystemVersion, 6); // 6.0
    put32(b, o + optSizeOfImage, 0x6000);
    put32(b, o + optSizeOfHeaders, 0x400);
    put16(b, o + optSubsystem, subsystemWindowsGui);
    put16(b, o + optDllCharacteristics, dllDynamicBase | dllNxCompat);
    // Stack reserve and commit, heap reserve and commit.
    const uint64_t sizes[4] = {0x100000, 0x1000, 0x100000, 0x1000};
    for (unsigned i = 0; i < 4; ++i)
        putPointer(pe, o + optSizes + i * pe.pointer, sizes[i]);
    put32(b, o + (is64 ? optRvaCount64 : optRvaCount32), directoryCount);
    at.dataDirectories = o + (is64 ? optionalFixedPe32Plus : optionalFixedPe32);
    at.sectionTable = o + optionalSize;

    struct SectionSpec {
        const char* name;
        uint32_t virtualSize, virtualAddress, rawSize, rawOffset, flags;
    };
    const SectionSpec sections[4] = {
        {".text", 0x60, 0x1000, 0x200, 0x400, sectionCode | sectionExecute | sectionRead},
        {".rdata", 0x400, 0x2000, 0x400, 0x600, sectionInitializedData | sectionRead},
        {".data", 0x1800, 0x3000, 0x200, 0xa00, sectionInitializedData | sectionRead | sectionWrite},
        {".reloc", 0, 0x5000, 0x200, 0xc00, sectionInitializedData | sectionDiscardable | sectionRead}, // size below
    };
    for (unsigned i = 0; i < 4; ++i) {
        size_t h = sectionHeader(pe, i);
        std::memcpy(&b[h + secName], sections[i].name, std::strlen(sections[i].name));
        put32(b, h + secVirtualSize, sections[i].virtualSize);
        put32(b, h + secVirtualAddress, sections[i].virtualAddress);
        put32(b, h + secRawSize, sections[i].rawSize);
        put32(b, h + secRawOffset, sections[i].rawOffset);
        put32(b, h + secCharacteristics, sections[i].flags);
    }
    // File offset of an RVA in .text, .rdata or .data.
    auto file = [](uint32_t rva) -> size_t {
        return rva < 0x2000 ? rva - 0x1000 + 0x400 : rva < 0x3000 ? rva - 0x2000 + 0x600 : rva - 0x3000 + 0xa00;
    };

    // .text: "ret" at the entry; absolute pointers to relocate.
    b[file(0x1000)] = 0xc3;
    putPointer(pe, file(0x1010), pe.imageBase + 0x3000);
    if (is64)
        put32(b, file(0x1018), static_cast<uint32_t>(pe.imageBase) + 0x3004); // a HIGHLOW in PE32+
    b[file(0x1020)] = 0xc3;
    b[file(0x1040)] = 0xc3;
    // .data: a pointer back into .text.
    putPointer(pe, file(0x3000), pe.imageBase + 0x1000);

    // Imports: kernel32.dll (GetTickCount, ExitProcess, #42) through a
    // lookup table; user32.dll (MessageBoxA) through its IAT alone
    // (OriginalFirstThunk 0).
    const uint64_t ordinalFlag = is64 ? importByOrdinal64 : importByOrdinal32;
    put16(b, file(0x2080), 5);
    putString(b, file(0x2080) + importHintSize, "GetTickCount");
    put16(b, file(0x20a0), 7);
    putString(b, file(0x20a0) + importHintSize, "ExitProcess");
    put16(b, file(0x20c0), 9);
    putString(b, file(0x20c0) + importHintSize, "MessageBoxA");
    putString(b, file(0x20e0), "kernel32.dll");
    putString(b, file(0x20f0), "user32.dll");
    const uint64_t kernel32Entries[3] = {0x2080, 0x20a0, ordinalFlag | 42};
    for (unsigned i = 0; i < 3; ++i) {
        putPointer(pe, file(0x2040) + i * pe.pointer, kernel32Entries[i]);
        putPointer(pe, file(0x3100) + i * pe.pointer, kernel32Entries[i]);
    }
    putPointer(pe, file(0x3140), 0x20c0);
    const size_t kernel32Descriptor = file(0x2000), user32Descriptor = kernel32Descriptor + importDescriptorSize;
    put32(b, kernel32Descriptor + importLookupTable, 0x2040);
    put32(b, kernel32Descriptor + importName, 0x20e0);
    put32(b, kernel32Descriptor + importFirstThunk, 0x3100);
    put32(b, user32Descriptor + importName, 0x20f0);
    put32(b, user32Descriptor + importFirstThunk, 0x3140);
    // (0x2028: the zero descriptor.)

    // Exports of "sample.dll", Base 1: ordinal 1 alpha, 2 beta and betaAlias,
    // 3 unused, 4 by ordinal only, 5 "forwarded" to kernel32.GetTickCount.
    const size_t e = file(0x2100);
    putString(b, file(0x2160), "sample.dll");
    put32(b, e + exportName, 0x2160);
    put32(b, e + exportBase, 1);
    put32(b, e + exportFunctionCount, 5);
    put32(b, e + exportNameCount, 4);
    put32(b, e + exportFunctionTable, 0x2128);
    put32(b, e + exportNameTable, 0x2140);
    put32(b, e + exportOrdinalTable, 0x2150);
    const uint32_t functions[5] = {0x1000, 0x1020, 0, 0x1040, 0x21a0};
    for (unsigned i = 0; i < 5; ++i)
        put32(b, file(0x2128) + i * 4, functions[i]);
    const char* names[4] = {"alpha", "beta", "betaAlias", "forwarded"};
    const uint32_t nameRvas[4] = {0x2170, 0x2178, 0x2180, 0x2190};
    const uint16_t nameIndices[4] = {0, 1, 1, 4};
    for (unsigned i = 0; i < 4; ++i) {
        putString(b, file(nameRvas[i]), names[i]);
        put32(b, file(0x2140) + i * 4, nameRvas[i]);
        put16(b, file(0x2150) + i * 2, nameIndices[i]);
    }
    putString(b, file(0x21a0), "kernel32.GetTickCount");

    // TLS: template 0x3180-0x3190, index at 0x3190, one callback (the entry).
    const size_t t = file(0x2200);
    const unsigned w = static_cast<unsigned>(pe.pointer);
    putPointer(pe, t + tlsRawDataStart * w, pe.imageBase + 0x3180);
    putPointer(pe, t + tlsRawDataEnd * w, pe.imageBase + 0x3190);
    putPointer(pe, t + tlsIndexAddress * w, pe.imageBase + 0x3190);
    putPointer(pe, t + tlsCallbacks * w, pe.imageBase + 0x2240);
    put32(b, t + tlsZeroFillSize * w, 0x20);
    putPointer(pe, file(0x2240), pe.imageBase + 0x1000);
    for (unsigned i = 0; i < 16; ++i)
        b[file(0x3180) + i] = static_cast<uint8_t>(0xa0 + i);

    // Base relocations: page 0x1000 (the pointer at 0x1010, in PE32+ also a
    // HIGHLOW at 0x1018) padded with ABSOLUTE; page 0x3000 (0x3000).
    const uint16_t pointerType = is64 ? relocationDir64 : relocationHighLow;
    auto entry = [](uint16_t type, uint16_t offset) {
        return static_cast<uint16_t>(type << relocationTypeShift | offset);
    };
    const size_t r = at.relocations, entries = relocationBlockHeaderSize;
    put32(b, r + relocationBlockPage, 0x1000);
    put32(b, r + relocationBlockSize, 12);
    put16(b, r + entries, entry(pointerType, 0x010));
    put16(b, r + entries + 2, is64 ? entry(relocationHighLow, 0x018) : entry(relocationAbsolute, 0));
    at.secondBlock = r + 12;
    put32(b, at.secondBlock + relocationBlockPage, 0x3000);
    put32(b, at.secondBlock + relocationBlockSize, 12);
    put16(b, at.secondBlock + entries, entry(pointerType, 0x000));
    put16(b, at.secondBlock + entries + 2, entry(relocationAbsolute, 0));
    at.relocationsSize = 24;
    put32(b, sectionHeader(pe, 3) + secVirtualSize, at.relocationsSize);

    // Data directories.
    auto setDirectory = [&](unsigned index, uint32_t rva, uint32_t size) {
        put32(b, directory(pe, index), rva);
        put32(b, directory(pe, index) + 4, size);
    };
    setDirectory(directoryExport, 0x2100, 0xc0);
    setDirectory(directoryImport, 0x2000, 0x3c);
    setDirectory(directoryBaseRelocation, 0x5000, at.relocationsSize);
    setDirectory(directoryTls, 0x2200, static_cast<uint32_t>(is64 ? tlsDirectorySize64 : tlsDirectorySize32));
    setDirectory(directoryIat, 0x3100, 0x50);
    return pe;
}

// Appends a section after the last one (file and address space), makes room
// in SizeOfImage and returns its RVA; `data` fills its raw bytes.
inline uint32_t appendSection(Built& pe, const char* name, const std::vector<uint8_t>& data, uint32_t virtualSize = 0,
                              uint32_t flags = format::sectionInitializedData | format::sectionRead)
{
    using namespace format;
    std::vector<uint8_t>& b = pe.bytes;
    size_t countAt = pe.at.fileHeader + fileNumberOfSections;
    unsigned count = get16(b, countAt);
    size_t last = sectionHeader(pe, count - 1);
    uint32_t lastEnd = get32(b, last + secVirtualAddress) +
                       std::max(get32(b, last + secVirtualSize), get32(b, last + secRawSize));
    uint32_t rva = (lastEnd + 0xfff) & ~0xfffu;
    uint32_t rawSize = static_cast<uint32_t>((data.size() + 0x1ff) & ~size_t{0x1ff});
    uint32_t rawOffset = static_cast<uint32_t>(b.size());
    if (virtualSize == 0)
        virtualSize = static_cast<uint32_t>(data.size());
    b.resize(b.size() + rawSize, 0);
    std::copy(data.begin(), data.end(), b.begin() + rawOffset);
    size_t h = sectionHeader(pe, count);
    std::memcpy(&b[h + secName], name, std::strlen(name));
    put32(b, h + secVirtualSize, virtualSize);
    put32(b, h + secVirtualAddress, rva);
    put32(b, h + secRawSize, rawSize);
    put32(b, h + secRawOffset, rawOffset);
    put32(b, h + secCharacteristics, flags);
    put16(b, countAt, static_cast<uint16_t>(count + 1));
    put32(b, pe.at.optionalHeader + optSizeOfImage, (rva + std::max(virtualSize, rawSize) + 0xfff) & ~0xfffu);
    return rva;
}

} // namespace vantu::test::pe
