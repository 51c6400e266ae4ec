#include "host/pe/error_text.h"

namespace vantu::pe {

std::string printable(std::string_view s)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

std::string quoted(std::string_view s) { return "\"" + printable(s) + "\""; }

} // namespace vantu::pe
