// The PE parser: a flat list of checks, each with its own message, in the
// order the file is read.
//
//   DOS header      the file holds a DOS header with "MZ"; e_lfanew and the
//                   "PE\0\0" signature lie inside the file (else NotPe), the
//                   signature and file header in its first 64 KiB
//   file header     inside the file; machine i386 or AMD64 (else
//                   UnsupportedMachine); at most 96 sections; marked executable
//   optional header SizeOfOptionalHeader covers the fixed part and the data
//                   directories and lies inside the file; the magic matches the
//                   machine; NumberOfRvaAndSizes at most 16; both alignments
//                   powers of two, FileAlignment <= SectionAlignment;
//                   0 < SizeOfImage <= 512 MiB; ImageBase + SizeOfImage inside
//                   the address space; SizeOfHeaders inside the image and the
//                   file; the entry point inside the image (0 only for a DLL)
//   section table   inside the file and inside SizeOfHeaders; each section's
//                   raw data inside the file, its virtual address aligned, above
//                   the headers and the previous section, its virtual range
//                   inside SizeOfImage
//   directories     each inside the image (the certificate table: inside the file)
//   imports         descriptors readable, at most 1024, ended by a zero
//                   descriptor; module and function names readable, non-empty and
//                   NUL-terminated; lookup tables terminated inside their
//                   section; IAT slots inside the image; at most 65536 functions
//   exports         the directory holds its header; at most 65536 functions and
//                   names, ordinals at most 65535; the address, name and ordinal
//                   tables readable; name ordinals name a function; function RVAs
//                   inside the image; forwarders (RVAs inside the directory) have
//                   a "module.function" string
//   relocations     blocks of at least 8 bytes, a multiple of 2, inside the
//                   directory; each fixup (plus its 4 or 8 bytes) inside the
//                   image; only ABSOLUTE, HIGHLOW and (PE32+) DIR64; no more
//                   entries than the file has room for
//   TLS             the directory holds its fields; template, index and
//                   callbacks inside the image; at most 1024 callbacks
//
// Everything after the headers is read by RVA through Parser::locate, which
// finds the bytes through the headers or a section: an RVA in a section's
// zero-fill tail reads as zeros, an RVA in no section is a defect. Names are
// capped at 4096 bytes each and 16 MiB together.
#include "host/pe/parser.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "host/pe/error_text.h"
#include "host/pe/layout.h"
#include "host/pe/limits.h"
#include "host/pe/little_endian.h"

namespace vantu::pe {

namespace {

// With this cap, an RVA that passed inImage fits in 32 bits, so the narrowing casts below lose
// nothing.
constexpr uint32_t maxSizeOfImage = 512u << 20;
// Many table entries may point at one string, so the cap on a single name is not enough: 65536
// names of 4096 bytes would take 256 MiB.
constexpr uint64_t maxNameBytes = 16u << 20;
constexpr uint32_t maxImportedModules = 1024;
// Counted over the whole image, not for each module.
constexpr uint32_t maxImportedFunctions = 65536;
// Applied to the function count and the name count separately, before their tables are allocated.
constexpr uint32_t maxExports = 65536;
constexpr uint32_t maxTlsCallbacks = 1024;

// v & (v - 1) clears the lowest set bit, so 0x1000 & 0xfff gives 0. Zero is refused explicitly
// because the alignments are used as divisors.
bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// An unknown machine gives an empty string, which tells parseFileHeader to print the number alone.
std::string machineName(uint16_t machine)
{
    switch (machine) {
    case machineI386: return "i386";
    case machineAmd64: return "AMD64";
    case 0x01c0: return "ARM";
    case 0x01c4: return "ARMv7 Thumb-2";
    case 0x0200: return "IA-64";
    case 0xaa64: return "ARM64";
    case 0xa641: return "ARM64EC";
    default: return "";
    }
}

const char* directoryName(unsigned index)
{
    // Ordered by directory index, so the position of each string is what ties it to its directory.
    static const char* const names[directoryCount] = {"export table",         "import table",
                                                      "resource table",       "exception table",
                                                      "certificate table",    "base relocation table",
                                                      "debug data",           "architecture data",
                                                      "global pointer",       "TLS table",
                                                      "load config table",    "bound import table",
                                                      "import address table", "delay import descriptor",
                                                      "CLR runtime header",   "reserved directory"};
    return index < directoryCount ? names[index] : "directory";
}

// The text brings its own leading space and parentheses, so it can follow the type number
// directly, and an unknown type adds nothing. DIR64 is listed because a PE32 image is refused for
// using it.
const char* relocationTypeName(unsigned type)
{
    switch (type) {
    case 1: return " (HIGH)";
    case 2: return " (LOW)";
    case 4: return " (HIGHADJ)";
    case 5: return " (MIPS_JMPADDR / ARM_MOV32)";
    case 7: return " (THUMB_MOV32)";
    case 9: return " (MIPS_JMPADDR16)";
    case 10: return " (DIR64)";
    default: return "";
    }
}

// Where the bytes of the loaded image at an RVA come from, up to the end of
// the headers or section that holds it: `fileBytes` bytes of the file at
// `fileOffset`, then `zeroBytes` zero bytes.
struct Extent {
    // Means something only while fileBytes is not 0; locate leaves it 0 for an RVA in the
    // zero-fill tail.
    uint64_t fileOffset = 0;
    uint64_t fileBytes = 0;
    uint64_t zeroBytes = 0;
    uint64_t size() const { return fileBytes + zeroBytes; }
};

// Turns either form of `what` into text. It is called on the failure paths, so a callable costs
// nothing while the reads succeed.
template <class What> std::string describe(const What& what)
{
    if constexpr (std::is_invocable_v<const What&>)
        return what();
    else
        return std::string(what);
}

// Holds the state of one parse. Each step reads from file_, adds to image_ and returns false
// through fail at the first defect; later steps index file_ and narrow values on the strength of
// what earlier ones checked, so the order in run matters. An object serves one run or peek, since
// both may move its results out.
class Parser {
public:
    // The span is kept, not copied, so the file's bytes must outlive the parser.
    explicit Parser(std::span<const uint8_t> file) : file_(file), size_(file.size()) { }
    // Only the first bytes of a file of `size` bytes, for peek().
    Parser(std::span<const uint8_t> head, uint64_t size) : file_(head), size_(size) { }

