// How the parser and the mapper show values from a file in their messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/common/hex.h"

namespace vantu::pe {

// A name from the file with quotes, backslashes and unprintable bytes
// escaped as \xNN.
std::string printable(std::string_view s);
std::string quoted(std::string_view s);

} // namespace vantu::pe
