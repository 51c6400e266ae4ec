// Writes the documents and the header a host kernel's developers work
// from, generated from the kernel-call table, the record layouts and the
// modules' surfaces, so that none of them restates a fact by hand.
//
//   kerneldoc interface TEMPLATE OUTPUT   docs/kernel-interface.md
//   kerneldoc loader TEMPLATE OUTPUT      docs/loader.md
//   kerneldoc c-header OUTPUT             include/vantu/kernel_calls.h
//
// OUTPUT "-" is standard output.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/kerneldoc/c_header.h"
#include "tools/kerneldoc/interface_parts.h"
#include "tools/kerneldoc/loader_parts.h"
#include "tools/kerneldoc/template.h"

using namespace kerneldoc;

namespace {

// Writes everything at once, so a failed generation leaves no half file.
void writeTo(const std::string& path, const std::string& text)
{
    if (path == "-") {
        std::cout << text;
        std::cout.flush();
        if (!std::cout)
            fail("cannot write standard output");
        return;
    }
    std::ofstream out(path);
    out << text;
    out.close();
    if (!out)
        fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    std::ostringstream text;
    if ((what == "interface" || what == "loader") && argc == 4) {
        fillTemplate(argv[2], what == "interface" ? interfaceParts() : loaderParts(), text);
        writeTo(argv[3], text.str());
    } else if (what == "c-header" && argc == 3) {
        writeCHeader(text);
        writeTo(argv[2], text.str());
    } else {
        std::cerr << "usage: kerneldoc interface|loader TEMPLATE OUTPUT, or kerneldoc c-header OUTPUT\n";
        return 2;
    }
    return 0;
}
