// Text conversions for the debug log.
#pragma once

#include <cstdint>
#include <string>

namespace vantu::guest {

std::string utf8FromUtf16(const std::u16string& text);

} // namespace vantu::guest
