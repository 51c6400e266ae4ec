#include "host/runner/import_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "surfaces/surfaces.h"
#include "host/common/import_binding.h"
#include "host/common/module_key.h"
#include "host/pe/parser.h"
#include "host/runner/exit_status.h"
#include "host/runner/layout.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

namespace {

using surface::ExportRow;
using surface::Kind;
using surface::ModuleSurface;

const ExportRow* findByOrdinal(const ModuleSurface& module, uint32_t ordinal, bool is64)
{
    for (size_t i = 0; i < module.exportCount; ++i)
        if (surface::exportOrdinal(module, module.exports[i], is64) == ordinal)
            return &module.exports[i];
    return nullptr;
}

const ExportRow* findRow(const ModuleSurface* module, const pe::ImportedFunction& function, bool is64)
{
    if (!module)
        return nullptr;
    return function.byOrdinal ? findByOrdinal(*module, function.ordinal, is64)
                              : surface::findExport(*module, function.name.c_str(), is64);
}

ImportClass classOf(const ExportRow& row)
{
    switch (row.kind) {
    case Kind::Logging: return ImportClass::LoggingStub;
    case Kind::Silent: return ImportClass::SilentStub;
    case Kind::Real:
    case Kind::Data: return ImportClass::Real;
    }
    return ImportClass::Missing;
}

std::string importLabel(const pe::ImportedFunction& function, const ExportRow* row, bool is64)
{
    if (!function.byOrdinal)
        return function.name;
    std::string label = "#" + std::to_string(function.ordinal);
    return row ? label + " (" + surface::exportName(*row, is64) + ")" : label;
}

} // namespace

const char* importClassName(ImportClass importClass)
{
    switch (importClass) {
    case ImportClass::Real: return "real";
    case ImportClass::LoggingStub: return "logging stub";
    case ImportClass::SilentStub: return "silent stub";
    case ImportClass::Compatibility: return "compatibility";
    case ImportClass::Missing: return "missing";
    }
    return "?";
}

ImportReport classifyImports(const pe::Image& program, bool strict)
{
    ImportReport report;
    std::string unknownModule;
    std::vector<std::string> missing;
    for (const pe::ImportedModule& imported : program.imports) {
        // The compatibility module is not among the system's modules: a
        // program cannot import it by name.
        const ModuleSurface* module = surface::findModuleSurface(moduleKey(imported.name).c_str());
        ImportedModuleRecord record{imported.name, module != nullptr, {}};
        for (const pe::ImportedFunction& function : imported.functions) {
            const ExportRow* row = findRow(module, function, program.is64);
            // Only a system module's imports reach the compatibility module,
            // and only by name, as the loader binds them.
            const ExportRow* stand = !strict && module && !function.byOrdinal
                                         ? findRow(&surface::compatibilitySurface, function, program.is64)
                                         : nullptr;
            ImportCandidates candidates{row != nullptr, row && row->kind == Kind::Data, stand != nullptr,
                                        stand && stand->kind == Kind::Data};
            ImportClass importClass = ImportClass::Missing;
            switch (chooseBinding(candidates)) {
            case ImportBinding::Named: importClass = classOf(*row); break;
            case ImportBinding::Compatibility: importClass = ImportClass::Compatibility; break;
            case ImportBinding::Missing:
                if (module)
                    missing.push_back(moduleKey(imported.name) + ".dll!" +
                                      importLabel(function, nullptr, program.is64));
                break;
            }
            record.functions.push_back({importLabel(function, row, program.is64), importClass});
        }
        // The loader refuses the first such module, whatever it imports.
        if (!module && unknownModule.empty())
            unknownModule = imported.name;
        report.modules.push_back(std::move(record));
    }
    if (!unknownModule.empty()) {
        report.status = missingModule;
        report.problem = "it imports from " + unknownModule + ", which the system does not have";
    } else if (!missing.empty()) {
        report.status = missingImport;
        report.problem = "missing imports (no module exports them): ";
        for (size_t i = 0; i < missing.size(); ++i)
            report.problem += (i ? ", " : "") + missing[i];
    }
    return report;
}

int listImports(const std::string& path, std::ostream& out, std::ostream& err, bool strict)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        err << "vantu: cannot read " << path << ": " << (ec ? ec.message() : "not a regular file") << "\n";
        return unreadableFile;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
        err << "vantu: cannot read " << path << "\n";
        return unreadableFile;
    }
    pe::ParseResult parsed = pe::parse(file);
    if (!parsed.image) {
        err << "vantu: " << path << ": " << parsed.error << "\n";
        return statusForParseError(parsed.kind);
    }
    const pe::Image& program = *parsed.image;
    ImportReport report = classifyImports(program, strict);

    size_t counts[5] = {};
    size_t total = 0;
    out << path << ": " << (program.is64 ? "x86-64" : "i386") << (program.isDll() ? " DLL" : " program") << "\n";
    for (const ImportedModuleRecord& module : report.modules) {
        out << module.name << (module.known ? "" : " (the system has no such module)") << "\n";
        for (const ClassifiedImportRecord& function : module.functions) {
            std::string className = importClassName(function.importClass);
            className.resize(std::max<size_t>(className.size(), 15), ' ');
            out << "    " << className << function.name << "\n";
            ++counts[static_cast<size_t>(function.importClass)];
            ++total;
        }
    }
    auto counted = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    out << counted(total, "import", "imports") << ": " << counts[size_t(ImportClass::Real)] << " real, "
        << counted(counts[size_t(ImportClass::LoggingStub)], "logging stub", "logging stubs") << ", "
        << counted(counts[size_t(ImportClass::SilentStub)], "silent stub", "silent stubs") << ", "
        << counts[size_t(ImportClass::Compatibility)] << " compatibility, " << counts[size_t(ImportClass::Missing)]
        << " missing\n";
    // The stream keeps no reason, so it is the last system call's.
    if (!out.flush()) {
        err << "vantu: cannot write the import list to standard output: " << std::strerror(errno) << "\n";
        return outputFailed;
    }
    if (program.isDll()) {
        err << "vantu: " << path << " cannot start: it is a DLL, not a program\n";
        return notAProgram;
    }
    // A run also needs the rest of the system, and looks for it first.
    std::string missing = missingSystemPart(findSystemTree(), program.is64 ? Arch::x86_64 : Arch::i386, !strict);
    if (!missing.empty()) {
        err << "vantu: " << path << " cannot start: " << missing << "\n";
        return systemIncomplete;
    }
    if (report.status != 0)
        err << "vantu: " << path << " cannot start: " << report.problem << "\n";
    return report.status;
}

} // namespace vantu::runner
