// ntdll's line table: the LINE rows of native/surface.inc, copied into the
// native arena at initialisation and logged from there.
#pragma once

#include <stdint.h>

namespace native::line {

#define EXPORT(name, kind, conv, bytes, result, text)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text)
#define LINE(id, text) id,
enum Id : unsigned {
#include "native/surface.inc"
    count
};
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE

} // namespace native::line

namespace native {

// Copies every line, with its NUL, into its own arena block; the table of
// line addresses comes from the arena as well, ahead of the lines.
void buildLines();

// One debug-log call with the line's arena copy and the two values.
void logLine(line::Id id, uint64_t value1 = 0, uint64_t value2 = 0);

} // namespace native
