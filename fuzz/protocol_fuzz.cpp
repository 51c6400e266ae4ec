// libFuzzer target for the runner's side of the host protocol: arbitrary
// bytes arrive through the shared ring as a guest would send them, and
// every message the framing accepts is decoded as an event. Beyond "does
// not crash, hang or allocate without bound" (the sanitizers' and
// libFuzzer's part), it checks the promises the session relies on: a
// decoded event encodes back to the very bytes it came from (nothing was
// guessed or skipped), a frame has a size a framebuffer can have, and text
// repair always yields valid UTF-8 on one line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/common/shared_ring.h"
#include "host/runner/text_repair.h"

namespace {

namespace protocol = vantu::protocol;
namespace wire = vantu::wire;

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "protocol_fuzz: broken promise: %s\n", what);
    std::abort();
}

void checkText(const std::string& text)
{
    std::string line = vantu::runner::oneLine(text);
    if (vantu::runner::repairUtf8(line) != line)
        broken("repaired text is not valid UTF-8");
    for (char c : line)
        if (c == '\n' || c == '\r')
            broken("a repaired line holds a line break");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Longer inputs teach nothing a shorter one does not, and this one
    // fits the ring without a reader draining it.
    if (size > 60000)
        return 0;
    static vantu::SharedArea area;
    static bool created = [] {
        std::string error;
        return area.create(1u << 20, error);
    }();
    if (!created)
        broken("cannot make the shared memory");
    // Each input starts on a fresh ring.
    area.control()->head.value = 0;
    area.control()->tail.value = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return 0;
    vantu::RingWriter writer(area.control(), area.ring(), fds[1]);
    if (!writer.put(data, size))
        broken("cannot fill the ring");
    close(fds[1]);
    protocol::MessageReader reader(std::make_unique<vantu::RingSource>(area, fds[0]), protocol::eventSizeLimit);
    protocol::Message message;
    auto deadline = protocol::Clock::now() + std::chrono::seconds(5);
    while (reader.next(message, deadline) == protocol::Received::Message) {
        std::string error;
        protocol::decodeEvent(
            message.kind, message.payload(),
            [&](const auto& event) {
                using E = std::decay_t<decltype(event)>;
                auto again = wire::payloadBytes(wire::encode(event));
                if (!std::equal(again.begin(), again.end(), message.data.get(), message.data.get() + message.size))
                    broken("a decoded event does not encode back to its bytes");
                if constexpr (std::is_same_v<E, protocol::event::Frame>) {
                    if (event.width == 0 || event.height == 0 || event.width > protocol::maxFrameSide ||
                        event.height > protocol::maxFrameSide)
                        broken("a frame of a size no framebuffer has");
                }
                if constexpr (std::is_same_v<E, protocol::event::KernelCall>)
                    checkText(event.logLine);
                if constexpr (std::is_same_v<E, protocol::event::Fault> || std::is_same_v<E, protocol::event::Error>)
                    checkText(event.message);
            },
            error);
    }
    close(fds[0]);
    return 0;
}
