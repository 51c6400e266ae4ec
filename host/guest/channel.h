// The guest's side of the channel to its driver.
#pragma once

#include <string>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"

namespace vantu::guest {

void openChannel(int commandFd, int eventFd);
// The driver's next command, whole; the process ends quietly once the
// driver has closed the channel.
protocol::Message nextCommand();
void sendEncoded(uint32_t kind, wire::Encoded payload);
template <class M> void sendEvent(const M& event) { sendEncoded(protocol::Kind<M>::number, wire::encode(event)); }
// The answers to a command.
void sendError(protocol::ErrorKind kind, const std::string& message);
void sendValue(uint64_t value);
// Reports how the process ended and ends it.
[[noreturn]] void endWithExit(uint32_t exitCode);
void sendNote(const std::string& line);
[[noreturn]] void endWithFault(protocol::FaultKind kind, const std::string& message);

} // namespace vantu::guest
