// The trace's records as JSON: a kernel call with its record decoded field
// by field, both as the raw values and as a person reads them (texts as
// strings, message and show-command names, CW_USEDEFAULT, windows by their
// number), and the names the decoding uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/protocol.h"
#include "host/runner/window_table.h"

namespace vantu::runner {

using TraceRecord = nlohmann::ordered_json;

// "WM_PAINT", "WM_USER+0x1", or the number in hex for one without a name.
std::string messageName(uint32_t message);
// "window 2"; "no window" for handle 0; the value in hex for one the
// kernel never created.
std::string windowByHandle(const WindowTable& windows, uint64_t handle);
// "window 1", or "unknown window 0x..." for an id the kernel never gave.
std::string readableWindowId(const WindowTable& windows, uint64_t id);

// Every field the record's layout shows, by name, as a person reads it;
// bytes holds at least layout.size; texts are the ones the kernel read for
// the record's text fields.
TraceRecord decodeRecordForReading(const RecordLayout& layout, const uint8_t* bytes,
                                   const std::vector<protocol::RecordText>& texts, const WindowTable& windows);

// The kernel call's record: its number, name, argument and result, the
// record's raw fields ("record") and, with windows given, as read
// ("decoded"), and a debug log's line.
TraceRecord kernelCallRecord(const protocol::event::KernelCall& call, const std::string& line,
                             const WindowTable* windows);

} // namespace vantu::runner
