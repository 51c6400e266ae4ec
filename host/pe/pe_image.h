// Parses and maps PE32 (i386) and PE32+ (x86-64) images.
//
// The parser distrusts its input: every field it reads from the file is
// bounds-checked with overflow-checked arithmetic, every loop is bounded, and
// any defect refuses the whole image with one message that names it (the
// check list is in pe_image.cpp). It uses only the standard library, so the
// same sources build into the i386 and x86-64 guests, the runner and the
// fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantu::pe {

inline constexpr uint16_t machineI386 = 0x014c;
inline constexpr uint16_t machineAmd64 = 0x8664;

// File header Characteristics.
inline constexpr uint16_t fileRelocsStripped = 0x0001;
inline constexpr uint16_t fileExecutableImage = 0x0002;
inline constexpr uint16_t fileDll = 0x2000;

// Section Characteristics.
inline constexpr uint32_t sectionExecute = 0x20000000;
inline constexpr uint32_t sectionRead = 0x40000000;
inline constexpr uint32_t sectionWrite = 0x80000000;

// Base relocation types the parser accepts.
inline constexpr uint8_t relocationHighLow = 3;
inline constexpr uint8_t relocationDir64 = 10;

// Indices into Image::directories.
inline constexpr unsigned directoryExport = 0;
inline constexpr unsigned directoryImport = 1;
inline constexpr unsigned directoryCertificate = 4; // a file offset, not an RVA
inline constexpr unsigned directoryBaseRelocation = 5;
inline constexpr unsigned directoryTls = 9;
inline constexpr unsigned directoryIat = 12;
inline constexpr unsigned directoryCount = 16;

struct Section {
    std::string name; // long "/n" names are resolved through the COFF string table when it is present
    uint32_t virtualAddress = 0, virtualSize = 0, rawOffset = 0, rawSize = 0, characteristics = 0;
    bool readable() const { return characteristics & sectionRead; }
    bool writable() const { return characteristics & sectionWrite; }
    bool executable() const { return characteristics & sectionExecute; }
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
    std::string name; // empty if only by ordinal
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
    uint64_t stackReserve = 0, stackCommit = 0, heapReserve = 0, heapCommit = 0;
    std::array<DataDirectory, directoryCount> directories{}; // absent ones are zero
    std::optional<TlsDirectory> tls;

    bool isDll() const { return characteristics & fileDll; }
    const ExportedFunction* findExport(std::string_view name) const;
    // The section whose [va, va + max(vsize, rawSize) aligned to sectionAlignment)
    // holds rva, or null.
    const Section* sectionAt(uint32_t rva) const;
};

enum class ErrorKind { None, NotPe, UnsupportedMachine, Malformed };

struct ParseResult {
    std::optional<Image> image;
    ErrorKind kind = ErrorKind::None;
    std::string error;
};

ParseResult parse(std::span<const uint8_t> file);

// Only the DOS and PE file headers: for choosing the architecture before
// loading; the first 4 KiB of the file are enough. Returns the machine, or
// nullopt with kind/error set (NotPe for a non-PE file, UnsupportedMachine
// for a PE image of another machine).
std::optional<uint16_t> peekMachine(std::span<const uint8_t> file, ErrorKind& kind, std::string& error);

// Lays the image out in `memory` (at least sizeOfImage bytes, already zero):
// headers, then each section's raw data (at most min(rawSize,
// virtualSize-or-rawSize) bytes), and applies every base relocation for the
// actual load address `actualBase` (delta = actualBase - imageBase; HIGHLOW
// adds the low 32 bits, DIR64 adds 64). It checks every copy and fixup
// against `file` and `memory` again, so an Image that does not come from
// parse(file) cannot make it write or read out of bounds either.
bool mapImage(const Image& image, std::span<const uint8_t> file, std::span<uint8_t> memory, uint64_t actualBase,
              std::string& error);

} // namespace vantu::pe
