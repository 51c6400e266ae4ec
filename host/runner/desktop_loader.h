// Opens the live desktop of --window from the desktop module beside the
// runner (host/runner/desktop_module.cpp).
#pragma once

#include <memory>
#include <string>

#include "host/runner/live_input.h"

namespace vantu::runner {

// The desktop, or null with the reason.
std::unique_ptr<LiveInput> openDesktop(const std::string& binDir, std::string& error);

} // namespace vantu::runner
