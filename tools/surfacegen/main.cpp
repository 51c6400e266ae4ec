// Writes what the build and the documentation make from the modules'
// surfaces. It refuses a surface whose rows are unsorted, duplicated or
// inconsistent, so the table stays the one source of truth.
//
//   surfacegen dll|implib MODULE 32|64 OUTPUT   export / import-library .def
//   surfacegen listing MODULE OUTPUT            the plain listing (surface.listing)
//   surfacegen reference MODULE OUTPUT          the exports reference page (Markdown)
//   surfacegen everything 32|64 OUTPUT.c        a program importing every export
//
// OUTPUT "-" is standard output.
#include <fstream>
#include <iostream>
#include <string>

#include "tools/surfacegen/definitions.h"
#include "tools/surfacegen/listing.h"
#include "tools/surfacegen/reference.h"
#include "tools/surfacegen/surface_view.h"

using namespace surfacegen;

namespace {

const char usage[] = "usage: surfacegen dll|implib MODULE 32|64 OUTPUT, surfacegen listing|reference MODULE OUTPUT,"
                     " or surfacegen everything 32|64 OUTPUT.c";

bool archIs64(const std::string& bits)
{
    if (bits != "32" && bits != "64")
        fail("architecture must be 32 or 64");
    return bits == "64";
}

const ModuleSurface& checkedModule(const std::string& name)
{
    const ModuleSurface* module = name == compatibilitySurface.name ? &compatibilitySurface
                                                                    : findModuleSurface(name.c_str());
    if (!module)
        fail("unknown module " + name);
    check(*module);
    return *module;
}

// Runs write on the named output and fails if it could not be written.
template <typename Write> void writeTo(const std::string& path, Write write)
{
    if (path == "-") {
        write(std::cout);
        std::cout.flush();
        if (!std::cout)
            fail("cannot write standard output");
        return;
    }
    std::ofstream out(path);
    write(out);
    out.close();
    if (!out)
        fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "everything" && argc == 4) {
        bool is64 = archIs64(argv[2]);
        writeTo(argv[3], [&](std::ostream& out) { writeEverythingProgram(out, is64); });
    } else if ((what == "dll" || what == "implib") && argc == 5) {
        const ModuleSurface& module = checkedModule(argv[2]);
        bool is64 = archIs64(argv[3]);
        writeTo(argv[4], [&](std::ostream& out) {
            if (what == "dll")
                writeDllDefinition(out, module, is64);
            else
                writeImportDefinition(out, module, is64);
        });
    } else if ((what == "listing" || what == "reference") && argc == 4) {
        const ModuleSurface& module = checkedModule(argv[2]);
        writeTo(argv[3], [&](std::ostream& out) {
            if (what == "listing")
                writeListing(out, module);
            else
                writeReference(out, module);
        });
    } else {
        fail(usage);
    }
    return 0;
}
