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

namespace vantu::runner {

using TraceRecord = nlohmann::ordered_json;

// Windows numbered 1, 2, ... in the order the kernel created them, known by
// the kernel's id and by their HWND, so that a trace reads the same on
// both architectures.
class WindowNumbers {
public:
    // A hostile guest may report windows without end: those past this
    // many go unnumbered.
    static constexpr size_t maxWindows = 4096;

    void add(uint64_t id, uint64_t handle);
    std::optional<uint32_t> byId(uint64_t id) const;
    std::optional<uint32_t> byHandle(uint64_t handle) const;
    uint32_t count() const { return static_cast<uint32_t>(windows_.size()); }

private:
    struct Window {
        uint64_t id;
        uint64_t handle;
    };
    std::vector<Window> windows_;
};

// "WM_PAINT", "WM_USER+0x1", or the number in hex for one without a name.
std::string messageName(uint32_t message);
// "window 2"; "no window" for handle 0; the value in hex for one the
// kernel never created.
std::string windowByHandle(const WindowNumbers& windows, uint64_t handle);
// "window 1", or "unknown window 0x..." for an id the kernel never gave.
std::string readableWindowId(const WindowNumbers& windows, uint64_t id);

// Every field the record's layout shows, by name, as a person reads it;
// bytes holds at least layout.size; texts are the ones the kernel read for
// the record's text fields.
TraceRecord decodeRecordForReading(const RecordLayout& layout, const uint8_t* bytes,
                                   const std::vector<protocol::RecordText>& texts, const WindowNumbers& windows);

// The kernel call's record: its number, name, argument and result, the
// record's raw fields ("record") and, with windows given, as read
// ("decoded"), and a debug log's line.
TraceRecord kernelCallRecord(const protocol::event::KernelCall& call, const std::string& line,
                             const WindowNumbers* windows);

} // namespace vantu::runner
