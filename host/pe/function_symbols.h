// Names of an image's functions, for crash reports, from the two places a
// build leaves them: the linker's map (lld-link's or MSVC link's /map) and
// the COFF symbol table that mingw-w64's linker keeps in the image unless it
// is stripped.
//
// Both are hostile input, read with the same distrust as the image: lines,
// names and counts are bounded, every offset is checked against the file,
// and an entry that does not parse or does not lie in an executable section
// of the image is dropped, never trusted. Names are kept as the image spells
// them and made readable only when a report names a place: a C++ name can
// demangle to far more than it is (each nesting level of a template can
// double it), so the readable form is bounded too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/image.h"
#include "host/pe/limits.h"

namespace vantu::pe {

struct FunctionSymbol {
    uint32_t rva = 0;
    std::string decorated; // as the map or symbol table spells it: "_FillRect@12", "?draw@Widget@@QAEXXZ"
};

// What one image's symbols may hold: past either cap the rest are dropped
// (an address past them is named by an earlier function or an export).
inline constexpr size_t maxFunctionSymbols = 1u << 18;
inline constexpr size_t maxFunctionSymbolBytes = 16u << 20; // their names together
// The demangler reads names up to this long (it works on the stack, twice
// over per byte of the name) ...
inline constexpr size_t maxDemangledInput = 2048;
// ... and gives at most this much; a name past either is shown as it is.
inline constexpr size_t maxReadableName = maxNameLength;

// Both return the symbols sorted by RVA, one per RVA.
std::vector<FunctionSymbol> linkerMapFunctions(std::string_view mapText, const Image& image);
std::vector<FunctionSymbol> coffSymbolFunctions(std::span<const uint8_t> file, const Image& image);

// A decorated name as a person reads it: C names lose the i386 prefix and
// stdcall / fastcall suffix ("_FillRect@12" -> "FillRect"), MSVC C++ names
// keep their qualified name without the signature
// ("?draw@Widget@@QAEXXZ" -> "Widget::draw"; anonymous namespaces are left
// out), Itanium names (mingw-w64's g++) are demangled. A name it cannot
// read, or whose readable form would be longer than maxReadableName, stays
// as it is.
std::string undecorate(std::string_view name, bool is64);

// The function that holds rva: the nearest symbol at or below it in the
// same section, or null.
const FunctionSymbol* functionAt(const std::vector<FunctionSymbol>& sorted, const Image& image, uint32_t rva);

} // namespace vantu::pe
