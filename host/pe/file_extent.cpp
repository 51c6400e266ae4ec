#include "host/pe/file_extent.h"

#include <algorithm>
#include <cstring>

#include "host/pe/layout.h"
#include "host/pe/little_endian.h"

namespace vantu::pe {

uint64_t fileBytesNeeded(std::span<const uint8_t> prefix, uint64_t fileSize)
{
    uint64_t have = prefix.size();
    if (fileSize <= dosHeaderSize)
        return fileSize;
    if (have < dosHeaderSize)
        return dosHeaderSize;
    if (prefix[0] != 'M' || prefix[1] != 'Z')
        return dosHeaderSize;
    uint64_t peOffset = load32(&prefix[dosLfanew]);
    uint64_t optional = peOffset + signatureSize + fileHeaderSize;
    if (optional > fileSize)
        return fileSize;
    if (have < optional)
        return optional;
    if (std::memcmp(&prefix[peOffset], "PE\0\0", signatureSize) != 0)
        return optional;
    const uint8_t* h = &prefix[peOffset + signatureSize];
    uint64_t sections = load16(h + fileNumberOfSections);
    uint64_t optionalSize = load16(h + fileSizeOfOptionalHeader);
    uint64_t symbols = load32(h + filePointerToSymbolTable);
    uint64_t symbolCount = load32(h + fileNumberOfSymbols);
    uint64_t table = optional + optionalSize;
    uint64_t tableEnd = table + sections * sectionHeaderSize;
    if (tableEnd > fileSize)
        return fileSize;
    if (have < tableEnd)
        return tableEnd;

    uint64_t extent = tableEnd;
    bool pastEnd = false;
    auto reaches = [&](uint64_t offset, uint64_t size) {
        if (size == 0)
            return;
        if (offset + size > fileSize)
            pastEnd = true;
        else
            extent = std::max(extent, offset + size);
    };
    const uint8_t* o = &prefix[optional];
    if (optionalSize >= optSizeOfHeaders + 4)
        reaches(0, load32(o + optSizeOfHeaders));
    if (optionalSize >= 2) {
        bool is64 = load16(o + optMagic) == magicPe32Plus;
        uint64_t directories = is64 ? optionalFixedPe32Plus : optionalFixedPe32;
        uint64_t certificate = directories + directoryCertificate * dataDirectorySize;
        uint64_t countAt = is64 ? optRvaCount64 : optRvaCount32;
        if (optionalSize >= certificate + dataDirectorySize && load32(o + countAt) > directoryCertificate &&
            load32(o + certificate) != 0)
            reaches(load32(o + certificate), load32(o + certificate + 4));
    }
    for (uint64_t i = 0; i < sections; ++i) {
        const uint8_t* s = &prefix[table + i * sectionHeaderSize];
        reaches(load32(s + secRawOffset), load32(s + secRawSize));
    }
    if (pastEnd)
        return fileSize;
    // The symbol and string tables name functions and long section names:
    // a table that does not lie in the file names nothing, as the readers
    // treat it.
    uint64_t strings = symbols + symbolCount * coffSymbolSize;
    if (symbols != 0 && strings + 4 <= fileSize) {
        if (have < strings + 4)
            return std::max(extent, strings + 4);
        uint64_t declared = load32(&prefix[strings]);
        extent = std::max(extent, strings + std::max<uint64_t>(4, std::min(declared, fileSize - strings)));
    }
    return std::min(extent, fileSize);
}

} // namespace vantu::pe
