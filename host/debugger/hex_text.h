// The protocol's numbers and bytes as hex text: "1a2b", bytes as two
// digits each. Every parser refuses what is not hex or does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::debugger {

// A hex number of 1 to 16 digits.
std::optional<uint64_t> parseHex(std::string_view text);
std::string hexByte(uint8_t byte);
std::string hexNumber(uint64_t value); // without leading zeros
// Bytes as hex and back; fromHex refuses an odd or non-hex text.
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view text);

} // namespace vantu::debugger
