// Which guest a program needs, from its PE header alone.
#pragma once

#include <string>

#include "host/common/guest_process.h"
#include "host/runner/status_mapping.h"

namespace vantu::runner {

// The program's architecture, or the end of the run when the file cannot
// be read or is no PE image of a supported processor. Only the file's
// first 64 KiB are read (pread, no mapping), however large it is.
std::optional<RunEnd> chooseArch(const std::string& path, Arch& arch);

} // namespace vantu::runner