    ParseResult run();
    std::optional<PeekedHeader> peek(ErrorKind& kind, std::string& error);

private:
    // Returns false in every case, so a check can record its message and leave its step in a
    // single return statement.
    bool fail(ErrorKind kind, std::string message)
    {
        kind_ = kind;
        error_ = std::move(message);
        return false;
    }
    bool malformed(std::string message) { return fail(ErrorKind::Malformed, std::move(message)); }

    // Testing the offset first keeps the subtraction from wrapping. The bound is the whole file's
    // size, so in a peek a true result does not mean that file_ holds the bytes.
    bool inFile(uint64_t offset, uint64_t size) const { return offset <= size_ && size <= size_ - offset; }
    // Works only once parseOptionalHeader has read SizeOfImage. An empty range exactly at the
    // image's end is accepted.
    bool inImage(uint64_t rva, uint64_t size) const
    {
        return rva <= image_.sizeOfImage && size <= image_.sizeOfImage - rva;
    }
    std::string fileSize() const { return "(" + byteCount(size_) + ")"; }
    std::string imageSize() const { return "(" + byteCount(image_.sizeOfImage) + ")"; }
    std::string sectionLabel(size_t index) const;

    bool parseFileHeader();
    bool parseOptionalHeader();
    bool parseSections();
    bool parseDirectories();
    bool parseImports();
    bool parseExports();
    bool parseRelocations();
    bool parseTls();

    // The RVA-reading helpers. `what` names the item for the message: a
    // string, or a callable that makes one, so that hot loops only build it
    // for the message.
    std::optional<Extent> locate(uint64_t rva) const;
    std::string placeOf(uint64_t rva) const;
    template <class What> bool read(uint64_t rva, size_t size, uint8_t* out, const What& what);
    template <class What> bool readPointer(uint64_t rva, uint64_t& out, const What& what);
    template <class What> bool readName(uint64_t rva, std::string& out, const What& what);
    template <class What> bool vaToRva(uint64_t va, uint64_t size, uint32_t& rva, const What& what);

