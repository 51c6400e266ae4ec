// Writes a module's export definitions from its surface: the .def file that
// lld-link builds the DLL's export table from (names, ordinals, internal
// symbols), and the .def that llvm-dlltool makes the import library from.
// It refuses a surface whose rows are unsorted, duplicated or inconsistent,
// so the table stays the one source of truth.
//
//   surfacegen dll|implib MODULE 32|64 OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/surfaces.h"

using namespace vantu::surface;

namespace {

[[noreturn]] void fail(const std::string& message)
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
        if (row.bytes % 4 != 0)
            fail(where + ": argument bytes must be a multiple of 4");
        if (row.conv == Conv::Cdecl && row.bytes != 0)
            fail(where + ": a C-convention export removes no bytes");
        if ((row.kind == Kind::Real || row.kind == Kind::Data) != (row.result == Result::Value))
            fail(where + ": only real exports and data have their own result");
    }
}

// The symbol an export resolves to in the module's object files.
std::string internalSymbol(const ExportRow& row, bool is64)
{
    std::string name = row.symbol;
    if (row.kind == Kind::Logging || row.kind == Kind::Silent)
        name = "stub_" + name;
    if (is64)
        return name;
    // lld-link adds the i386 underscore itself, except to names that carry
    // a stdcall decoration already.
    if (row.kind != Kind::Data && row.conv == Conv::Stdcall)
        return "_" + name + "@" + std::to_string(row.bytes);
    return name;
}

// The name a Win32 program links against: decorated as its prototype is.
std::string importName(const ExportRow& row, bool is64)
{
    std::string name = exportName(row, is64);
    if (is64 || row.kind == Kind::Data || row.conv == Conv::Cdecl || name[0] == '@')
        return name;
    return name + "@" + std::to_string(row.bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        fail("usage: surfacegen dll|implib MODULE 32|64 OUTPUT");
    std::string what = argv[1];
    const ModuleSurface* module = findModuleSurface(argv[2]);
    if (!module)
        fail(std::string("unknown module ") + argv[2]);
    std::string bits = argv[3];
    if (bits != "32" && bits != "64")
        fail("architecture must be 32 or 64");
    bool is64 = bits == "64";
    check(*module);

    // Ordinals from 1 in byte order of this build's names.
    std::vector<const ExportRow*> rows;
    for (size_t i = 0; i < module->exportCount; ++i)
        rows.push_back(&module->exports[i]);
    std::sort(rows.begin(), rows.end(), [&](const ExportRow* a, const ExportRow* b) {
        return std::string(exportName(*a, is64)) < exportName(*b, is64);
    });

    std::ofstream out(argv[4]);
    if (what == "dll") {
        out << "LIBRARY \"" << module->name << "." << bits << ".dll\"\nEXPORTS\n";
        int ordinal = 1;
        for (const ExportRow* row : rows) {
            out << "    " << exportName(*row, is64) << "=" << internalSymbol(*row, is64) << " @"
                << ordinal++ << (row->kind == Kind::Data ? " DATA" : "") << "\n";
        }
    } else if (what == "implib") {
        out << "LIBRARY " << module->name << ".dll\nEXPORTS\n";
        for (const ExportRow* row : rows)
            out << "    " << importName(*row, is64) << (row->kind == Kind::Data ? " DATA" : "") << "\n";
    } else {
        fail("first argument must be dll or implib");
    }
    if (!out)
        fail(std::string("cannot write ") + argv[4]);
    return 0;
}
