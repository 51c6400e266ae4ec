#include "tools/kerneldoc/loader_parts.h"

#include "surfaces/surfaces.h"
#include "host/common/exit_guards.h"

namespace kerneldoc {

namespace {

using namespace vantu::surface;

// {"module": {"i386": [...], "x86_64": [...]}, ...} for every module with a
// variable, the compatibility module last.
void writeVariables(std::ostream& out)
{
    std::vector<const ModuleSurface*> modules;
    for (const ModuleSurface& m : moduleSurfaces)
        modules.push_back(&m);
    modules.push_back(&compatibilitySurface);
    out << "```json\n{\n";
    bool firstModule = true;
    for (const ModuleSurface* m : modules) {
        std::vector<const ExportRow*> data;
        for (size_t i = 0; i < m->exportCount; ++i)
            if (m->exports[i].kind == Kind::Data)
                data.push_back(&m->exports[i]);
        if (data.empty())
            continue;
        out << (firstModule ? "" : ",\n") << "  \"" << m->name << "\": {";
        firstModule = false;
        for (bool is64 : {false, true}) {
            out << (is64 ? ", " : "") << "\"" << (is64 ? "x86_64" : "i386") << "\": [";
            for (size_t i = 0; i < data.size(); ++i)
                out << (i ? ", " : "") << "\"" << exportName(*data[i], is64) << "\"";
            out << "]";
        }
        out << "}";
    }
    out << "\n}\n```\n";
}

void writeExitGuards(std::ostream& out)
{
    out << "```json\n[\n";
    bool first = true;
#define VANTU_GUARD_ROW(name, codeIsArgument, fixedCode)                                                \
    out << (first ? "" : ",\n") << "  {\"module\": \"msvcrt\", \"export\": \"" #name "\", \"exitCode\": " \
        << (codeIsArgument ? std::string("\"its first argument\"") : std::to_string(fixedCode)) << "}";    \
    first = false;
    VANTU_EXIT_GUARDED_EXPORTS(VANTU_GUARD_ROW)
#undef VANTU_GUARD_ROW
    out << "\n]\n```\n";
}

} // namespace

std::map<std::string, PartWriter> loaderParts()
{
    return {{"variable-exports", writeVariables}, {"exit-guards", writeExitGuards}};
}

} // namespace kerneldoc
