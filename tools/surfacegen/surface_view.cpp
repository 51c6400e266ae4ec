#include "tools/surfacegen/surface_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace surfacegen {

void fail(const std::string& message)
{
    std::fprintf(stderr, "surfacegen: %s\n", message.c_str());
    std::exit(1);
}

void check(const ModuleSurface& module)
{
    for (size_t i = 0; i < module.exportCount; ++i) {
        const ExportRow& row = module.exports[i];
        std::string where = std::string(module.name) + "!" + row.symbol;
        if (i > 0 && std::string(module.exports[i - 1].name64) >= row.name64)
            fail(where + ": rows must be in strictly ascending byte order of their names");
        if ((row.kind == Kind::Logging) != (row.line != nullptr))
            fail(where + ": a logging stub has a line, and nothing else has one");
        if ((row.kind == Kind::Real || row.kind == Kind::Data) != (row.summary != nullptr))
            fail(where + ": a real export or variable says what it does, and nothing else does");
        if (row.bytes % 4 != 0)
            fail(where + ": argument bytes must be a multiple of 4");
        if (row.conv == Conv::Cdecl && row.bytes != 0)
            fail(where + ": a C-convention export removes no bytes");
        if ((row.kind == Kind::Real || row.kind == Kind::Data) != (row.result == Result::Value))
            fail(where + ": only real exports and data have their own result");
    }
}

std::vector<const ExportRow*> exportTableOrder(const ModuleSurface& module, bool is64)
{
    std::vector<const ExportRow*> rows;
    for (size_t i = 0; i < module.exportCount; ++i)
        rows.push_back(&module.exports[i]);
    std::sort(rows.begin(), rows.end(), [&](const ExportRow* a, const ExportRow* b) {
        return std::string(exportName(*a, is64)) < exportName(*b, is64);
    });
    return rows;
}

std::vector<NumberedExport> numberedExports(const ModuleSurface& module)
{
    std::vector<NumberedExport> numbered;
    for (size_t i = 0; i < module.exportCount; ++i) {
        const ExportRow& row = module.exports[i];
        numbered.push_back({&row, exportOrdinal(module, row, false), exportOrdinal(module, row, true)});
    }
    return numbered;
}

std::string quotedLine(const char16_t* text)
{
    std::string out = "\"";
    for (const char16_t* p = text; *p; ++p) {
        char16_t c = *p;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(c));
            out += escaped;
        }
    }
    return out + "\"";
}

} // namespace surfacegen
