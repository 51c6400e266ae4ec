#include "host/guest/text.h"

#include "sdk/start/command_line.h"

namespace vantu::guest {

// The start-up library's conversion, so that a program's narrow arguments
// and the debug log agree on every text, unpaired surrogates included.
std::string utf8FromUtf16(const std::u16string& text)
{
    std::string out(start::toUtf8(text.c_str(), nullptr), '\0');
    start::toUtf8(text.c_str(), out.data());
    out.pop_back(); // the terminator
    return out;
}

} // namespace vantu::guest
