// Where the loader binds one import, module!name, of a program: the rule
// the loader applies and that `vantu imports` reports.
//
//   1. A function the named module exports wins: the system's own
//      behaviour, stub or not, is what the program gets.
//   2. Otherwise the compatibility module's export of that name, if it is
//      loaded and has one. It holds what the stock C runtime imports but no
//      system module exports (msvcrt!free, kernel32!LoadLibraryA, ...).
//   3. Otherwise the import is missing.
//
// One exception to 1: a variable of the compatibility module wins over a
// *function* export of the same name. The stock runtime reads and writes
// msvcrt's __winitenv, _fmode, _commode and _iob through its import table as
// variables, while msvcrt exports those names as functions; bound there, its
// first write would land on the function's code. Such a name is a variable
// in the C runtime's contract, so the compatibility module's listed variable
// is the only binding that lets the program run. A named module that
// exports the name as a variable itself (msvcrt's _wcmdln) still wins.
#pragma once

namespace vantu {

// The compatibility module's name: compat.32.dll, compat.64.dll. Programs
// cannot import it by name; it is reached only through this rule.
inline constexpr const char* compatibilityModule = "compat";

enum class ImportBinding { Named, Compatibility, Missing };

struct ImportCandidates {
    bool namedExports = false;         // the named module exports the name
    bool namedIsVariable = false;      // ... as a variable
    bool compatibilityExports = false; // the compatibility module is loaded and exports it
    bool compatibilityIsVariable = false;
};

inline ImportBinding chooseBinding(const ImportCandidates& c)
{
    if (c.compatibilityExports && c.compatibilityIsVariable && c.namedExports && !c.namedIsVariable)
        return ImportBinding::Compatibility;
    if (c.namedExports)
        return ImportBinding::Named;
    if (c.compatibilityExports)
        return ImportBinding::Compatibility;
    return ImportBinding::Missing;
}

} // namespace vantu
