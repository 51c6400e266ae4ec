// Source lines of an image's code from its DWARF line tables (.debug_line,
// versions 2 to 5 as gcc, clang and their linkers write them), for crash
// reports. The tables are hostile input, read like the image's symbols:
// every read is checked against the section, counts and names are bounded,
// and a table that does not parse ends the reading with what came before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/pe/image.h"
#include "host/pe/limits.h"

namespace vantu::pe {

// What one image's line tables may hold; past a cap the rest is dropped.
inline constexpr size_t maxLineRows = 1u << 20;
inline constexpr size_t maxLineFiles = 1u << 16;
inline constexpr size_t maxLineFileBytes = 16u << 20; // the file names together

struct LineRowRecord {
    uint32_t rva = 0;
    uint32_t file = 0; // index into LineTableRecord::files
    uint32_t line = 0;
    bool endsSequence = false; // the first address past a run of code
};

struct LineTableRecord {
    std::vector<std::string> files;  // as the table names them, without their folder
    std::vector<LineRowRecord> rows; // sorted by rva; rows at one rva end in the one that counts
};

// The line tables in the image's .debug_line section (found by its long
// name), with their addresses as RVAs in the image's executable sections.
LineTableRecord dwarfLines(std::span<const uint8_t> file, const Image& image);

struct SourceLineRecord {
    std::string file;
    uint32_t line = 0;
};

// The line that holds rva, or nullopt when the tables do not cover it.
std::optional<SourceLineRecord> sourceLineAt(const LineTableRecord& table, uint32_t rva);

} // namespace vantu::pe
