// The generated parts of the loader's page: the lists a loader needs in a
// form a program can read, from the modules' surfaces and the host's
// table of guarded exports.
#pragma once

#include <map>
#include <string>

#include "tools/kerneldoc/template.h"

namespace kerneldoc {

std::map<std::string, PartWriter> loaderParts();

} // namespace kerneldoc
