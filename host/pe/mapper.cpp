/*
 * Builds the loaded form of a parsed image in a caller's buffer: bounds first, then headers, then
 * section data, then fixups for the real base. The fixups patch bytes that the section copies put
 * there, so they must come last. A failure after the header copy leaves the buffer partly filled.
 */
#include "host/pe/mapper.h"

#include <cstring>

#include "host/pe/error_text.h"
#include "host/pe/little_endian.h"

namespace vantu::pe {

bool mapImage(const Image& image, std::span<const uint8_t> file, std::span<uint8_t> memory, uint64_t actualBase,
              std::string& error)
{
    // Comparing the size with what is left after the offset avoids a sum that could wrap.
    auto fits = [](uint64_t offset, uint64_t size, uint64_t limit) {
        return offset <= limit && size <= limit - offset;
    };
    if (memory.size() < image.sizeOfImage) {
        error = "the memory for the image (" + byteCount(memory.size()) + ") is smaller than SizeOfImage " +
                byteCount(image.sizeOfImage);
        return false;
    }
    // The first test keeps actualBase small enough that the sum in the second cannot wrap.
    if (!image.is64 && (actualBase > 0xffffffffu || actualBase + image.sizeOfImage > uint64_t{1} << 32)) {
        error = "a PE32 image cannot be loaded at " + hex(actualBase) + ", above 4 GiB";
        return false;
    }
    if (image.sizeOfHeaders > file.size() || image.sizeOfHeaders > memory.size()) {
        error = "the headers (" + byteCount(image.sizeOfHeaders) + ") do not fit the file (" + byteCount(file.size()) +
                ") or the memory";
        return false;
    }
    if (image.sizeOfHeaders)
        std::memcpy(memory.data(), file.data(), image.sizeOfHeaders);
    for (const Section& s : image.sections) {
        uint64_t size = s.mappedSize();
        // Without raw data the parser leaves rawOffset unchecked, so testing it here could refuse
        // a valid image.
        if (size == 0)
            continue;
        if (!fits(s.rawOffset, size, file.size()) || !fits(s.virtualAddress, size, memory.size())) {
            error = "section " + printable(s.name) + " (raw offset " + hex(s.rawOffset) + ", address " +
                    hex(s.virtualAddress) + ", " + byteCount(size) + ") does not fit the file or the image";
            return false;
        }
        std::memcpy(memory.data() + s.virtualAddress, file.data() + s.rawOffset, static_cast<size_t>(size));
    }
    // Moving down wraps: from 0x400000 to 0x10000 the low 32 bits are 0xffc10000, and 0x401000
    // becomes 0x11000.
    const uint64_t delta = actualBase - image.imageBase;
    if (delta == 0)
        return true;
    for (const Relocation& r : image.relocations) {
        unsigned width = r.type == relocationHighLow ? 4 : r.type == relocationDir64 ? 8 : 0;
        if (width == 0 || !fits(r.rva, width, memory.size())) {
            error = "relocation type " + std::to_string(r.type) + " at RVA " + hex(r.rva) +
                    " cannot be applied to this image";
            return false;
        }
        uint8_t* p = memory.data() + r.rva;
        if (width == 4)
            store32(p, load32(p) + static_cast<uint32_t>(delta));
        else
            store64(p, load64(p) + delta);
    }
    return true;
}

} // namespace vantu::pe
