// What a comparison leaves out of a trace and a debug log: what differs
// from kernel to kernel and run to run without being part of the system's
// behaviour (docs/trace-format.md, "Comparing traces").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace conformance {

// The record with its times, raw record bytes, argument addresses, the
// runner's end line, a new window's id, handle and position taken out, and
// every address in its decoded fields replaced by "<hex>". Masking a masked record changes
// nothing.
nlohmann::ordered_json maskedRecord(nlohmann::ordered_json record);

// The line with the process id the kernel chose ("PID 1") as "PID <pid>".
std::string maskedLogLine(const std::string& line);

} // namespace conformance
