/*
 * Converts numbers and bytes to hex text and back. Both parsers read digits through digitValue,
 * which takes either letter case, and answer bad input with nullopt, not with a partial value; the
 * writers produce lower case.
 */
#include "host/debugger/hex_text.h"

namespace vantu::debugger {

namespace {

constexpr char digits[] = "0123456789abcdef";

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<uint64_t> parseHex(std::string_view text)
{
    // Sixteen digits fill 64 bits exactly, so the shift below cannot push any out.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int d = digitValue(c);
        if (d < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return value;
}

std::string hexByte(uint8_t byte) { return {digits[byte >> 4], digits[byte & 15]}; }

std::string hexNumber(uint64_t value)
{
    std::string out;
    // The body runs once even for zero, which gives "0" and not an empty text.
    do {
        // The lowest digit comes first, so each goes in front: 0x1a2 grows as "2", "a2", "1a2".
        out.insert(out.begin(), digits[value & 15]);
        value >>= 4;
    } while (value);
    return out;
}

std::string toHex(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        out += hexByte(static_cast<uint8_t>(c));
    return out;
}

std::optional<std::string> fromHex(std::string_view text)
{
    // An empty text passes and gives an empty string.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digitValue(text[i]);
        int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

} // namespace vantu::debugger
