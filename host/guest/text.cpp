#include "host/guest/text.h"

#include "sdk/start/command_line.h"

namespace vantu::guest {

// The start-up library's conversion, so that a program's narrow arguments
// and the debug log agree on every text, unpaired surrogates included.
void utf8FromUtf16(const std::u16string& text, std::string& out)
{
    // Up to three bytes for each unit (four for a pair of two), and the
    // terminator toUtf8 writes.
    out.resize(text.size() * 3 + 1);
    out.resize(static_cast<size_t>(start::toUtf8(text.c_str(), out.data())) - 1);
}

std::string utf8FromUtf16(const std::u16string& text)
{
    std::string out;
    utf8FromUtf16(text, out);
    return out;
}

} // namespace vantu::guest
