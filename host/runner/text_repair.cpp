/*
 * Turns arbitrary bytes into valid UTF-8 and, for printing, spells control characters out as
 * visible escapes. The escaping pass first runs the whole text through the UTF-8 repair and then
 * walks the repaired bytes, so it can rely on well-formed sequences when it looks for two-byte
 * controls. The two public printing functions differ only in whether a line feed survives.
 */
#include "host/runner/text_repair.h"

#include <cstdint>

namespace vantu::runner {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 with `bad` set to
// the length of its maximal ill-formed start.
size_t sequenceLength(std::string_view text, size_t at, size_t& bad)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // Stays at least 1, so repairUtf8 moves forward even on a stray continuation byte or a lead
    // such as C0 or FF.
    bad = 1;
    if (length == 0)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return 0;
        uint8_t c = byte(at + i);
        // The second byte's range excludes overlong forms, surrogates and
        // code points above U+10FFFF.
        uint8_t low = 0x80, high = 0xBF;
        if (i == 1) {
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
            else if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        if (c < low || c > high)
            return 0;
        // Counts the bytes accepted so far: E2 82 41 fails at the 41 with bad at 2, so one U+FFFD
        // replaces E2 82 and the 41 is read afresh as a letter.
        bad = i + 1;
    }
    return length;
}

} // namespace

std::string repairUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t bad = 0;
        size_t n = sequenceLength(text, at, bad);
        if (n == 0) {
            out += replacement;
            at += bad;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

namespace {

std::string withoutControls(std::string_view text, bool keepLineBreaks)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string repaired = repairUtf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (size_t i = 0; i < repaired.size(); ++i) {
        auto c = static_cast<unsigned char>(repaired[i]);
        if ((c < 0x20 && c != '\t' && !(c == '\n' && keepLineBreaks)) || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            // A C2 here is a lead byte with its continuation byte behind it, so only the upper end
            // needs a test; C2 A0 and up are copied unchanged.
            out += digits[c & 0xF];
        } else if (c == 0xC2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: two bytes, C2 80 to C2 9F, once repaired.
            auto code = static_cast<unsigned char>(repaired[++i]);
            out += "\\u00";
            out += digits[code >> 4];
            out += digits[code & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

std::string oneLine(std::string_view text) { return withoutControls(text, false); }

std::string printableLines(std::string_view text) { return withoutControls(text, true); }

} // namespace vantu::runner
