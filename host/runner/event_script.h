// The input script for the kernel: which messages it queues, and when. One
// rule a line; '#' starts a comment:
//
//   after-frame N [window K] ACTION   when a window (or window K) presents its frame N
//   after-ms N [window K] ACTION      when the program asks for a message N ms or more after it started
//   on-idle [window K] ACTION         when the program first waits with nothing in its queue
//
//   ACTION is `close` (that is, `post WM_CLOSE`) or `post MESSAGE [WPARAM [LPARAM]]`
//
// N counts a window's presented frames from 1, or milliseconds; K is the
// window's number in creation order. Without it, after-frame means the
// window that presented the frame, the others every window the program has
// made. MESSAGE is a number or a name such as WM_PAINT, WM_KEYDOWN or
// wm_close; names and the script's own words may be in any case, numbers
// decimal or 0x hex.
#pragma once

#include <string>
#include <vector>

#include "host/common/protocol.h"

namespace vantu::runner {

struct ScriptRule {
    protocol::InputRule rule;
    int line = 0; // in the script, for the report of a window never made
};

// Appends the script's rules; false with a message naming the line.
bool parseEventScript(const std::string& text, std::vector<ScriptRule>& rules, std::string& error);

// The message's number from its name (in any case) or its number.
bool parseMessage(const std::string& word, uint32_t& out);

} // namespace vantu::runner
