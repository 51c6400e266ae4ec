/*
 * Copies the log-line texts listed in surface.inc into the arena, then logs them by id from those
 * copies.
 */
#include "native/lines.h"

#include <stddef.h>

#include "frame/memory.h"
#include "native/arena.h"
#include "native/debug_log.h"

namespace native {
namespace {

#define EXPORT(name, kind, conv, bytes, result, text)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text)
// The id is dropped, so rows must stand in id order for lineTable[id] to match.
#define LINE(id, text) text,
const char16_t* const lineTexts[line::count] = {
#include "native/surface.inc"
};
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE

// Set once by buildLines; until then nothing logs.
const char16_t** lineTable;

} // namespace

// A later clearArena would zero both table and copies.
void buildLines()
{
    lineTable = static_cast<const char16_t**>(arenaAllocate(line::count * sizeof(const char16_t*)));
    for (unsigned id = 0; id < line::count; ++id) {
        size_t bytes = textBytes(lineTexts[id]);
        void* copy = arenaAllocate(bytes);
        copyBytes(copy, lineTexts[id], bytes);
        lineTable[id] = static_cast<const char16_t*>(copy);
    }
}

// Needs buildLines first: lineTable is null until then.
void logLine(line::Id id, uint64_t value1, uint64_t value2) { debugLog(lineTable[id], value1, value2); }

} // namespace native
