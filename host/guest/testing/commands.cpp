/*
 * Answers the driver's test commands, one overload for each command type. Reads and writes go
 * through guestMemory(), and a refusal there becomes a BadCommand error. Call and Measure are
 * handed to callForDriver and measureForDriver, which send their own replies.
 */
#include "host/guest/testing/commands.h"

#include <sys/mman.h>
#include <vector>

#include "host/common/hex.h"
#include "host/guest/channel.h"
#include "host/guest/guest_memory.h"
#include "host/guest/kernel.h"
#include "host/guest/testing/calls.h"
#include "host/guest/testing/recorders.h"

namespace vantu::guest {

namespace command = protocol::command;
namespace event = protocol::event;

namespace {

// A page with no access, kept out of the guest's ranges: an address that
// the kernel must refuse.
uint64_t mapInaccessible()
{
    // PROT_NONE keeps the address reserved, so no later mapping the kernel places lands on it,
    // while every access still faults. 0 means that the mapping failed.
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
}

void badCommand(const std::string& why) { sendError(protocol::ErrorKind::BadCommand, why); }

} // namespace

void serveTestCommand(const command::Read& c, bool)
{
    // The bytes are sent only when read() reports success, so the driver gets either a Bytes event
    // or an error, not both.
    std::vector<uint8_t> bytes(c.size);
    if (guestMemory().read(c.address, bytes.data(), bytes.size()))
        sendEvent(event::Bytes{bytes});
    else
        badCommand("cannot read guest memory at " + hex(c.address));
}

void serveTestCommand(const command::Write& c, bool)
{
    if (guestMemory().write(c.address, c.bytes.data(), c.bytes.size()))
        sendEvent(event::Done{});
    else
        badCommand("cannot write guest memory at " + hex(c.address));
}

void serveTestCommand(const command::Allocate& c, bool) { sendValue(guestMemory().map(c.size, "scratch")); }

void serveTestCommand(const command::Unmapped&, bool) { sendValue(mapInaccessible()); }

void serveTestCommand(const command::QueueMessage& c, bool)
{
    queueKernelMessage(c.message);
    sendEvent(event::Done{});
}

void serveTestCommand(const command::SetRecorderResult& c, bool)
{
    // The result stays set until replaced, so later calls of that window procedure return it too.
    setWindowProcedureResult(c.recorder, c.result);
    sendEvent(event::Done{});
}

void serveTestCommand(const command::Call& c, bool started)
{
    // Refused before the program entry runs: the driver then gets an error and no CallDone.
    if (!started)
        badCommand("calls are served inside the program entry");
    else
        callForDriver(c.target);
}

void serveTestCommand(const command::Measure& c, bool started)
{
    if (!started)
        badCommand("measurements run inside the program entry");
    else
        measureForDriver(c);
}

} // namespace vantu::guest
