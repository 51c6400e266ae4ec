// `vantu imports PROGRAM.exe`: what a program imports and what each import
// is on this system (a real export, a logging or silent stub, the
// compatibility module's, or missing), found from the program's import
// table and the modules' surfaces without running anything.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/pe/image.h"

namespace vantu::runner {

enum class ImportClass { Real, LoggingStub, SilentStub, Compatibility, Missing };

const char* importClassName(ImportClass importClass);

struct ClassifiedImportRecord {
    std::string name; // the imported name, or "#ordinal" (with the name it stands for, when known)
    ImportClass importClass;
};

struct ImportedModuleRecord {
    std::string name; // as the program spells it
    bool known;       // one of the system's modules
    std::vector<ClassifiedImportRecord> functions;
};

struct ImportReport {
    std::vector<ImportedModuleRecord> modules;
    int status = 0;      // 0 when the program can start, else the runner's status for why not
    std::string problem; // why it cannot start, in the loader's words
};

// With strict, as `vantu run --strict` binds: the system's modules alone,
// no compatibility module.
ImportReport classifyImports(const pe::Image& program, bool strict = false);

// The whole command: reads and parses the program, writes the report to
// out and any reason it cannot start to err; returns the exit status.
int listImports(const std::string& path, std::ostream& out, std::ostream& err, bool strict = false);

} // namespace vantu::runner
