// The guest's side of the channel to its driver.
#pragma once

#include <string>

#include "host/common/protocol.h"

namespace vantu::guest {

void openChannel(int commandFd, int eventFd);
int commandFd();
void sendEvent(protocol::Event type, const protocol::Writer& payload = {});
// The answers to a command.
void sendError(protocol::ErrorKind kind, const std::string& message);
void sendValue(uint64_t value);
// Reports how the process ended and ends it.
[[noreturn]] void endWithExit(uint32_t exitCode);
void sendNote(const std::string& line);
[[noreturn]] void endWithFault(protocol::FaultKind kind, const std::string& message);

} // namespace vantu::guest
