// Compares what a kernel gave for each case with what the kit expects,
// with the documented masking, and prints one line per difference.
#pragma once

#include <filesystem>
#include <ostream>

#include "conformance/tool/kit.h"

namespace conformance {

// The number of differences between the kit's expectations and
// OUT/CASE/ARCH for every case and architecture, each printed as one line
// that names the case, the architecture and what differs.
size_t compareKit(const Kit& kit, const std::filesystem::path& outRoot, std::ostream& out);

} // namespace conformance
