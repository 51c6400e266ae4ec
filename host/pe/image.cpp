#include "host/pe/image.h"

#include <algorithm>

namespace vantu::pe {

const ExportedFunction* Image::findExport(std::string_view name) const
{
    for (const ExportedFunction& e : exports)
        if (!e.name.empty() && e.name == name)
            return &e;
    return nullptr;
}

const Section* Image::sectionAt(uint32_t rva) const
{
    // Later sections win where a raw size reaches past the next section's start.
    const Section* found = nullptr;
    for (const Section& s : sections) {
        uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (sectionAlignment)
            span = alignUp(span, sectionAlignment);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span)
            found = &s;
    }
    return found;
}

} // namespace vantu::pe
