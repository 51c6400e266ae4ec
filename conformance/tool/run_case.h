// Runs one case on one architecture with vantu's own stand-in kernel and
// writes what it gave in the kit's form (kit.h).
#pragma once

#include <filesystem>
#include <string>

#include "conformance/tool/kit.h"

namespace conformance {

// False with error set when the run could not be made or its results not
// written; a run that ends with any status is a result, not an error.
bool runCase(const std::filesystem::path& vantu, const Kit& kit, const Case& c, const std::string& arch,
             const std::filesystem::path& outDir, std::string& error);

} // namespace conformance
