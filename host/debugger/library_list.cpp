/*
 * Sorts the images of a Loaded event into modules and the program, and writes the modules as XML
 * for gdb. Both public functions decide by isModuleName, so an image that programImage can return
 * does not appear in the list.
 */
#include "host/debugger/library_list.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "host/common/hex.h"
#include "native/kernel_calls/modules.h"

namespace vantu::debugger {

namespace {

bool isModuleName(std::string_view name)
{
    if (name == "compat")
        return true;
    for (const char* module : systemModules)
        if (name == module)
            return true;
    return false;
}

// The names come from the guest: whatever they hold stays text in the
// document.
std::string escapeXml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are dropped, since XML 1.0 forbids most of them even when
            // escaped. The cast keeps bytes from 0x80 up, which are negative where char is signed.
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
    return out;
}

} // namespace

// The first match in the event's order, or nullptr. The pointer leads into loaded and lives no
// longer than its images.
const protocol::ImageReport* programImage(const protocol::event::Loaded& loaded)
{
    for (const protocol::ImageReport& image : loaded.images)
        if (!isModuleName(image.name))
            return &image;
    return nullptr;
}

std::string libraryList(const protocol::event::Loaded& loaded, const std::string& modulesDir)
{
    char resolved[PATH_MAX];
    // An absolute path does not depend on gdb's working directory; if realpath fails, the folder
    // is used as given.
    std::string folder = realpath(modulesDir.c_str(), resolved) ? resolved : modulesDir;
    std::string xml = "<library-list>\n";
    for (const protocol::ImageReport& image : loaded.images) {
        // A slash in the file name could lead out of the modules folder.
        if (!isModuleName(image.name) || image.fileName.find('/') != std::string::npos)
            continue;
        // Used if no section is called .text: a base of 0x10000000 gives 0x10001000.
        uint64_t text = image.base + 0x1000;
        for (const protocol::SectionReport& s : image.sections)
            if (s.name == ".text") {
                text = s.address;
                break;
            }
        xml += "<library name=\"" + escapeXml(folder + "/" + image.fileName) + "\"><segment address=\"" + hex(text) +
               "\"/></library>\n";
    }
    return xml + "</library-list>\n";
}

} // namespace vantu::debugger
