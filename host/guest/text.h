// Text conversions for the debug log.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

std::string utf8FromUtf16(const std::u16string& text);
// The same into `out`, whose room is reused.
void utf8FromUtf16(const std::u16string& text, std::string& out);

} // namespace vantu::guest
