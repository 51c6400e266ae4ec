// The input script for the kernel: which messages it queues when a window
// presents a frame. One rule a line; '#' starts a comment:
//
//   after-frame N [window K] close
//   after-frame N [window K] post MESSAGE [WPARAM [LPARAM]]
//
// N counts a window's presented frames from 1; K is the window's number in
// creation order (without it: any window). MESSAGE is a number or a name
// such as WM_PAINT, WM_KEYDOWN or WM_CLOSE; numbers may be decimal or 0x hex.
// `close` is `post WM_CLOSE`.
#pragma once

#include <string>
#include <vector>

#include "host/common/protocol.h"

namespace vantu::runner {

// Appends the script's rules; false with a message naming the line.
bool parseEventScript(const std::string& text, std::vector<protocol::FrameRule>& rules, std::string& error);

} // namespace vantu::runner
