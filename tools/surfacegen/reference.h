// The exports reference: one Markdown page per module saying what it gives
// a program, export by export.
#pragma once

#include <ostream>

#include "tools/surfacegen/surface_view.h"

namespace surfacegen {

void writeReference(std::ostream& out, const ModuleSurface& module);

} // namespace surfacegen
