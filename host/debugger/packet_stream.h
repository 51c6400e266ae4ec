// The gdb remote serial protocol's framing: `$data#checksum` packets, the
// `+`/`-` acknowledgements and the interrupt byte, read from bytes that
// arrive in any split. What gdb sends is input like any other: a packet
// longer than the limit or with a wrong checksum is refused, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::debugger {

// The largest packet either side sends (its data, before escaping), as
// qSupported tells gdb.
inline constexpr size_t maxPacketData = 0x4000;

struct PacketEvent {
    enum class Kind { Packet, BadPacket, Interrupt } kind = Kind::Packet;
    std::string data; // a Packet's data, unescaped
};

class PacketReader {
public:
    // Adds received bytes; events() then gives what they completed.
    void feed(std::string_view bytes) { pending_.append(bytes); }
    // The next complete event, or nullopt until more bytes come.
    std::optional<PacketEvent> next();

private:
    std::string pending_;
};

// data framed as a packet: escaped where the protocol needs it, with its
// checksum.
std::string framePacket(std::string_view data);

// The protocol's escape for binary data: '#', '$', '}' and '*' become '}'
// and the byte xor 0x20.
std::string escapeBinary(std::string_view bytes);
// The reverse; nullopt when an escape is cut off.
std::optional<std::string> unescapeBinary(std::string_view data);

} // namespace vantu::debugger
