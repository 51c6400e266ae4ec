/*
 * Finds the loaded image holding an address, looks its image-relative offset up in that image's
 * line table and formats a match as a suffix for a report.
 */
#include "host/guest/source_lines.h"

#include "host/guest/loader.h"

namespace vantu::guest {

std::string sourceLineNote(uint64_t address, bool returnAddress)
{
    uint64_t at = returnAddress ? address - 1 : address;
    const LoadedImage* image = loader().containing(at);
    if (!image || image->lines.rows.empty())
        return "";
    auto line = pe::sourceLineAt(image->lines, static_cast<uint32_t>(at - image->base));
    if (!line)
        return "";
    return " (" + line->file + ":" + std::to_string(line->line) + ")";
}

} // namespace vantu::guest
