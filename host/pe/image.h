// What the parser makes of a PE32 (i386) or PE32+ (x86-64) image: its
// headers, sections, imports, exports, base relocations and TLS directory,
// with every RVA already checked to lie inside the image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/layout.h"

namespace vantu::pe {

struct Section {
    std::string name; // long "/n" names are resolved through the COFF string table when it is present
    uint32_t virtualAddress = 0, virtualSize = 0, rawOffset = 0, rawSize = 0, characteristics = 0;
    bool readable() const { return characteristics & sectionRead; }
    bool writable() const { return characteristics & sectionWrite; }
    bool executable() const { return characteristics & sectionExecute; }
    // The part of its virtual range that the image accepts: its virtual
    // size, or its raw size when the virtual size is 0.
    uint64_t extent() const { return virtualSize ? virtualSize : rawSize; }
    // The bytes of its raw data that are copied into the image; the rest of
    // its extent is zero-fill.
    uint64_t mappedSize() const { return rawSize < extent() ? rawSize : extent(); }
};

struct ImportedFunction {
    std::string name; // empty when by ordinal
    uint16_t hint = 0;
    bool byOrdinal = false;
    uint16_t ordinal = 0;
    uint32_t thunkRva = 0; // RVA of its IAT slot (4 bytes in PE32, 8 in PE32+)
};

struct ImportedModule {
    std::string name;
    std::vector<ImportedFunction> functions;
};

struct ExportedFunction {
    std::string name;     // empty if only by ordinal
    uint32_t ordinal = 0; // biased: the export directory's Base plus the function's index
    uint32_t rva = 0;     // for a forwarder, the RVA of its string
    bool forwarded = false;
    std::string forwarder; // "MODULE.Function" or "MODULE.#ordinal"
};

// IMAGE_REL_BASED_HIGHLOW (3) or DIR64 (10); ABSOLUTE (0) padding entries are dropped.
struct Relocation {
    uint32_t rva = 0;
    uint8_t type = 0;
};

struct DataDirectory {
    uint32_t rva = 0, size = 0;
};

// The TLS directory, with its virtual addresses turned into RVAs.
struct TlsDirectory {
    uint32_t rawDataRva = 0, rawDataSize = 0; // the template the loader copies for each thread
    uint32_t zeroFillSize = 0;                // zero bytes after the template
    uint32_t indexRva = 0;                    // where the loader stores the TLS index
    std::vector<uint32_t> callbackRvas;       // called before the entry point, in order
};

struct Image {
    uint16_t machine = 0;
    bool is64 = false;
    unsigned pointerSize() const { return is64 ? 8 : 4; } // bytes of an address in the image
    uint16_t characteristics = 0;
    uint16_t subsystem = 0;
    uint64_t imageBase = 0;
    uint32_t sizeOfImage = 0, sizeOfHeaders = 0, entryRva = 0, sectionAlignment = 0, fileAlignment = 0;
    std::vector<Section> sections;
    std::vector<ImportedModule> imports;
    std::string exportName; // the export directory's Name
    std::vector<ExportedFunction> exports;
    std::vector<Relocation> relocations;
    bool relocationsStripped = false; // IMAGE_FILE_RELOCS_STRIPPED

    uint16_t dllCharacteristics = 0;
    uint64_t stackReserve = 0, stackCommit = 0;
    std::array<DataDirectory, directoryCount> directories{}; // absent ones are zero
    std::optional<TlsDirectory> tls;
    // The COFF symbol table, as the file header gives it (unchecked: a
    // cosmetic table that only symbol naming reads, with its own checks).
    uint32_t symbolTableOffset = 0, symbolCount = 0;

    bool isDll() const { return characteristics & fileDll; }
    const ExportedFunction* findExport(std::string_view name) const;
    // The section whose [va, va + max(vsize, rawSize) aligned to sectionAlignment)
    // holds rva, or null.
    const Section* sectionAt(uint32_t rva) const;
};

inline constexpr uint64_t alignUp(uint64_t v, uint32_t alignment)
{
    return (v + alignment - 1) / alignment * alignment;
}

} // namespace vantu::pe
