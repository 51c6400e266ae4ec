// `vantu imports PROGRAM.exe`: what a program imports and what each import
// is on this system (a real export, a logging or silent stub, the
// compatibility module's, or missing), without running anything. The
// program is hostile input: a sealed guest parses it and classes its
// imports (host/guest/import_listing.h); the runner only prints what comes
// back.
#pragma once

#include <ostream>
#include <string>

namespace vantu::runner {

// The whole command: has the program parsed, writes the report to out and
// any reason it cannot start to err; returns the exit status (109 when out
// cannot be written).
int listImports(const std::string& path, std::ostream& out, std::ostream& err, bool strict = false);

} // namespace vantu::runner
