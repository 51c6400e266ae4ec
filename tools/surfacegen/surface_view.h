// What surfacegen's outputs share: the checks a surface must pass, its
// exports numbered as each build's export table numbers them, and texts
// written out so that a reader sees every character.
#pragma once

#include <string>
#include <vector>

#include "surfaces/surfaces.h"

namespace surfacegen {

using namespace vantu::surface;

[[noreturn]] void fail(const std::string& message);

// Refuses a surface whose rows are unsorted, duplicated or inconsistent.
void check(const ModuleSurface& module);

struct NumberedExport {
    const ExportRow* row;
    unsigned ordinal32; // from 1 in byte order of the i386 names
    unsigned ordinal64; // from 1 in byte order of the x86-64 names
};

// The module's exports in file order, each with its ordinal in both builds.
std::vector<NumberedExport> numberedExports(const ModuleSurface& module);

// The module's rows sorted by one build's names: its export table's order.
std::vector<const ExportRow*> exportTableOrder(const ModuleSurface& module, bool is64);

// A line in double quotes, as its u"..." literal would spell it: line feeds,
// quotes and backslashes escaped, anything outside printable ASCII as \uXXXX.
std::string quotedLine(const char16_t* text);

} // namespace surfacegen
