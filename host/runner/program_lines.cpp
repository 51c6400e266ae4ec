/*
 * Decides whether a debug-log call counts as the program's own, by its maker and, for the
 * compatibility module, by comparing its text with that module's table of logging lines.
 */
#include "host/runner/program_lines.h"

#include "surfaces/surfaces.h"

namespace vantu::runner {

namespace {

// Whether text is one of the compatibility module's logging stubs' lines,
// which are fixed ASCII text without placeholders.
bool isCompatibilityStubLine(const std::string& text)
{
    const surface::ModuleSurface& compat = surface::compatibilitySurface;
    for (size_t i = 0; i < compat.exportCount; ++i) {
        const surface::ExportRow& row = compat.exports[i];
        if (row.kind != surface::Kind::Logging || row.line == nullptr)
            continue;
        size_t length = 0;
        // The terminator is tested first, so the walk never passes the row's end. Both texts must
        // then end together: a mere beginning of a stub's line, or one with more after it, is no
        // match.
        while (row.line[length] != 0 && length < text.size() && row.line[length] == static_cast<char16_t>(text[length]))
            ++length;
        if (row.line[length] == 0 && length == text.size())
            return true;
    }
    return false;
}

} // namespace

bool isProgramLine(const protocol::event::KernelCall& call)
{
    switch (call.maker) {
    case protocol::LogMaker::Program: return true;
    case protocol::LogMaker::Compatibility: return !isCompatibilityStubLine(call.logLine);
    case protocol::LogMaker::System:
    case protocol::LogMaker::None: break;
    }
    return false;
}

} // namespace vantu::runner
