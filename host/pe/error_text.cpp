#include "host/pe/error_text.h"

namespace vantu::pe {

namespace {
constexpr char hexDigits[] = "0123456789abcdef";
} // namespace

std::string hex(uint64_t v)
{
    char buffer[19];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = hexDigits[v & 15];
        v >>= 4;
    } while (v);
    *--p = 'x';
    *--p = '0';
    return std::string(p, end);
}

std::string printable(std::string_view s)
{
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
