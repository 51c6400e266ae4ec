// What a run with live windows needs of the desktop: it sees the program's
// windows and frames as they come, and turns the user's keyboard, mouse and
// close button into messages for the program while it waits.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/runner/window_table.h"

namespace vantu::runner {

class LiveInput {
public:
    virtual ~LiveInput() = default;
    // A window of the session's table was made, shown, hidden or
    // destroyed: the desktop shows it as it now is.
    virtual void window(const WindowRecord& window) = 0;
    // A frame the session checked against its window.
    virtual void frame(const WindowRecord& window, std::span<const uint8_t> pixels) = 0;
    // Takes in what the desktop has to say, without waiting (now and then
    // while the program runs, so that its windows stay alive).
    virtual void pump() = 0;
    // The user's input since the last call, waiting for some until `until`
    // (nullopt: as long as it takes). Empty with `noWindows` when no window
    // is left open that could give any.
    virtual std::vector<protocol::InputMessage> wait(protocol::Deadline until, bool& noWindows) = 0;
    // Called, from inside any of the calls above, when the desktop's display
    // is gone; it does not return (the desktop cannot go on). Empty: the
    // desktop ends the process itself.
    virtual void onDisplayLost(std::function<void(const std::string& why)> handler) = 0;
};

} // namespace vantu::runner
