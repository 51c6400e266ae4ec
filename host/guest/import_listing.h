// `vantu imports` inside the sealed guest: the program's import table
// parsed here, never in the runner, and each import classed by the
// modules' surfaces as the loader would bind it (host/common/import_binding.h).
#pragma once

#include "host/common/protocol.h"

namespace vantu::guest {

// Serves ListImports: sends Imports, or Error with the parse's kind.
void listImports(const protocol::command::ListImports& c);

} // namespace vantu::guest