    std::span<const uint8_t> file_;
    // The checks in the header step compare with this, while the step's first test makes sure that
    // enough bytes are at hand.
    uint64_t size_ = 0; // the whole file's, of which file_ may be only the head
    ErrorKind kind_ = ErrorKind::None;
    std::string error_;
    Image image_;
    // Kept in 64 bits so that adding header sizes to a 32-bit e_lfanew cannot wrap.
    uint64_t peOffset_ = 0, optionalOffset_ = 0;
    uint16_t sectionCount_ = 0, optionalSize_ = 0;
    uint32_t symbolTable_ = 0, symbolCount_ = 0;
    // Running total that readName adds to, shared by imports, exports and forwarders.
    uint64_t nameBytes_ = 0;
};

// A nameless section is shown by its position counted from 1, so index 0 gives "section #1". The
// section must already be in image_.sections.
std::string Parser::sectionLabel(size_t index) const
{
    const std::string& name = image_.sections[index].name;
    return "section " + (name.empty() ? "#" + std::to_string(index + 1) : printable(name));
}

// The only step that run and peek share, so a rule added here also applies to callers that just
// want the machine. NotPe is used while the file may be something else entirely; once the
// signature has matched, a defect makes it a malformed or unsupported PE file.
bool Parser::parseFileHeader()
{
    // A peek has the file's first headerWindow bytes (or all of it), which
    // hold the DOS header and, by the rule below, the PE file header.
    if (file_.size() < std::min<uint64_t>(size_, headerWindow))
        return malformed("only " + byteCount(file_.size()) + " of the file's headers were read");
    // Together with the test above, this makes the fixed offsets up to 0x3f readable, including
    // the four bytes of e_lfanew at 0x3c.
    if (size_ < dosHeaderSize)
        return fail(ErrorKind::NotPe, "the file " + fileSize() + " is too small for a DOS header (64 bytes)");
    if (file_[0] != 'M' || file_[1] != 'Z')
        return fail(ErrorKind::NotPe, "the file has no DOS signature \"MZ\"");
    peOffset_ = load32(&file_[dosLfanew]);
    if (!inFile(peOffset_, signatureSize))
        return fail(ErrorKind::NotPe, "e_lfanew " + hex(peOffset_) + " points outside the file " + fileSize());
    // Has to come before the signature is compared, because a peek may hold nothing past the
    // window. The largest e_lfanew accepted is 65536 - 24 = 65512.
    if (uint64_t{peOffset_} + signatureSize + fileHeaderSize > headerWindow)
        return malformed("the PE header at e_lfanew " + hex(peOffset_) + " lies past the file's first " +
                         std::to_string(headerWindow >> 10) + " KiB");
    // The two NULs are part of the signature, so all four bytes are compared as memory and not as
    // a string.
    if (std::memcmp(&file_[peOffset_], "PE\0\0", signatureSize) != 0)
        return fail(ErrorKind::NotPe, "no PE signature at e_lfanew " + hex(peOffset_));
    uint64_t header = peOffset_ + signatureSize;
    // A file can end right after its signature. Past this test the 20 header bytes are inside both
    // the file and the window, so the loads below need no checks of their own.
    if (!inFile(header, fileHeaderSize))
        return malformed("the COFF file header at " + hex(header) + " runs past the end of the file " + fileSize());
    const uint8_t* h = &file_[header];
    image_.machine = load16(h + fileMachine);
    // Kept apart from Malformed so that a caller can tell a valid file for another processor from
    // a damaged one.
    if (image_.machine != machineI386 && image_.machine != machineAmd64) {
        std::string name = machineName(image_.machine);
        return fail(ErrorKind::UnsupportedMachine, "machine " + hex(image_.machine) +
                                                       (name.empty() ? "" : " (" + name + ")") +
                                                       " is not supported; vantu runs i386 (0x14c) and AMD64 "
                                                       "(0x8664) images");
    }
    // The machine decides the width of every pointer read later; parseOptionalHeader then insists
    // that the magic agrees with it.
    image_.is64 = image_.machine == machineAmd64;
    sectionCount_ = load16(h + fileNumberOfSections);
    symbolTable_ = load32(h + filePointerToSymbolTable);
    symbolCount_ = load32(h + fileNumberOfSymbols);
    // Copied without a check, so whoever reads the symbol table must test these against the file.
    image_.symbolTableOffset = symbolTable_;
    image_.symbolCount = symbolCount_;
    optionalSize_ = load16(h + fileSizeOfOptionalHeader);
    image_.characteristics = load16(h + fileCharacteristics);
    image_.relocationsStripped = image_.characteristics & fileRelocsStripped;
    // Not yet known to lie inside the file; parseOptionalHeader tests that before it reads there.
    optionalOffset_ = header + fileHeaderSize;
    return true;
}

// Reads the sizes, alignments and directories that the remaining steps measure everything against.
// The first two tests use file header fields but stand here, so a peek does not apply them.
bool Parser::parseOptionalHeader()
{
    if (sectionCount_ > maxSections)
        return malformed("NumberOfSections " + std::to_string(sectionCount_) + " is more than " +
                         std::to_string(maxSections));
    if (!(image_.characteristics & fileExecutableImage))
        return malformed("the file header does not mark the file as an executable image "
                         "(IMAGE_FILE_EXECUTABLE_IMAGE is clear; is it an object file?)");

    const bool is64 = image_.is64;
    const char* format = is64 ? "PE32+" : "PE32";
    const size_t fixed = is64 ? optionalFixedPe32Plus : optionalFixedPe32;
    // Covers all the fixed fields at once: with this and the file check below, the loads from `o`
    // up to the directories are in bounds.
    if (optionalSize_ < fixed)
        return malformed("SizeOfOptionalHeader " + byteCount(optionalSize_) + " is smaller than the fixed part of a " +
                         format + " optional header (" + byteCount(fixed) + ")");
    if (!inFile(optionalOffset_, optionalSize_))
        return malformed("the optional header (offset " + hex(optionalOffset_) + ", " + byteCount(optionalSize_) +
                         ") runs past the end of the file " + fileSize());
    const uint8_t* o = &file_[optionalOffset_];
    uint16_t magic = load16(o);
    uint16_t expected = is64 ? magicPe32Plus : magicPe32;
    if (magic != expected)
        return malformed("optional header magic " + hex(magic) +
                         (magic == magicPe32       ? " (PE32)"
                          : magic == magicPe32Plus ? " (PE32+)"
                                                   : "") +
                         " does not match machine " + machineName(image_.machine) + ", which needs " + hex(expected) +
                         " (" + format + ")");
    // The count sits at the end of the fixed part, at 92 or 108, just before the directories it
    // counts.
    uint32_t rvaCount = load32(o + (is64 ? optRvaCount64 : optRvaCount32));
    if (rvaCount > directoryCount)
        return malformed("NumberOfRvaAndSizes " + std::to_string(rvaCount) + " is more than " +
                         std::to_string(directoryCount));
    // With all 16 directories PE32 needs 96 + 128 = 224 bytes and PE32+ 112 + 128 = 240. A larger
    // header is accepted, and the section table is then looked for after its stated size.
    if (fixed + rvaCount * dataDirectorySize > optionalSize_)
        return malformed("SizeOfOptionalHeader " + byteCount(optionalSize_) + " has no room for its " +
                         std::to_string(rvaCount) + " data directories (needs " +
                         byteCount(fixed + rvaCount * dataDirectorySize) + ")");
    // Entries past rvaCount keep their zeros, which the later steps read as an absent directory.
    for (uint32_t i = 0; i < rvaCount; ++i) {
        const uint8_t* d = o + fixed + i * dataDirectorySize;
        image_.directories[i] = {load32(d), load32(d + 4)};
    }

    image_.entryRva = load32(o + optEntry);
    image_.imageBase = is64 ? load64(o + optImageBase64) : load32(o + optImageBase32);
    image_.sectionAlignment = load32(o + optSectionAlignment);
    image_.fileAlignment = load32(o + optFileAlignment);
    image_.sizeOfImage = load32(o + optSizeOfImage);
    image_.sizeOfHeaders = load32(o + optSizeOfHeaders);
    image_.subsystem = load16(o + optSubsystem);
    image_.dllCharacteristics = load16(o + optDllCharacteristics);
    const unsigned w = image_.pointerSize();
    // Entry i of the pointer-wide sizes: stack commit is at 72 + 4 = 76 in PE32 and at 72 + 8 = 80
    // in PE32+.
    auto size = [&](unsigned i) { return is64 ? load64(o + optSizes + i * w) : load32(o + optSizes + i * w); };
    image_.stackReserve = size(0);
    image_.stackCommit = size(1);

    // Also keeps zero out of alignUp and of the remainder in parseSections, which both divide by
    // this value.
    if (!isPowerOfTwo(image_.sectionAlignment))
        return malformed("SectionAlignment " + byteCount(image_.sectionAlignment) + " is not a power of two");
    if (!isPowerOfTwo(image_.fileAlignment))
        return malformed("FileAlignment " + byteCount(image_.fileAlignment) + " is not a power of two");
    if (image_.fileAlignment > image_.sectionAlignment)
        return malformed("FileAlignment " + byteCount(image_.fileAlignment) + " is larger than SectionAlignment " +
                         byteCount(image_.sectionAlignment));
    if (image_.sizeOfImage == 0)
        return malformed("SizeOfImage is 0");
    if (image_.sizeOfImage > maxSizeOfImage)
        return malformed("SizeOfImage " + byteCount(image_.sizeOfImage) + " is more than 512 MiB");
    // The image may end at the very top of the address space, 2^32 or 2^64
    // (for which 0 - size wraps to 2^64 - size).
    uint64_t highestBase = (is64 ? 0 : uint64_t{1} << 32) - image_.sizeOfImage;
    // Comparing with the highest base avoids adding to ImageBase, which could wrap in PE32+. For a
    // PE32 image of 0x10000 bytes the highest base is 0xffff0000.
    if (image_.imageBase > highestBase)
        return malformed("ImageBase " + hex(image_.imageBase) + " plus SizeOfImage " + byteCount(image_.sizeOfImage) +
                         " runs past the end of the " + (is64 ? "64" : "32") + "-bit address space");
    if (image_.sizeOfHeaders > image_.sizeOfImage)
        return malformed("SizeOfHeaders " + byteCount(image_.sizeOfHeaders) + " is larger than SizeOfImage " +
                         byteCount(image_.sizeOfImage));
    // locate relies on this: it hands out file offsets below SizeOfHeaders without testing them
    // again.
    if (image_.sizeOfHeaders > file_.size())
        return malformed("the headers (SizeOfHeaders " + byteCount(image_.sizeOfHeaders) +
                         ") run past the end of the file " + fileSize());
    // A DLL may do without an entry point; for it, 0 means that there is none.
    if (image_.entryRva == 0 && !image_.isDll())
        return malformed("the program has no entry point (AddressOfEntryPoint is 0)");
    if (image_.entryRva >= image_.sizeOfImage)
        return malformed("entry point " + hex(image_.entryRva) + " lies outside the image " + imageSize());
    return true;
}

// Reads the section headers in table order and carries the end of each section to the next in
// `lowest`. Ascending, disjoint sections are what let locate stop at its first match.
bool Parser::parseSections()
{
    // The table follows the optional header's stated size, not its last directory. With e_lfanew
    // 0x80 and a size of 0xe0 it starts at 0x80 + 4 + 20 + 0xe0 = 0x178.
    uint64_t table = optionalOffset_ + optionalSize_;
    uint64_t tableSize = uint64_t{sectionCount_} * sectionHeaderSize;
    if (!inFile(table, tableSize))
        return malformed("the section table (offset " + hex(table) + ", " + std::to_string(sectionCount_) +
                         " sections) runs past the end of the file " + fileSize());
    if (table + tableSize > image_.sizeOfHeaders)
        return malformed("the section table (offset " + hex(table) + ", " + byteCount(tableSize) +
                         ") runs past SizeOfHeaders " + byteCount(image_.sizeOfHeaders));
    // The COFF string table follows the symbol table; images built with
    // debug information keep long section names ("/4") there.
    uint64_t strings = uint64_t{symbolTable_} + uint64_t{symbolCount_} * coffSymbolSize;

    const uint32_t alignment = image_.sectionAlignment;
    // The first address a section may take: headers of 0x400 bytes with an alignment of 0x1000
    // give 0x1000.
    uint64_t lowest = alignUp(image_.sizeOfHeaders, alignment);
    for (uint16_t i = 0; i < sectionCount_; ++i) {
        const uint8_t* h = &file_[table + i * sectionHeaderSize];
        Section s;
        const char* raw = reinterpret_cast<const char*>(h + secName);
        // A name of exactly eight characters has no terminator in its field, so the length must be
        // bounded by the field.
        s.name.assign(raw, strnlen(raw, sectionNameSize));
        if (s.name.size() > 1 && s.name[0] == '/' && symbolTable_ != 0) {
            // A cosmetic lookup: when the string is not there, the name stays "/n".
            uint64_t offset = 0;
            // At most seven characters follow the slash, so the offset stays below 10,000,000.
            // After a character that is not a digit the sum is meaningless, and `digits` keeps it
            // from being used.
            bool digits = true;
            for (size_t k = 1; k < s.name.size(); ++k) {
                char c = s.name[k];
                digits = digits && c >= '0' && c <= '9';
                offset = offset * 10 + static_cast<uint64_t>(c - '0');
            }
            // Offsets count from the start of the string table, including its own 4-byte size
            // field, which is why the first string is "/4".
            uint64_t at = strings + offset;
            if (digits && at < file_.size()) {
                // The terminator has to be found within this room, so a long name is at most 255
                // bytes; otherwise the short form is kept.
                size_t room = std::min<uint64_t>(file_.size() - at, 256);
                const char* p = reinterpret_cast<const char*>(&file_[at]);
                size_t length = strnlen(p, room);
                if (length < room && length > 0)
                    s.name.assign(p, length);
            }
        }
        s.virtualSize = load32(h + secVirtualSize);
        s.virtualAddress = load32(h + secVirtualAddress);
        s.rawSize = load32(h + secRawSize);
        s.rawOffset = load32(h + secRawOffset);
        s.characteristics = load32(h + secCharacteristics);
        // Added before it is checked because sectionLabel looks the name up in image_. If a check
        // fails, run does not hand the image out.
        image_.sections.push_back(s);
        std::string label = sectionLabel(i);

        // A section with no raw data may carry any offset, since nothing is read from it.
        if (s.rawSize != 0 && !inFile(s.rawOffset, s.rawSize))
            return malformed(label + " raw data (offset " + hex(s.rawOffset) + ", " + byteCount(s.rawSize) +
                             ") lies outside the file " + fileSize());
        if (s.virtualAddress % alignment != 0)
            return malformed(label + " virtual address " + hex(s.virtualAddress) +
                             " is not a multiple of SectionAlignment " + byteCount(alignment));
        // With headers that end at 0x1000, a first section at 0x1000 passes and one at 0 is
        // refused. Gaps between sections are allowed.
        if (s.virtualAddress < lowest)
            return malformed(label + " virtual address " + hex(s.virtualAddress) + " overlaps " +
                             (i == 0 ? "the headers" : "the previous section") + " (which end at " + hex(lowest) +
                             "); sections must be in ascending, non-overlapping order");
        uint64_t extent = s.extent();
        // The exact extent is tested, not the rounded one, so the last section's padding may reach
        // past SizeOfImage.
        if (!inImage(s.virtualAddress, extent))
            return malformed(label + " virtual range (address " + hex(s.virtualAddress) + ", " + byteCount(extent) +
                             ") lies outside the image " + imageSize());
        // A section at 0x1000 with 0x234 bytes moves the limit to 0x2000. An empty section leaves
        // it at its own address, which the next one may then share.
        lowest = alignUp(s.virtualAddress + extent, alignment);
    }
    return true;
}

// Checks the place of every directory, including those whose contents this parser does not read,
// so users of image_.directories can rely on the ranges. The contents are checked by the steps
// that follow.
bool Parser::parseDirectories()
{
    for (unsigned i = 0; i < directoryCount; ++i) {
        DataDirectory& d = image_.directories[i];
        // The steps below take rva 0 to mean absent, so the size is cleared to agree with it.
        if (d.rva == 0) {
            d.size = 0; // an absent directory; some linkers leave a size behind
            continue;
        }
        std::string label = std::string("data directory ") + std::to_string(i) + " (" + directoryName(i) + ")";
        // Measured against the file because certificates are not mapped into the image.
        if (i == directoryCertificate) {
            if (!inFile(d.rva, d.size))
                return malformed(label + " (file offset " + hex(d.rva) + ", " + byteCount(d.size) +
                                 ") lies outside the file " + fileSize());
            continue;
        }
        if (!inImage(d.rva, d.size))
            return malformed(label + " (RVA " + hex(d.rva) + ", " + byteCount(d.size) + ") lies outside the image " +
                             imageSize());
    }
    return true;
}

std::optional<Extent> Parser::locate(uint64_t rva) const
{
    // The range stops at SizeOfHeaders and has no zero tail, so an item cannot start in the
    // headers and run on into a section.
    if (rva < image_.sizeOfHeaders) // checked: SizeOfHeaders <= file size
        return Extent{rva, image_.sizeOfHeaders - rva, 0};
    // Take a section at 0x1000 with 0x3000 virtual bytes and 0x200 raw bytes at offset 0x400. RVA
    // 0x1010 gives offset 0x410, 0x1f0 file bytes and 0x2e00 zeros; RVA 0x1300 gives no file bytes
    // and 0x2d00 zeros.
    for (const Section& s : image_.sections) {
        // The padding between a section's extent and the next aligned address belongs to no
        // section, so an RVA there ends as nullopt.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.extent())
            continue;
        uint64_t offset = rva - s.virtualAddress;
        uint64_t mapped = s.mappedSize();
        uint64_t extent = s.extent();
        // parseSections has checked the whole raw range, so this offset and length need no further
        // test against the file.
        if (offset < mapped)
            return Extent{s.rawOffset + offset, mapped - offset, extent - mapped};
        return Extent{0, 0, extent - offset};
    }
    return std::nullopt;
}

// Where an RVA is, for a message: "in section .rdata", "in the headers".
std::string Parser::placeOf(uint64_t rva) const
{
    // Uses the same order and ranges as locate; the two must change together, or a message would
    // name the wrong place.
    if (rva < image_.sizeOfHeaders)
        return "the headers";
    for (size_t i = 0; i < image_.sections.size(); ++i) {
        const Section& s = image_.sections[i];
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.extent())
            return sectionLabel(i);
    }
    return "no section";
}

// Copies `size` bytes as they would stand in the loaded image before relocation, part from the
// file and part zeros if the range crosses into the tail. `out` must have room for `size` bytes
// and is untouched on failure.
template <class What> bool Parser::read(uint64_t rva, size_t size, uint8_t* out, const What& what)
{
    std::optional<Extent> e = locate(rva);
    if (!e)
        return malformed(describe(what) + " (RVA " + hex(rva) + ") lies in no section");
    // Data that would continue in the next section is refused even when the two are adjacent,
    // because their file bytes need not be.
    if (size > e->size())
        return malformed(describe(what) + " (RVA " + hex(rva) + ", " + byteCount(size) + ") runs past the end of " +
                         placeOf(rva));
    size_t fromFile = static_cast<size_t>(std::min<uint64_t>(size, e->fileBytes));
    if (fromFile)
        std::memcpy(out, &file_[e->fileOffset], fromFile);
    // Clears whatever the file did not supply, so callers may pass uninitialised buffers.
    std::memset(out + fromFile, 0, size - fromFile);
    return true;
}

// Reads 4 or 8 bytes by the image's width and widens the result, so callers can handle both
// formats in 64-bit arithmetic.
template <class What> bool Parser::readPointer(uint64_t rva, uint64_t& out, const What& what)
{
    uint8_t b[8];
    if (!read(rva, image_.pointerSize(), b, what))
        return false;
    out = image_.is64 ? load64(b) : load32(b);
    return true;
}

// Finds the terminator in the file's bytes and copies the name without it. `out` is set only on
// success, and the length is charged to the image's total before anything is copied.
template <class What> bool Parser::readName(uint64_t rva, std::string& out, const What& what)
{
    std::optional<Extent> e = locate(rva);
    if (!e)
        return malformed(describe(what) + " (RVA " + hex(rva) + ") lies in no section");
    // One byte more than the longest name leaves room for its terminator: a name of 4096 bytes is
    // accepted when the NUL is at index 4096.
    size_t window = static_cast<size_t>(std::min<uint64_t>(e->fileBytes, maxNameLength + 1));
    const uint8_t* p = window ? &file_[e->fileOffset] : nullptr;
    // An RVA in the zero-fill tail has no file bytes to search; it gets length 0 below and is
    // refused as empty.
    const void* nul = window ? std::memchr(p, 0, window) : nullptr;
    size_t length;
    // Without a NUL in the window there are three outcomes: five file bytes followed by zero-fill
    // make a name of five bytes, more file bytes than the limit make it too long, and a section
    // that simply ends leaves it unterminated.
    if (nul)
        length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    else if (e->fileBytes <= maxNameLength && e->zeroBytes > 0)
        length = window; // ended by the first byte of the zero-fill tail
    else if (e->fileBytes > maxNameLength)
        return malformed(describe(what) + " (RVA " + hex(rva) + ") is longer than " + std::to_string(maxNameLength) +
                         " bytes");
    else
        return malformed(describe(what) + " (RVA " + hex(rva) + ") is not NUL-terminated before the end of " +
                         placeOf(rva));
    if (length == 0)
        return malformed(describe(what) + " (RVA " + hex(rva) + ") is empty");
    // The same string counts again for each entry that names it, since each gets its own copy.
    nameBytes_ += length;
    if (nameBytes_ > maxNameBytes)
        return malformed("the image's import and export names together are longer than 16 MiB");
    out.assign(reinterpret_cast<const char*>(p), length);
    return true;
}

// Walks the descriptors to the all-zero one, and for each walks the lookup table and the address
// table in step: entry j of the first says what to import, slot j of the second is where its
// address goes. The directory's size is not consulted; the terminators and the caps end the loops.
bool Parser::parseImports()
{
    const DataDirectory& dir = image_.directories[directoryImport];
    if (dir.rva == 0)
        return true;
    const uint32_t pointer = image_.pointerSize();
    const uint64_t ordinalFlag = image_.is64 ? importByOrdinal64 : importByOrdinal32;
    // Declared outside the loop so that the cap covers all modules together.
    uint32_t functionCount = 0;
    for (uint32_t i = 0;; ++i) {
        std::string label = "import descriptor " + std::to_string(i);
        if (i == maxImportedModules)
            return malformed("the import table has more than " + std::to_string(maxImportedModules) +
                             " descriptors (or no terminating zero descriptor)");
        uint8_t d[importDescriptorSize];
        // Computed in 64 bits, so a table near the top of the 32-bit range runs out of the image
        // instead of wrapping round to its start.
        if (!read(uint64_t{dir.rva} + uint64_t{i} * importDescriptorSize, sizeof d, d, label))
            return false;
        // Only a descriptor with all 20 bytes zero ends the table; one that merely lacks a name is
        // reported as a defect below.
        if (std::all_of(d, d + sizeof d, [](uint8_t b) { return b == 0; }))
            break;
        uint32_t lookupTable = load32(d + importLookupTable), nameRva = load32(d + importName),
                 iat = load32(d + importFirstThunk);
        if (nameRva == 0)
            return malformed(label + " has no module name (Name is 0)");
        ImportedModule module;
        if (!readName(nameRva, module.name, label + " module name"))
            return false;
        // From here on, messages about this descriptor also name the module.
        label += " (" + printable(module.name) + ")";
        if (iat == 0)
            return malformed(label + " has no import address table (FirstThunk is 0)");
        // Some linkers write no lookup table. The address table in the file then holds the same
        // entries, until a loader overwrites them with addresses.
        if (lookupTable == 0)
            lookupTable = iat;
        for (uint32_t j = 0;; ++j) {
            uint64_t entryRva = uint64_t{lookupTable} + uint64_t{j} * pointer;
            uint64_t entry = 0;
            // The label is a callable because this runs for every imported function and the text
            // is needed only on failure.
            if (!readPointer(entryRva, entry, [&] { return label + " lookup table entry " + std::to_string(j); }))
                return false;
            if (entry == 0)
                break;
            // Tested before the entry is stored, which also bounds a lookup table that has no
            // terminator.
            if (++functionCount > maxImportedFunctions)
                return malformed("the image imports more than " + std::to_string(maxImportedFunctions) + " functions");
            ImportedFunction f;
            // With an address table at 0x2000, function 3 of a PE32+ image has its slot at 0x2000
            // + 3 * 8 = 0x2018.
            uint64_t slot = uint64_t{iat} + uint64_t{j} * pointer;
            // The whole slot must be inside the image, which also makes the cast to 32 bits exact.
            // That the slot lies in a section is not required.
            if (!inImage(slot, pointer))
                return malformed(label + " import address table slot " + std::to_string(j) + " (RVA " + hex(slot) +
                                 ") lies outside the image " + imageSize());
            f.thunkRva = static_cast<uint32_t>(slot);
            if (entry & ordinalFlag) {
                f.byOrdinal = true;
                // The ordinal is the low 16 bits: in PE32 the entry 0x80000011 imports ordinal 17.
                // The bits between are ignored.
                f.ordinal = static_cast<uint16_t>(entry);
            } else {
                auto what = [&] { return label + " function " + std::to_string(j) + " hint/name entry"; };
                // Can fail only in PE32+, where bits 31 to 62 must be clear; in PE32 a set bit 31
                // has already been taken as an ordinal.
                if (entry > 0x7fffffff)
                    return malformed(what() + " RVA " + hex(entry) + " has reserved bits set");
                uint8_t hint[importHintSize];
                if (!read(entry, sizeof hint, hint, what))
                    return false;
                f.hint = load16(hint);
                // The name starts right after the 2-byte hint. The addition is in 64 bits and
                // cannot wrap.
                if (!readName(entry + importHintSize, f.name, [&] { return what() + " name"; }))
                    return false;
            }
            module.functions.push_back(std::move(f));
        }
        // A module whose lookup table is empty is kept, with no functions.
        image_.imports.push_back(std::move(module));
    }
    return true;
}

// Joins three tables: function RVAs by index, name RVAs, and for each name the index of its
// function. The names are checked and sorted by index first, then merged with the functions, so
// the exports come out in ordinal order. A function with several names gives one entry for each.
bool Parser::parseExports()
{
    const DataDirectory& dir = image_.directories[directoryExport];
    if (dir.rva == 0)
        return true;
    if (dir.size < exportDirectorySize)
        return malformed("the export directory (" + byteCount(dir.size) + ") is smaller than its 40-byte header");
    uint8_t d[exportDirectorySize];
    if (!read(dir.rva, sizeof d, d, "the export directory"))
        return false;
    uint32_t nameRva = load32(d + exportName), base = load32(d + exportBase),
             functionCount = load32(d + exportFunctionCount), nameCount = load32(d + exportNameCount);
    uint32_t functionTable = load32(d + exportFunctionTable), nameTable = load32(d + exportNameTable),
             ordinalTable = load32(d + exportOrdinalTable);
    // The module's own name is optional, but one that is given must be readable and not empty.
    if (nameRva != 0 && !readName(nameRva, image_.exportName, "the export directory's Name"))
        return false;
    if (functionCount > maxExports)
        return malformed("the export directory's NumberOfFunctions " + std::to_string(functionCount) +
                         " is more than " + std::to_string(maxExports));
    if (nameCount > maxExports)
        return malformed("the export directory's NumberOfNames " + std::to_string(nameCount) + " is more than " +
                         std::to_string(maxExports));
    // The highest ordinal is Base + count - 1, so Base 1 allows 65535 functions. With no functions
    // the test is skipped, because 0 + 0 - 1 would wrap.
    if (functionCount != 0 && uint64_t{base} + functionCount - 1 > 0xffff)
        return malformed("export ordinals (Base " + std::to_string(base) + ", " + std::to_string(functionCount) +
                         " functions) go past 65535");
    // RVA 0 lies in the headers, so without this test the read below could succeed and take header
    // bytes for function addresses.
    if (functionCount != 0 && functionTable == 0)
        return malformed("the export directory has " + std::to_string(functionCount) +
                         " functions but no address table (AddressOfFunctions is 0)");
    if (nameCount != 0 && (nameTable == 0 || ordinalTable == 0))
        return malformed("the export directory has " + std::to_string(nameCount) +
                         " names but no name pointer or ordinal table");

    // The tables are copied out because a part of them may be zero-fill with no bytes in the file.
    // The caps above keep each to 256 KiB at most.
    std::vector<uint8_t> functions(size_t{functionCount} * 4), names(size_t{nameCount} * 4),
        ordinals(size_t{nameCount} * 2);
    // An empty table is not read, since its RVA may then be anything.
    if (functionCount && !read(functionTable, functions.size(), functions.data(), "the export address table"))
        return false;
    if (nameCount && !read(nameTable, names.size(), names.data(), "the export name pointer table"))
        return false;
    if (nameCount && !read(ordinalTable, ordinals.size(), ordinals.data(), "the export ordinal table"))
        return false;

    // Names by function index, in the order of the name table.
    std::vector<std::pair<uint32_t, std::string>> named;
    named.reserve(nameCount);
    for (uint32_t k = 0; k < nameCount; ++k) {
        // The ordinal table holds indices without the Base: with Base 5, index 2 is ordinal 7.
        uint16_t index = load16(&ordinals[size_t{k} * 2]);
        auto what = [&] { return "export name " + std::to_string(k); };
        if (index >= functionCount)
            return malformed(what() + " has ordinal index " + std::to_string(index) + ", past NumberOfFunctions " +
                             std::to_string(functionCount));
        // The merge below depends on this. It skips unused indices, so a name left on one would
        // hold nextName there and every later name would be lost.
        if (load32(&functions[size_t{index} * 4]) == 0)
            return malformed(what() + " names ordinal index " + std::to_string(index) + ", which has no function");
        std::string name;
        if (!readName(load32(&names[size_t{k} * 4]), name, what))
            return false;
        named.emplace_back(index, std::move(name));
    }
    // A stable sort keeps several names of one function in the order of the name table.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Both sequences ascend by index, so one pass with this cursor pairs them without searching.
    auto nextName = named.begin();
    for (uint32_t index = 0; index < functionCount; ++index) {
        uint32_t rva = load32(&functions[size_t{index} * 4]);
        if (rva == 0)
            continue; // an unused ordinal
        ExportedFunction e;
        e.ordinal = base + index;
        e.rva = rva;
        auto what = [&] { return "export ordinal " + std::to_string(e.ordinal); };
        // A forwarder is recognised by its place alone: for a directory at 0x5000 of 0x200 bytes,
        // RVA 0x5180 is a forwarder string and 0x5200 is an address.
        if (rva >= dir.rva && rva - dir.rva < dir.size) {
            e.forwarded = true;
            if (!readName(rva, e.forwarder, [&] { return what() + " forwarder"; }))
                return false;
            // Only the presence of a dot is tested; the parts around it are stored as they are.
            if (e.forwarder.find('.') == std::string::npos)
                return malformed(what() + " forwarder " + quoted(e.forwarder) + " is not of the form module.function");
        } else if (rva >= image_.sizeOfImage) {
            // Forwarders need no such test, because readName has already found their string in the
            // image.
            return malformed(what() + " RVA " + hex(rva) + " lies outside the image " + imageSize());
        }
        bool any = false;
        // Each alias gets its own copy of the entry, so the same ordinal and RVA may occur more
        // than once in exports.
        for (; nextName != named.end() && nextName->first == index; ++nextName) {
            ExportedFunction copy = e;
            copy.name = std::move(nextName->second);
            image_.exports.push_back(std::move(copy));
            any = true;
        }
        // A function without names is still listed, with an empty name, so that it can be found by
        // ordinal.
        if (!any)
            image_.exports.push_back(std::move(e));
    }
    return true;
}

// Walks the blocks from end to end and appends their fixups in the order of the file, without
// padding entries. What is stored has a supported type and a target inside the image.
bool Parser::parseRelocations()
{
    const DataDirectory& dir = image_.directories[directoryBaseRelocation];
    if (dir.rva == 0)
        return true;
    uint64_t offset = 0;
    while (offset < dir.size) {
        uint64_t blockRva = dir.rva + offset;
        auto label = [&] { return "relocation block at RVA " + hex(blockRva); };
        // The blocks must fill the directory exactly; a remainder too short for a header is a
        // defect, even if it is zero.
        if (dir.size - offset < relocationBlockHeaderSize)
            return malformed("the relocation directory (" + byteCount(dir.size) + ") ends with " +
                             std::to_string(dir.size - offset) + " bytes, too few for a block header");
        uint8_t h[relocationBlockHeaderSize];
        if (!read(blockRva, sizeof h, h, label))
            return false;
        uint32_t page = load32(h + relocationBlockPage), blockSize = load32(h + relocationBlockSize);
        // The minimum of 8 also makes the loop advance: a block of size 0 would be read again for
        // ever. An odd size would leave half an entry.
        if (blockSize < relocationBlockHeaderSize || blockSize % 2 != 0)
            return malformed(label() + " has size " + byteCount(blockSize) +
                             "; a block is at least 8 bytes and a multiple of 2");
        // Keeps `offset` from passing dir.size, on which the subtractions in this loop depend.
        if (blockSize > dir.size - offset)
            return malformed(label() + " (" + byteCount(blockSize) +
                             ") runs past the end of the relocation directory (" + byteCount(dir.size) + ")");
        // Read the entries in place: only those backed by the file can be
        // non-zero; the zero-fill rest are ABSOLUTE padding.
        uint64_t entriesRva = blockRva + relocationBlockHeaderSize, entriesSize = blockSize - relocationBlockHeaderSize;
        // A block may be a bare header. The RVA after it may then lie past the end of its section,
        // so it is not looked up.
        if (entriesSize) {
            std::optional<Extent> e = locate(entriesRva);
            if (!e)
                return malformed(label() + " entries (RVA " + hex(entriesRva) + ") lie in no section");
            if (entriesSize > e->size())
                return malformed(label() + " (" + byteCount(blockSize) + ") runs past the end of " +
                                 placeOf(entriesRva));
            // With 7 file bytes only 6 are read. The entry that is cut has its high byte in the
            // zero-fill, so its type is 0 and it is padding as well.
            uint64_t inFileBytes = std::min(entriesSize, e->fileBytes) & ~uint64_t{1};
            for (uint64_t k = 0; k < inFileBytes; k += 2) {
                // Entry 0x3a10 in the block for page 0x1000 has type 3 and offset 0xa10, so it
                // patches RVA 0x1a10.
                uint16_t entry = load16(&file_[e->fileOffset + k]);
                unsigned type = entry >> relocationTypeShift;
                // Added in 64 bits, so a page near 4 GiB cannot wrap to a low target that would
                // pass the check.
                uint64_t target = uint64_t{page} + (entry & relocationOffsetMask);
                if (type == relocationAbsolute)
                    continue;
                // Width 0 stands for a type that this image may not use, which includes DIR64 in
                // PE32.
                unsigned width = type == relocationHighLow ? 4 : type == relocationDir64 && image_.is64 ? 8 : 0;
                if (width == 0)
                    return malformed("relocation type " + std::to_string(type) + relocationTypeName(type) + " at RVA " +
                                     hex(target) + " is not supported" +
                                     (type == relocationDir64 ? " in a PE32 image" : ""));
                // The whole patched word must be inside, not just its first byte: in an image of
                // 0x3000 bytes a HIGHLOW fixup may start at 0x2ffc at the latest.
                if (!inImage(target, width))
                    return malformed("relocation at RVA " + hex(target) + " (" + std::to_string(width) +
                                     " bytes) lies outside the image " + imageSize());
                // Each entry takes 2 bytes of the file unless sections share
                // raw data, which could otherwise multiply them without bound.
                if (image_.relocations.size() >= file_.size() / 2)
                    return malformed("the image has more base relocations than its file has room for "
                                     "(its sections share raw data)");
                image_.relocations.push_back({static_cast<uint32_t>(target), static_cast<uint8_t>(type)});
            }
        }
        offset += blockSize;
    }
    return true;
}

// Turns an address based on the preferred ImageBase into an RVA: 0x403000 with base 0x400000 gives
// 0x3000. `size` bytes from there must be inside the image, and `rva` is set only on success.
template <class What> bool Parser::vaToRva(uint64_t va, uint64_t size, uint32_t& rva, const What& what)
{
    if (va < image_.imageBase || !inImage(va - image_.imageBase, size))
        return malformed(describe(what) + " (address " + hex(va) + ") lies outside the image (ImageBase " +
                         hex(image_.imageBase) + ", " + byteCount(image_.sizeOfImage) + ")");
    rva = static_cast<uint32_t>(va - image_.imageBase);
    return true;
}

// Unlike the other directories, this one holds virtual addresses, so each is converted before it
// is stored. The template, the index and the callback array may each be absent, given as 0.
bool Parser::parseTls()
{
    const DataDirectory& dir = image_.directories[directoryTls];
    if (dir.rva == 0)
        return true;
    const bool is64 = image_.is64;
    const uint32_t need = is64 ? tlsDirectorySize64 : tlsDirectorySize32;
    if (dir.size < need)
        return malformed("the TLS directory (" + byteCount(dir.size) + ") is smaller than its " + std::to_string(need) +
                         "-byte header");
    // Sized for the larger PE32+ form; a PE32 directory fills only the first 24 bytes, which are
    // all that is then read.
    uint8_t d[tlsDirectorySize64];
    if (!read(dir.rva, need, d, "the TLS directory"))
        return false;
    const unsigned w = image_.pointerSize();
    // Field i at the image's pointer width: the callbacks, field 3, are at offset 12 in PE32 and
    // 24 in PE32+.
    auto field = [&](unsigned i) { return is64 ? load64(d + i * w) : load32(d + i * w); };
    uint64_t start = field(tlsRawDataStart), end = field(tlsRawDataEnd), index = field(tlsIndexAddress),
             callbacks = field(tlsCallbacks);
    TlsDirectory tls;
    // Follows the four pointers, at offset 16 or 32, and is 32 bits wide in both formats.
    tls.zeroFillSize = load32(d + tlsZeroFillSize * w);
    if (start != 0 || end != 0) {
        // Must precede the conversion, where end - start would otherwise wrap to a huge size.
        // Equal addresses are accepted as an empty template.
        if (end < start)
            return malformed("the TLS template ends (" + hex(end) + ") before it starts (" + hex(start) + ")");
        if (!vaToRva(start, end - start, tls.rawDataRva, "the TLS template"))
            return false;
        tls.rawDataSize = static_cast<uint32_t>(end - start);
    }
    // An address of 0 leaves indexRva at 0, which a user has to read as no index. Otherwise all
    // four bytes of the index must be inside the image.
    if (index != 0 && !vaToRva(index, 4, tls.indexRva, "the TLS index"))
        return false;
    if (callbacks != 0) {
        uint32_t array = 0;
        // Checks the first slot only; readPointer checks every slot as the loop reaches it.
        if (!vaToRva(callbacks, w, array, "the TLS callback array"))
            return false;
        for (uint32_t i = 0;; ++i) {
            if (i == maxTlsCallbacks)
                return malformed("the TLS callback array has more than " + std::to_string(maxTlsCallbacks) +
                                 " entries (or no terminating null)");
            uint64_t va = 0;
            auto what = [&] { return "TLS callback " + std::to_string(i); };
            if (!readPointer(uint64_t{array} + uint64_t{i} * w, va, what))
                return false;
            if (va == 0)
                break;
            uint32_t rva = 0;
            // A size of 1 asks that the callback's first byte be inside the image, so an address
            // just past the end is refused.
            if (!vaToRva(va, 1, rva, what))
                return false;
            tls.callbackRvas.push_back(rva);
        }
    }
    // Stored even when the template, index and callbacks are all absent, so a set value means that
    // the directory exists.
    image_.tls = std::move(tls);
    return true;
}

// The && chain stops at the first step that fails, leaving that step's kind and message. The image
// is moved out only after all steps pass, so a half-read one never reaches the caller.
ParseResult Parser::run()
{
    ParseResult result;
    if (parseFileHeader() && parseOptionalHeader() && parseSections() && parseDirectories() && parseImports() &&
        parseExports() && parseRelocations() && parseTls()) {
        result.image = std::move(image_);
        return result;
    }
    result.kind = kind_;
    result.error = std::move(error_);
    return result;
}

// Runs the file header step alone, which also supplies the Characteristics that isDll needs.
// Success therefore does not promise that a full parse will pass. Both outputs are set in either
// case, and success clears an old message.
std::optional<PeekedHeader> Parser::peek(ErrorKind& kind, std::string& error)
{
    if (parseFileHeader()) {
        kind = ErrorKind::None;
        error.clear();
        return PeekedHeader{image_.machine, image_.isDll()};
    }
    kind = kind_;
    error = std::move(error_);
    return std::nullopt;
}

} // namespace

// The parser is a temporary, and the result owns its names and vectors.
ParseResult parse(std::span<const uint8_t> file) { return Parser(file).run(); }

std::optional<uint16_t> peekMachine(std::span<const uint8_t> file, ErrorKind& kind, std::string& error)
{
    auto header = Parser(file).peek(kind, error);
    return header ? std::optional<uint16_t>(header->machine) : std::nullopt;
}

std::optional<PeekedHeader> peekHeader(std::span<const uint8_t> file, ErrorKind& kind, std::string& error)
{
    // Takes the span's own length as the file's size, so a truncated head passed here is judged as
    // a short file; the overload below is the one for heads.
    return Parser(file).peek(kind, error);
}

std::optional<PeekedHeader> peekHeader(std::span<const uint8_t> head, uint64_t fileSize, ErrorKind& kind,
                                       std::string& error)
{
    // A head longer than the stated size is cut to it, so no byte past the file's end is looked
    // at. One shorter than both the file and the 64 KiB window is refused as malformed by
    // parseFileHeader.
    return Parser(head.first(std::min<uint64_t>(head.size(), fileSize)), fileSize).peek(kind, error);
}

} // namespace vantu::pe
