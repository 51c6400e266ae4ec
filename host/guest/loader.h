// Maps a program and the eight modules of this process's architecture,
// applies base relocations, binds imports by module and function name
// (module names case-insensitively) and keeps what the kernel needs to know
// about each image (symbols.h names addresses in them for fault reports).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/common/protocol.h"
#include "host/guest/image_file.h"
#include "host/pe/dwarf_lines.h"
#include "host/pe/function_symbols.h"
#include "host/pe/parser.h"
#include "native/kernel_calls/modules.h"

namespace vantu::guest {

struct LoadedImage {
    std::string name;     // "kernel32", or the program's file name without extension
    std::string fileName; // "kernel32.32.dll", "sample.exe"
    bool isModule = false;
    bool isCompatibility = false; // the compatibility module: bound to only through importBinding.h's rule
    uint64_t base = 0;
    uint32_t size = 0;
    uint64_t entry = 0; // 0: none
    pe::Image pe;
    // Every function's name, from the linker's map beside the image or the
    // image's own COFF symbol table; empty when it has neither. The map is
    // read while loading (the guest reads no file once it runs) but named
    // only when a report first asks: most runs never do.
    const std::vector<pe::FunctionSymbol>& functions() const;
    std::string linkerMap;                          // the map's text; empty without one
    std::vector<pe::FunctionSymbol> tableFunctions; // from the COFF symbol table
    // Source lines from the image's DWARF line tables; empty without them.
    pe::LineTableRecord lines;

private:
    mutable std::optional<std::vector<pe::FunctionSymbol>> mapFunctions_;
};

struct LoadError {
    protocol::ErrorKind kind = protocol::ErrorKind::None;
    std::string message;
};

class Loader {
public:
    // Loads the modules and, when there is one, the program from the
    // files the driver handed over; false with error set when anything is
    // wrong.
    // With compatibility, imports the named modules lack may bind to the
    // compatibility module, which is loaded when the program needs it (or,
    // without a program, always). With trapMissingImports, an import that
    // is still unbound is bound to a trap that ends the process when
    // called, naming the import. With traceCalls, the program's function
    // imports (without a program: every function export of the modules)
    // go through call thunks (call_trace.h).
    bool load(LoadFileSet& files, bool trapMissingImports, bool compatibility, bool traceCalls, LoadError& error);
    // The trapped import whose trap is at address, if any.
    std::optional<std::string> trappedImportAt(uint64_t address) const;

    const std::vector<LoadedImage>& images() const { return images_; }
    // The imports bound through call thunks, by their number in the reports.
    const std::vector<protocol::TracedImport>& tracedImports() const { return traced_; }
    const LoadedImage* image(const std::string& name) const;
    const LoadedImage* program() const;
    const LoadedImage* containing(uint64_t address) const;

private:
    bool mapOne(const ImageFile& source, const std::string& name, bool isModule, LoadError& error);
    bool bindImports(LoadedImage& image, LoadError& error);
    bool needsCompatibility(const LoadedImage& program, const pe::Image& compatibility) const;
    bool protect(const LoadedImage& image, LoadError& error);
    // The trap for a missing import in `address` (0 when the trap page is
    // full); false with error set when the trap page cannot be mapped.
    bool trapFor(const std::string& label, uint64_t& address, LoadError& error);
    // Binds what traceImport gathered through call thunks.
    bool bindTraced(LoadError& error);
    void traceImport(const LoadedImage& exporter, const std::string& name, uint64_t target, uint64_t slot);
    struct PendingTrace {
        uint64_t target;
        uint64_t slot; // the import's address slot; 0: none (no program)
        unsigned argumentCount;
    };
    bool traceCalls_ = false;
    std::vector<PendingTrace> pendingTraces_;
    std::vector<protocol::TracedImport> traced_;
    std::vector<LoadedImage> images_;
    bool trapMissing_ = false;
    std::vector<std::string> trapped_;
    uint64_t traps_ = 0; // one page of int3 instructions, 16 bytes per trapped import
};

Loader& loader();

} // namespace vantu::guest
