// Every module's surface, for the host, its tools and the tests; never for
// the modules, which read their own surface.inc through frame/.
#pragma once

#include <stddef.h>
#include <string.h>

#include "frame/surface_types.h"
#include "native/kernel_calls/modules.h"

#define SURFACE_NAMESPACE ntdll
#define SURFACE_FILE "native/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE kernel32
#define SURFACE_FILE "kernel32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE msvcrt
#define SURFACE_FILE "msvcrt/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE user32
#define SURFACE_FILE "user32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE advapi32
#define SURFACE_FILE "minor/advapi32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE comctl32
#define SURFACE_FILE "minor/comctl32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE gdi32
#define SURFACE_FILE "minor/gdi32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE shell32
#define SURFACE_FILE "minor/shell32/surface.inc"
#include "surfaces/module_surface.h"
#define SURFACE_NAMESPACE compat
#define SURFACE_FILE "compat/surface.inc"
#include "surfaces/module_surface.h"

namespace vantu::surface {

struct ModuleSurface {
    const char* name;       // "kernel32": images are kernel32.32.dll / kernel32.64.dll
    const char* sourceFile; // its definition, relative to the source tree
    const ExportRow* exports;
    size_t exportCount;
    const LineRow* lines;
    size_t lineCount;
};

#define VANTU_MODULE_SURFACE(ns)                                                                           \
    ModuleSurface                                                                                          \
    {                                                                                                      \
#ns, ns::sourceFile, ns::exportRows, sizeof(ns::exportRows) / sizeof(ExportRow) - 1, ns::lineRows, \
            sizeof(ns::lineRows) / sizeof(LineRow) - 1                                                     \
    }

// In the order of systemModules (checked below): ntdll, then kernel32 first of the entries.
inline constexpr ModuleSurface moduleSurfaces[] = {
    VANTU_MODULE_SURFACE(ntdll),  VANTU_MODULE_SURFACE(kernel32), VANTU_MODULE_SURFACE(msvcrt),
    VANTU_MODULE_SURFACE(user32), VANTU_MODULE_SURFACE(advapi32), VANTU_MODULE_SURFACE(comctl32),
    VANTU_MODULE_SURFACE(gdi32),  VANTU_MODULE_SURFACE(shell32),
};
// Not one of the system's modules: the loader binds to it only what a
// program's named module does not export (host/common/import_binding.h),
// and no program imports it by name.
inline constexpr ModuleSurface compatibilitySurface = VANTU_MODULE_SURFACE(compat);
#undef VANTU_MODULE_SURFACE

constexpr bool sameName(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool inSystemOrder()
{
    constexpr size_t count = sizeof(moduleSurfaces) / sizeof(moduleSurfaces[0]);
    if (count != sizeof(systemModules) / sizeof(systemModules[0]))
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!sameName(moduleSurfaces[i].name, systemModules[i]))
            return false;
    return true;
}
static_assert(inSystemOrder(), "moduleSurfaces must list the modules as systemModules does");

inline const ModuleSurface* findModuleSurface(const char* name)
{
    for (const ModuleSurface& module : moduleSurfaces)
        if (sameName(module.name, name))
            return &module;
    return nullptr;
}

inline const char* exportName(const ExportRow& row, bool is64) { return is64 ? row.name64 : row.name32; }

// An export's ordinal in one build: from 1 in byte order of that build's
// names, as the export table numbers them.
inline uint32_t exportOrdinal(const ModuleSurface& module, const ExportRow& row, bool is64)
{
    uint32_t ordinal = 1;
    for (size_t i = 0; i < module.exportCount; ++i)
        ordinal += strcmp(exportName(module.exports[i], is64), exportName(row, is64)) < 0;
    return ordinal;
}

// The row of the export a program imports under name from one build.
inline const ExportRow* findExport(const ModuleSurface& module, const char* name, bool is64)
{
    for (size_t i = 0; i < module.exportCount; ++i)
        if (sameName(exportName(module.exports[i], is64), name))
            return &module.exports[i];
    return nullptr;
}

// The text of a module's line by its id (a LINE row's id, or a logging
// stub's export symbol), or nullptr.
inline const char16_t* lineText(const ModuleSurface& module, const char* id)
{
    for (size_t i = 0; i < module.lineCount; ++i)
        if (sameName(module.lines[i].id, id))
            return module.lines[i].text;
    return nullptr;
}

} // namespace vantu::surface
