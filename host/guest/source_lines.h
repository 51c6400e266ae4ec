// Source lines for crash reports, from the program's DWARF line tables.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

// " (debugged.c:20)" for code an image's line tables cover, "" otherwise.
// A caller's frame is named by its return address, which may already lie
// on the next line: its call is the byte before.
std::string sourceLineNote(uint64_t address, bool returnAddress);

} // namespace vantu::guest
