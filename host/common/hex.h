// Numbers in messages and reports: addresses, offsets and codes in hex
// ("0x1a2b"), sizes in decimal with their unit ("64 bytes").
#pragma once

#include <cstdint>
#include <string>

namespace vantu {

inline std::string hex(uint64_t v)
{
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[18];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = digits[v & 15];
        v >>= 4;
    } while (v);
    *--p = 'x';
    *--p = '0';
    return std::string(p, end);
}

inline std::string byteCount(uint64_t v) { return std::to_string(v) + (v == 1 ? " byte" : " bytes"); }

} // namespace vantu
