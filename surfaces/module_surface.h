// Host-side view of one module's surface: its export rows and line rows as
// constant tables, for the export-table generator and the tests. Include it
// with SURFACE_NAMESPACE and SURFACE_FILE defined:
//
//   #define SURFACE_NAMESPACE kernel32
//   #define SURFACE_FILE "kernel32/surface.inc"
//   #include "surfaces/module_surface.h"
#include "frame/surface_types.h"

namespace vantu::surface::SURFACE_NAMESPACE {

inline constexpr const char* sourceFile = SURFACE_FILE;

inline constexpr ExportRow exportRows[] = {
#define SURFACE_EXPORTS
#include "surfaces/surface_rows.h"
#include SURFACE_FILE
    {nullptr, nullptr, nullptr, Kind::Data, Conv::Cdecl, 0, Result::Zero, nullptr, nullptr},
};

inline constexpr LineRow lineRows[] = {
#define SURFACE_LINES
#include "surfaces/surface_rows.h"
#include SURFACE_FILE
    {nullptr, nullptr},
};

} // namespace vantu::surface::SURFACE_NAMESPACE

#undef EXPORT
#undef EXPORT_ARCH
#undef LINE
#undef SURFACE_NAMESPACE
#undef SURFACE_FILE
