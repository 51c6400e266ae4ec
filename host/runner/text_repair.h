// Text from the guest made safe to print: it is hostile, so it may be
// anything but valid UTF-8 on one line, and it may hold terminal control
// sequences (a title or clipboard request, a carriage return that
// overwrites the line with a forged one, a colour that hides what follows).
#pragma once

#include <string>
#include <string_view>

namespace vantu::runner {

// Valid UTF-8: each ill-formed sequence becomes U+FFFD (one per maximal
// ill-formed part, as Unicode recommends).
std::string repairUtf8(std::string_view text);
// Valid UTF-8 on one line with every control character shown escaped, so
// that no text of the guest's acts on a terminal or forges a line of the
// runner's own: C0 controls but tab, and DEL, as \x1b, \x0a, \x7f; C1
// controls (U+0080 to U+009F) as \u009b. Everything else stays as it is.
std::string oneLine(std::string_view text);
// The same, keeping line breaks (a crash report lists the calls that led there).
std::string printableLines(std::string_view text);

} // namespace vantu::runner
