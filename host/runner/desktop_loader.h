// Opens the live desktop of --window from the desktop module beside the
// runner (host/runner/desktop_module.cpp). The module brings SDL2, which
// only a dynamically linked runner can load (a statically linked one would
// load a second C library beside its own): vantu itself is linked
// statically, so that it starts about as fast as /bin/true, and hands a
// --window run to its dynamically linked twin beside it, vantu-windowed,
// which runs it the same way and loads the module.
#pragma once

#include <memory>
#include <string>

#include "host/runner/live_input.h"

namespace vantu::runner {

inline constexpr const char* windowedRunnerName = "vantu-windowed";

// Whether this runner loads the desktop module itself.
bool loadsDesktop();
// Replaces this process by the windowed twin in binDir, given the same
// arguments; returns only when it cannot, with why.
std::string handOverToWindowedRunner(const std::string& binDir, char** argv);
// The desktop, or null with the reason.
std::unique_ptr<LiveInput> openDesktop(const std::string& binDir, std::string& error);

} // namespace vantu::runner
