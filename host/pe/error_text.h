// How the parser and the mapper show values from a file in their messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantu::pe {

// "0x1a2b".
std::string hex(uint64_t v);
// A name from the file with quotes, backslashes and unprintable bytes
// escaped as \xNN.
std::string printable(std::string_view s);
std::string quoted(std::string_view s);

} // namespace vantu::pe
