// A module's line table as its code sees it. The build names the module's
// surface in MODULE_SURFACE; the ids follow its rows in file order.
#pragma once

#include "frame/ntdll_imports.h"

#ifndef MODULE_SURFACE
#error "the build defines MODULE_SURFACE as the module's surface.inc"
#endif

namespace line {
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE
#define EXPORT(name, kind, conv, bytes, result, text) LINE_ID_##kind(name)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text) LINE_ID_##kind(sym)
#define LINE(id, text) id,
#define LINE_ID_Logging(sym) sym,
#define LINE_ID_Silent(sym)
#define LINE_ID_Real(sym)
#define LINE_ID_Data(sym)
enum Id : unsigned {
#include MODULE_SURFACE
    count
};
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE
} // namespace line

// The texts as constant data, in line-id order.
extern const char16_t* const lineTexts[line::count + 1];

// The table the module logs from: lineTexts, unless the module's entry
// builds its own copies at run time.
extern const char16_t* const* moduleLines;

// One debug-log call with the line's address and the two values.
inline void logLine(line::Id id, uint64_t value1 = 0, uint64_t value2 = 0)
{
    vantuDebugLog(moduleLines[id], value1, value2);
}
