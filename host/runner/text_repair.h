// Text from the guest made safe to print: it is hostile, so it may be
// anything but valid UTF-8 on one line.
#pragma once

#include <string>
#include <string_view>

namespace vantu::runner {

// Valid UTF-8: each ill-formed sequence becomes U+FFFD (one per maximal
// ill-formed part, as Unicode recommends).
std::string repairUtf8(std::string_view text);
// Valid UTF-8 on one line: control characters also become U+FFFD, so a
// report cannot forge lines of the runner's own.
std::string oneLine(std::string_view text);
// The same, keeping line breaks (a crash report lists the calls that led there).
std::string printableLines(std::string_view text);

} // namespace vantu::runner
