#include "host/guest/symbols.h"

#include "host/common/hex.h"
#include "host/guest/guest_memory.h"
#include "host/guest/loader.h"

namespace vantu::guest {

std::string displayName(const LoadedImage& image) { return image.isModule ? image.name + ".dll" : image.fileName; }

std::string describeAddress(uint64_t address)
{
    if (auto import = loader().trappedImportAt(address))
        return "the trap of the missing import " + *import;
    const LoadedImage* image = loader().containing(address);
    if (!image) {
        const GuestRange* range = guestMemory().find(address);
        return range ? hex(address) + " (" + range->what + ")" : hex(address);
    }
    uint64_t rva = address - image->base;
    // The name is made readable here, when a report needs it, not for
    // every symbol at load.
    if (const pe::FunctionSymbol* f = pe::functionAt(image->functions(), image->pe, static_cast<uint32_t>(rva)))
        return displayName(*image) + "!" + pe::undecorate(f->decorated, image->pe.is64) + "+" + hex(rva - f->rva);
    // Without symbols the nearest export at or below the address names the
    // function, which may be wrong: internal functions have no export.
    // Code past the last export of its section is named by the image alone.
    const char* note = image->functions().empty() ? " (nearest export; no symbols)" : "";
    const pe::ExportedFunction* best = nullptr;
    const pe::Section* section = image->pe.sectionAt(static_cast<uint32_t>(rva));
    for (const pe::ExportedFunction& e : image->pe.exports) {
        if (e.forwarded || e.rva > rva || e.name.empty())
            continue;
        if (section && image->pe.sectionAt(e.rva) != section)
            continue;
        if (!best || e.rva > best->rva)
            best = &e;
    }
    if (best)
        return displayName(*image) + "!" + best->name + "+" + hex(rva - best->rva) + note;
    return displayName(*image) + "+" + hex(rva) + (image->functions().empty() ? " (no symbols)" : "");
}

bool isCode(uint64_t address)
{
    const LoadedImage* image = loader().containing(address);
    if (!image)
        return false;
    const pe::Section* section = image->pe.sectionAt(static_cast<uint32_t>(address - image->base));
    return section && section->executable();
}

uint64_t functionStart(uint64_t address)
{
    const LoadedImage* image = loader().containing(address);
    if (!image)
        return 0;
    const pe::FunctionSymbol* f = pe::functionAt(image->functions(), image->pe,
                                                 static_cast<uint32_t>(address - image->base));
    return f ? image->base + f->rva : 0;
}

std::optional<std::string> exportStartingAt(uint64_t address)
{
    const LoadedImage* image = loader().containing(address);
    if (!image)
        return std::nullopt;
    for (const pe::ExportedFunction& e : image->pe.exports)
        if (!e.forwarded && image->base + e.rva == address)
            return displayName(*image) + "!" + e.name;
    return std::nullopt;
}

} // namespace vantu::guest
