// The generated parts of the kernel-interface page: the call table, each
// call's record with its fields, the status codes and the message numbers,
// all from native/kernel_calls.
#pragma once

#include <map>
#include <string>

#include "tools/kerneldoc/template.h"

namespace kerneldoc {

std::map<std::string, PartWriter> interfaceParts();

} // namespace kerneldoc
