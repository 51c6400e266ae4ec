// The build's inputs made from a surface: the .def file lld-link builds a
// DLL's export table from, the .def llvm-dlltool makes its import library
// from, and a test program that imports every export of every module.
#pragma once

#include <ostream>

#include "tools/surfacegen/surface_view.h"

namespace surfacegen {

void writeDllDefinition(std::ostream& out, const ModuleSurface& module, bool is64);
void writeImportDefinition(std::ostream& out, const ModuleSurface& module, bool is64);
void writeEverythingProgram(std::ostream& out, bool is64);

} // namespace surfacegen
