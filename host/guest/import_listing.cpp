/*
 * Answers a ListImports command with a class for each function the program imports. The one
 * program file is gathered, read as far as its headers ask and parsed; classify then looks up each
 * import in the surface tables and lets chooseBinding pick between the named module and the
 * compatibility module. Each failing step sends one error and returns, so a command gets either an
 * error or the Imports event.
 */
#include "host/guest/import_listing.h"

#include "host/common/import_binding.h"
#include "host/common/module_key.h"
#include "host/guest/channel.h"
#include "host/guest/image_file.h"
#include "host/pe/parser.h"
#include "surfaces/surfaces.h"

namespace vantu::guest {

namespace {

using protocol::ImportClass;
using surface::ExportRow;
using surface::Kind;
using surface::ModuleSurface;

// A linear search, because ordinals are computed per row for the given bitness; the first match
// wins.
const ExportRow* findByOrdinal(const ModuleSurface& module, uint32_t ordinal, bool is64)
{
    for (size_t i = 0; i < module.exportCount; ++i)
        if (surface::exportOrdinal(module, module.exports[i], is64) == ordinal)
            return &module.exports[i];
    return nullptr;
}

// A null module, meaning a name that is not a system module, gives no row, so its functions end up
// without candidates.
const ExportRow* findRow(const ModuleSurface* module, const pe::ImportedFunction& function, bool is64)
{
    if (!module)
        return nullptr;
    return function.byOrdinal ? findByOrdinal(*module, function.ordinal, is64)
                              : surface::findExport(*module, function.name.c_str(), is64);
}

// Exported data counts as Real, as there is no stub behind it to report.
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

// An ordinal import shows its number, and the export's name too if a row was found: "#17 (Name)",
// or just "#17".
std::string importLabel(const pe::ImportedFunction& function, const ExportRow* row, bool is64)
{
    if (!function.byOrdinal)
        return function.name;
    std::string label = "#" + std::to_string(function.ordinal);
    return row ? label + " (" + surface::exportName(*row, is64) + ")" : label;
}

protocol::event::Imports classify(const pe::Image& program, bool strict)
{
    protocol::event::Imports report{program.is64, program.isDll(), {}};
    // Modules and functions keep the import table's order, and a module listed twice gives two
    // entries.
    for (const pe::ImportedModule& imported : program.imports) {
        // The compatibility module is not among the system's modules: a
        // program cannot import it by name.
        const ModuleSurface* module = surface::findModuleSurface(moduleKey(imported.name).c_str());
        protocol::ListedModule listed{imported.name, module != nullptr, {}};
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
            // Dereferencing row relies on chooseBinding answering Named only when the first
            // candidate flag, row != nullptr, was set.
            case ImportBinding::Named: importClass = classOf(*row); break;
            case ImportBinding::Compatibility: importClass = ImportClass::Compatibility; break;
            case ImportBinding::Missing: break;
            }
            listed.functions.push_back({importLabel(function, row, program.is64), importClass});
        }
        report.modules.push_back(std::move(listed));
    }
    return report;
}

} // namespace

void listImports(const protocol::command::ListImports& c)
{
    std::vector<int> fds = takeReceivedFiles();
    LoadFileSet files;
    std::string error;
    // The order matters: files[0] is read only once the list is known not to be empty, and error
    // stays empty unless gatherLoadFiles filled it, which selects the message below. No system
    // modules are expected with this command.
    if (c.files.empty() || c.files[0].role != protocol::FileRole::Program ||
        !gatherLoadFiles(c.files, std::move(fds), files, error, false) || !files.program) {
        sendError(protocol::ErrorKind::BadCommand, error.empty() ? "ListImports needs one program file" : error);
        return;
    }
    const ImageFile& source = *files.program;
    std::vector<uint8_t> file;
    // The driver's reason for not opening the file seeds why; when there is one, the descriptor is
    // -1 and the read is skipped, so both cases share the error path below.
    std::string why = source.openError;
    ReadOutcome read = why.empty() ? readImageFile(source.fd, file, why) : ReadOutcome::Failed;
    if (read != ReadOutcome::Read) {
        // Too large is reported as Malformed, since it is the headers that ask for too much, while
        // the file itself could be read.
        sendError(read == ReadOutcome::TooLarge ? protocol::ErrorKind::Malformed : protocol::ErrorKind::Unreadable,
                  read == ReadOutcome::TooLarge ? source.path + ": " + why : "cannot read " + source.path + ": " + why);
        return;
    }
    // file may hold only the start of the program, as far as readImageFile found the headers to
    // need.
    pe::ParseResult parsed = pe::parse(file);
    if (!parsed.image) {
        sendError(loadErrorKind(parsed.kind), source.path + ": " + parsed.error);
        return;
    }
    sendEvent(classify(*parsed.image, c.strict));
}

} // namespace vantu::guest
