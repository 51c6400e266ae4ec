// How the start-up turns the system's command line into a program's
// arguments: the tail after the program name (WinMain's command line) and
// the argv vector (main's and wmain's) split as frame/command_line.h does,
// and UTF-16 to UTF-8 for the narrow entries. Freestanding and header-only,
// so that the host's tests check the very code the start-up runs.
#pragma once

#include "frame/command_line.h"

namespace vantu::start {

using Size = arguments::Size;
using arguments::ArgumentSizes;
using arguments::commandTail;
using arguments::splitArguments;

// Converts zero-terminated UTF-16 to UTF-8, the terminator included; an
// unpaired surrogate becomes U+FFFD. With out null it only measures.
// Returns the bytes written.
constexpr Size toUtf8(const char16_t* in, char* out)
{
    Size bytes = 0;
    auto put = [&](unsigned value) {
        if (out != nullptr)
            out[bytes] = static_cast<char>(value);
        ++bytes;
    };
    for (;; ++in) {
        unsigned c = *in;
        if (c >= 0xD800 && c <= 0xDBFF && in[1] >= 0xDC00 && in[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            ++in;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | c >> 6);
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | c >> 12);
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | c >> 18);
            put(0x80 | (c >> 12 & 0x3F));
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        }
        if (c == 0)
            return bytes;
    }
}

} // namespace vantu::start
