// The PE/COFF format's layout: the offset of every field that the parser,
// the mapper and the tests' image builder use, the sizes of the structures
// that hold them, and the values those fields are compared with. Offsets
// are from the start of their structure; one definition serves all three.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantu::pe {

// DOS header: "MZ", then e_lfanew, the file offset of "PE\0\0".
inline constexpr size_t dosHeaderSize = 0x40;
inline constexpr size_t dosLfanew = 0x3c;
inline constexpr size_t signatureSize = 4;

// COFF file header, after the signature.
inline constexpr size_t fileHeaderSize = 20;
inline constexpr size_t fileMachine = 0, fileNumberOfSections = 2, filePointerToSymbolTable = 8,
                        fileNumberOfSymbols = 12, fileSizeOfOptionalHeader = 16, fileCharacteristics = 18;
inline constexpr size_t coffSymbolSize = 18;

inline constexpr uint16_t machineI386 = 0x014c;
inline constexpr uint16_t machineAmd64 = 0x8664;

// File header Characteristics.
inline constexpr uint16_t fileRelocsStripped = 0x0001;
inline constexpr uint16_t fileExecutableImage = 0x0002;
inline constexpr uint16_t fileLargeAddressAware = 0x0020;
inline constexpr uint16_t file32BitMachine = 0x0100;
inline constexpr uint16_t fileDll = 0x2000;

// Optional header, after the file header.
inline constexpr uint16_t magicPe32 = 0x10b;
inline constexpr uint16_t magicPe32Plus = 0x20b;
// Size of its fixed part (before the data directories).
inline constexpr size_t optionalFixedPe32 = 96, optionalFixedPe32Plus = 112;
// Fields at the same offset in PE32 and PE32+.
inline constexpr size_t optMagic = 0, optLinkerVersion = 2, optSizeOfCode = 4, optSizeOfInitializedData = 8,
                        optEntry = 16, optBaseOfCode = 20, optSectionAlignment = 32, optFileAlignment = 36,
                        optOsVersion = 40, optSubsystemVersion = 48, optSizeOfImage = 56, optSizeOfHeaders = 60,
                        optSubsystem = 68, optDllCharacteristics = 70;
// Fields that differ. The four sizes at optSizes are stack reserve and
// commit, heap reserve and commit, each a pointer wide.
inline constexpr size_t optBaseOfData32 = 24;
inline constexpr size_t optImageBase32 = 28, optImageBase64 = 24;
inline constexpr size_t optSizes = 72;
inline constexpr size_t optRvaCount32 = 92, optRvaCount64 = 108;

inline constexpr uint16_t subsystemWindowsGui = 2;
// DllCharacteristics.
inline constexpr uint16_t dllDynamicBase = 0x0040;
inline constexpr uint16_t dllNxCompat = 0x0100;

// Data directories: RVA and size, and their indices.
inline constexpr size_t dataDirectorySize = 8;
inline constexpr unsigned directoryExport = 0;
inline constexpr unsigned directoryImport = 1;
inline constexpr unsigned directoryException = 3;   // x86-64: the unwind tables (.pdata)
inline constexpr unsigned directoryCertificate = 4; // a file offset, not an RVA
inline constexpr unsigned directoryBaseRelocation = 5;
inline constexpr unsigned directoryTls = 9;
inline constexpr unsigned directoryIat = 12;
inline constexpr unsigned directoryCount = 16;

// Section header.
inline constexpr size_t sectionHeaderSize = 40;
inline constexpr size_t sectionNameSize = 8;
inline constexpr size_t secName = 0, secVirtualSize = 8, secVirtualAddress = 12, secRawSize = 16, secRawOffset = 20,
                        secCharacteristics = 36;

// Section Characteristics.
inline constexpr uint32_t sectionCode = 0x00000020;
inline constexpr uint32_t sectionInitializedData = 0x00000040;
inline constexpr uint32_t sectionDiscardable = 0x02000000;
inline constexpr uint32_t sectionExecute = 0x20000000;
inline constexpr uint32_t sectionRead = 0x40000000;
inline constexpr uint32_t sectionWrite = 0x80000000;

// Import descriptor; a lookup-table entry with the top bit set imports by
// ordinal, otherwise it is the RVA of a 2-byte hint and the name.
inline constexpr size_t importDescriptorSize = 20;
inline constexpr size_t importLookupTable = 0, importName = 12, importFirstThunk = 16;
inline constexpr uint64_t importByOrdinal32 = uint64_t{1} << 31, importByOrdinal64 = uint64_t{1} << 63;
inline constexpr size_t importHintSize = 2;

// Export directory.
inline constexpr size_t exportDirectorySize = 40;
inline constexpr size_t exportName = 12, exportBase = 16, exportFunctionCount = 20, exportNameCount = 24,
                        exportFunctionTable = 28, exportNameTable = 32, exportOrdinalTable = 36;

// Base relocation block: page RVA and block size, then 2-byte entries of a
// type (top 4 bits) and an offset into the page.
inline constexpr size_t relocationBlockHeaderSize = 8;
inline constexpr size_t relocationBlockPage = 0, relocationBlockSize = 4;
inline constexpr unsigned relocationTypeShift = 12;
inline constexpr uint16_t relocationOffsetMask = 0x0fff;
inline constexpr uint8_t relocationAbsolute = 0;
inline constexpr uint8_t relocationHighLow = 3;
inline constexpr uint8_t relocationDir64 = 10;

// TLS directory: fields counted in pointer widths (4 or 8 bytes).
inline constexpr size_t tlsDirectorySize32 = 24, tlsDirectorySize64 = 40;
inline constexpr unsigned tlsRawDataStart = 0, tlsRawDataEnd = 1, tlsIndexAddress = 2, tlsCallbacks = 3,
                          tlsZeroFillSize = 4;

} // namespace vantu::pe
