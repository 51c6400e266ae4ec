// Builds a small, valid PE32 or PE32+ image in memory, with the layout laid
// out by hand (independently of the parser's own offsets): four sections,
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

namespace vantu::test::pe {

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

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    put32(b, at, static_cast<uint32_t>(v));
    put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void putString(std::vector<uint8_t>& b, size_t at, std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i)
        b.at(at + i) = static_cast<uint8_t>(s[i]);
    b.at(at + s.size()) = 0;
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline uint64_t get64(const std::vector<uint8_t>& b, size_t at)
{
    return get32(b, at) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}

// Field offsets within a 40-byte section header.
inline constexpr size_t sectionVirtualSize = 8, sectionVirtualAddress = 12, sectionRawSize = 16,
                        sectionRawOffset = 20, sectionFlags = 36;
// Field offsets within the optional header (same in PE32 and PE32+ unless named).
inline constexpr size_t optEntry = 16, optImageBase32 = 28, optImageBase64 = 24, optSectionAlignment = 32,
                        optFileAlignment = 36, optSizeOfImage = 56, optSizeOfHeaders = 60, optRvaCount32 = 92,
                        optRvaCount64 = 108;

inline size_t sectionHeader(const Built& pe, unsigned index) { return pe.at.sectionTable + index * 40; }
inline size_t directory(const Built& pe, unsigned index) { return pe.at.dataDirectories + index * 8; }
inline size_t rvaCountField(const Built& pe)
{
    return pe.at.optionalHeader + (pe.options.is64 ? optRvaCount64 : optRvaCount32);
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
    put32(b, 0x3c, 0x40);
    putString(b, 0x40, "PE");
    b[0x43] = 0; // "PE\0\0"

    // COFF file header.
    const uint16_t optionalSize = is64 ? 240 : 224;
    put16(b, at.fileHeader + 0, is64 ? 0x8664 : 0x14c);
    put16(b, at.fileHeader + 2, 4); // NumberOfSections
    put16(b, at.fileHeader + 16, optionalSize);
    uint16_t characteristics = 0x0002 | 0x0020; // EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
    if (!is64)
        characteristics |= 0x0100; // 32BIT_MACHINE
    if (options.dll)
        characteristics |= 0x2000;
    put16(b, at.fileHeader + 18, characteristics);

    // Optional header.
    const size_t o = at.optionalHeader;
    put16(b, o + 0, is64 ? 0x20b : 0x10b);
    b[o + 2] = 14;                  // linker version
    put32(b, o + 4, 0x200);         // SizeOfCode
    put32(b, o + 8, 0x600);         // SizeOfInitializedData
    put32(b, o + optEntry, 0x1000); // AddressOfEntryPoint
    put32(b, o + 20, 0x1000);       // BaseOfCode
    if (is64) {
        put64(b, o + optImageBase64, pe.imageBase);
    } else {
        put32(b, o + 24, 0x2000); // BaseOfData
        put32(b, o + optImageBase32, static_cast<uint32_t>(pe.imageBase));
    }
    put32(b, o + optSectionAlignment, 0x1000);
    put32(b, o + optFileAlignment, 0x200);
    put16(b, o + 40, 6); // OS version 6.0
    put16(b, o + 48, 6); // subsystem version 6.0
    put32(b, o + optSizeOfImage, 0x6000);
    put32(b, o + optSizeOfHeaders, 0x400);
    put16(b, o + 68, 2);      // Subsystem: Windows GUI
    put16(b, o + 70, 0x0140); // DYNAMIC_BASE | NX_COMPAT
    if (is64) {
        put64(b, o + 72, 0x100000);
        put64(b, o + 80, 0x1000);
        put64(b, o + 88, 0x100000);
        put64(b, o + 96, 0x1000);
        put32(b, o + optRvaCount64, 16);
        at.dataDirectories = o + 112;
    } else {
        put32(b, o + 72, 0x100000);
        put32(b, o + 76, 0x1000);
        put32(b, o + 80, 0x100000);
        put32(b, o + 84, 0x1000);
        put32(b, o + optRvaCount32, 16);
        at.dataDirectories = o + 96;
    }
    at.sectionTable = o + optionalSize;

    struct SectionSpec {
        const char* name;
        uint32_t virtualSize, virtualAddress, rawSize, rawOffset, flags;
    };
    const SectionSpec sections[4] = {
        {".text", 0x60, 0x1000, 0x200, 0x400, 0x60000020},   // code, execute, read
        {".rdata", 0x400, 0x2000, 0x400, 0x600, 0x40000040}, // initialized data, read
        {".data", 0x1800, 0x3000, 0x200, 0xa00, 0xc0000040}, // initialized data, read, write
        {".reloc", 0, 0x5000, 0x200, 0xc00, 0x42000040},     // virtual size set below
    };
    for (unsigned i = 0; i < 4; ++i) {
        size_t h = sectionHeader(pe, i);
        std::memcpy(&b[h], sections[i].name, std::strlen(sections[i].name));
        put32(b, h + sectionVirtualSize, sections[i].virtualSize);
        put32(b, h + sectionVirtualAddress, sections[i].virtualAddress);
        put32(b, h + sectionRawSize, sections[i].rawSize);
        put32(b, h + sectionRawOffset, sections[i].rawOffset);
        put32(b, h + sectionFlags, sections[i].flags);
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
    const uint64_t ordinalFlag = is64 ? 1ull << 63 : 1ull << 31;
    put16(b, file(0x2080), 5);
    putString(b, file(0x2082), "GetTickCount");
    put16(b, file(0x20a0), 7);
    putString(b, file(0x20a2), "ExitProcess");
    put16(b, file(0x20c0), 9);
    putString(b, file(0x20c2), "MessageBoxA");
    putString(b, file(0x20e0), "kernel32.dll");
    putString(b, file(0x20f0), "user32.dll");
    const uint64_t kernel32Entries[3] = {0x2080, 0x20a0, ordinalFlag | 42};
    for (unsigned i = 0; i < 3; ++i) {
        putPointer(pe, file(0x2040) + i * pe.pointer, kernel32Entries[i]);
        putPointer(pe, file(0x3100) + i * pe.pointer, kernel32Entries[i]);
    }
    putPointer(pe, file(0x3140), 0x20c0);
    // Descriptors: OriginalFirstThunk, TimeDateStamp, ForwarderChain, Name, FirstThunk.
    put32(b, file(0x2000) + 0, 0x2040);
    put32(b, file(0x2000) + 12, 0x20e0);
    put32(b, file(0x2000) + 16, 0x3100);
    put32(b, file(0x2014) + 12, 0x20f0);
    put32(b, file(0x2014) + 16, 0x3140);
    // (0x2028: the zero descriptor.)

    // Exports of "sample.dll", Base 1: ordinal 1 alpha, 2 beta and betaAlias,
    // 3 unused, 4 by ordinal only, 5 "forwarded" to kernel32.GetTickCount.
    const size_t e = file(0x2100);
    putString(b, file(0x2160), "sample.dll");
    put32(b, e + 12, 0x2160); // Name
    put32(b, e + 16, 1);      // Base
    put32(b, e + 20, 5);      // NumberOfFunctions
    put32(b, e + 24, 4);      // NumberOfNames
    put32(b, e + 28, 0x2128); // AddressOfFunctions
    put32(b, e + 32, 0x2140); // AddressOfNames
    put32(b, e + 36, 0x2150); // AddressOfNameOrdinals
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
    putPointer(pe, t + 0 * w, pe.imageBase + 0x3180);
    putPointer(pe, t + 1 * w, pe.imageBase + 0x3190);
    putPointer(pe, t + 2 * w, pe.imageBase + 0x3190);
    putPointer(pe, t + 3 * w, pe.imageBase + 0x2240);
    put32(b, t + 4 * w, 0x20); // SizeOfZeroFill
    putPointer(pe, file(0x2240), pe.imageBase + 0x1000);
    for (unsigned i = 0; i < 16; ++i)
        b[file(0x3180) + i] = static_cast<uint8_t>(0xa0 + i);

    // Base relocations: page 0x1000 (the pointer at 0x1010, in PE32+ also a
    // HIGHLOW at 0x1018) padded with ABSOLUTE; page 0x3000 (0x3000).
    const uint16_t pointerType = is64 ? 10 : 3;
    size_t r = at.relocations;
    put32(b, r, 0x1000);
    put32(b, r + 4, 12);
    put16(b, r + 8, static_cast<uint16_t>(pointerType << 12 | 0x010));
    put16(b, r + 10, is64 ? static_cast<uint16_t>(3 << 12 | 0x018) : 0);
    at.secondBlock = r + 12;
    put32(b, r + 12, 0x3000);
    put32(b, r + 16, 12);
    put16(b, r + 20, static_cast<uint16_t>(pointerType << 12 | 0x000));
    put16(b, r + 22, 0);
    at.relocationsSize = 24;
    put32(b, sectionHeader(pe, 3) + sectionVirtualSize, at.relocationsSize);

    // Data directories.
    auto setDirectory = [&](unsigned index, uint32_t rva, uint32_t size) {
        put32(b, directory(pe, index), rva);
        put32(b, directory(pe, index) + 4, size);
    };
    setDirectory(0, 0x2100, 0xc0);
    setDirectory(1, 0x2000, 0x3c);
    setDirectory(5, 0x5000, at.relocationsSize);
    setDirectory(9, 0x2200, is64 ? 40 : 24);
    setDirectory(12, 0x3100, 0x50);
    return pe;
}

// Appends a section after the last one (file and address space), makes room
// in SizeOfImage and returns its RVA; `data` fills its raw bytes.
inline uint32_t appendSection(Built& pe, const char* name, const std::vector<uint8_t>& data, uint32_t virtualSize = 0,
                              uint32_t flags = 0x40000040)
{
    std::vector<uint8_t>& b = pe.bytes;
    size_t countAt = pe.at.fileHeader + 2;
    unsigned count = b[countAt] | b[countAt + 1] << 8;
    size_t last = sectionHeader(pe, count - 1);
    uint32_t lastEnd = get32(b, last + sectionVirtualAddress) +
                       std::max(get32(b, last + sectionVirtualSize), get32(b, last + sectionRawSize));
    uint32_t rva = (lastEnd + 0xfff) & ~0xfffu;
    uint32_t rawSize = static_cast<uint32_t>((data.size() + 0x1ff) & ~size_t{0x1ff});
    uint32_t rawOffset = static_cast<uint32_t>(b.size());
    if (virtualSize == 0)
        virtualSize = static_cast<uint32_t>(data.size());
    b.resize(b.size() + rawSize, 0);
    std::copy(data.begin(), data.end(), b.begin() + rawOffset);
    size_t h = sectionHeader(pe, count);
    std::memcpy(&b[h], name, std::strlen(name));
    put32(b, h + sectionVirtualSize, virtualSize);
    put32(b, h + sectionVirtualAddress, rva);
    put32(b, h + sectionRawSize, rawSize);
    put32(b, h + sectionRawOffset, rawOffset);
    put32(b, h + sectionFlags, flags);
    put16(b, countAt, static_cast<uint16_t>(count + 1));
    put32(b, pe.at.optionalHeader + optSizeOfImage, (rva + std::max(virtualSize, rawSize) + 0xfff) & ~0xfffu);
    return rva;
}

} // namespace vantu::test::pe
