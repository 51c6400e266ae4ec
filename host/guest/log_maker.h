// Who made a debug-log line: the stand-in kernel names, for each line, the
// image whose code called into ntdll for it (vantuDebugLog, or the gate
// itself), so that a program's own lines can be told from the system's.
#pragma once

#include <string>
#include <ucontext.h>

#include "host/common/protocol.h"

namespace vantu::guest {

struct LogMakerName {
    protocol::LogMaker maker = protocol::LogMaker::None;
    std::string module; // "user32.dll", "hello.exe"
};

// From the registers at the gate: the first caller outside ntdll on the
// way there, or ntdll itself when there is none (its own start-up).
LogMakerName logMakerAt(const ucontext_t* uc);

} // namespace vantu::guest
