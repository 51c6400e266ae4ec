// The guest's side of the channel to its driver: commands come in over a
// pipe, events go out through the shared ring (host/common/shared_area.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"

namespace vantu::guest {

// Before sealing: maps the shared area's control block and ring.
bool openChannel(int commandFd, int eventFd, int sharedFd, uint64_t memoryBytes, std::string& error);
// The driver's next command, whole; the process ends quietly once the
// driver has closed the channel.
protocol::Message nextCommand();
// The descriptors that came with the commands so far (the Load's files),
// in their order; the channel takes no more once they are taken: from then
// on it is read with plain reads, and any descriptor sent is dropped.
std::vector<int> takeReceivedFiles();
void sendEncoded(uint32_t kind, wire::Encoded payload);
// The bytes of the last event sent, to encode the next one in (empty when
// an event is being sent: an event sent meanwhile takes its own).
std::vector<uint8_t> takeEncodingRoom();
template <class M> void sendEvent(const M& event)
{
    sendEncoded(protocol::Kind<M>::number, wire::encode(event, takeEncodingRoom()));
}
// The answers to a command.
void sendError(protocol::ErrorKind kind, const std::string& message);
void sendValue(uint64_t value);
// Reports how the process ended and ends it; the framebuffers' pages go
// first once the driver has read a frame (framebuffersRead).
[[noreturn]] void endWithExit(uint32_t exitCode);
// The driver read a presented frame before the program went on.
void framebuffersRead();
// The driver hands this guest's shared area to its next guest (a batch
// worker's): the framebuffers' pages stay at exit, for the driver to
// clear and reuse.
void areaIsReused();
void sendNote(const std::string& line);
[[noreturn]] void endWithFault(protocol::FaultKind kind, const std::string& message);

// A framebuffer of `size` bytes in the shared area's arena, mapped into
// this process; its offset in the area (for the Frame event) in `offset`.
// 0 when the arena or the address space is used up.
uint64_t mapSharedFramebuffer(uint64_t size, uint64_t& offset);
// A prepared guest with time to spare (vantu batch's, waiting for its
// program) maps and faults in the arena's first `size` bytes ahead, before
// its filters (they allow neither fallocate nor populating): the
// first framebuffer that fits is then served from them at no cost.
void warmFirstFramebuffer(uint64_t size);
// Gives the warm pages' address space back, unused; false when there were
// none (the memory limit is the program's, as in a guest never warmed).
bool dropWarmFramebuffer();

} // namespace vantu::guest
