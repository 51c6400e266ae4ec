// Numbers in messages and reports: "0x1a2b".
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

} // namespace vantu
