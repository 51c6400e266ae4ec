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

namespace {

using protocol::Event;
using protocol::Reader;
using protocol::Writer;

// A page with no access, kept out of the guest's ranges: an address that
// the kernel must refuse.
uint64_t mapInaccessible()
{
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(p);
}

} // namespace

bool serveTestCommand(protocol::Command command, Reader& r, bool started)
{
    switch (command) {
    case protocol::Command::Read: {
        uint64_t address = r.u64();
        uint32_t size = r.u32();
        std::vector<uint8_t> bytes(size);
        if (guestMemory().read(address, bytes.data(), size)) {
            Writer w;
            w.bytes(bytes.data(), bytes.size());
            sendEvent(Event::Bytes, w);
        } else {
            sendError(protocol::ErrorKind::BadCommand, "cannot read guest memory at " + hex(address));
        }
        return true;
    }
    case protocol::Command::Write: {
        uint64_t address = r.u64();
        std::vector<uint8_t> bytes = r.bytes();
        if (guestMemory().write(address, bytes.data(), bytes.size()))
            sendEvent(Event::Done);
        else
            sendError(protocol::ErrorKind::BadCommand, "cannot write guest memory at " + hex(address));
        return true;
    }
    case protocol::Command::Allocate:
        sendValue(guestMemory().map(r.u32(), "scratch"));
        return true;
    case protocol::Command::Unmapped:
        sendValue(mapInaccessible());
        return true;
    case protocol::Command::QueueMessage: {
        MessageRecord m{};
        r.raw(&m, sizeof m);
        queueKernelMessage(m);
        sendEvent(Event::Done);
        return true;
    }
    case protocol::Command::SetRecorderResult: {
        uint32_t n = r.u32();
        uint64_t result = r.u64();
        setWindowProcedureResult(n, result);
        sendEvent(Event::Done);
        return true;
    }
    case protocol::Command::Call:
        if (!started)
            sendError(protocol::ErrorKind::BadCommand, "calls are served inside the program entry");
        else
            callForDriver(r);
        return true;
    case protocol::Command::Measure:
        if (!started)
            sendError(protocol::ErrorKind::BadCommand, "measurements run inside the program entry");
        else
            measureForDriver(r);
        return true;
    default:
        return false;
    }
}

} // namespace vantu::guest
