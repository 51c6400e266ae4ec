// The plain listing of a module's surface, committed beside its surface.inc:
// every export with its ordinals, kind, convention, bytes, result and line,
// then the line table in order. A test compares it with a fresh one, so a
// change to a surface shows as a reviewable diff.
#pragma once

#include <ostream>

#include "tools/surfacegen/surface_view.h"

namespace surfacegen {

void writeListing(std::ostream& out, const ModuleSurface& module);

} // namespace surfacegen
