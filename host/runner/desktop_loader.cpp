/*
 * Loads the desktop module with dlopen, looks up its one C-named entry point and wraps the raw
 * pointer that gives in a unique_ptr, so the caller owns the desktop.
 */
#include "host/runner/desktop_loader.h"

#include <dlfcn.h>

namespace vantu::runner {

bool loadsDesktop() { return true; }

std::string handOverToWindowedRunner(const std::string&, char**) { return "this runner opens windows itself"; }

std::unique_ptr<LiveInput> openDesktop(const std::string& binDir, std::string& error)
{
    std::string path = binDir + "/vantu-desktop.so";
    // Kept loaded for the rest of the run: the desktop's code is in it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror forgets its message once read, so it is called a single time and kept; it may be
        // null.
        const char* why = dlerror();
        error = "cannot load " + path + (why ? std::string(": ") + why : std::string());
        return nullptr;
    }
    using Open = LiveInput* (*)(std::string*);
    auto open = reinterpret_cast<Open>(dlsym(module, "vantuOpenDesktop"));
    if (!open) {
        error = path + " has no desktop";
        return nullptr;
    }
    // A null result passes through, with the reason the entry point put in error.
    return std::unique_ptr<LiveInput>(open(&error));
}

} // namespace vantu::runner
