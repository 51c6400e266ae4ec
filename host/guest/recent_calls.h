// The last few kernel calls, kept for crash reports: what the program had
// just done when it failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::guest {

inline constexpr size_t recentCallCount = 8;

// text: the debug log's line, for the calls that have one.
void noteKernelCall(uint32_t number, uint64_t result, const std::string& text);
// Oldest first, one line each, named as the kernel interface names the
// call: "CreateWindow -> 0x100000001", "DebugLog \"FillRect called\" -> 0x0".
std::vector<std::string> recentKernelCalls();

} // namespace vantu::guest
