/*
 * Cuts the received bytes into packets and interrupts, and frames the packets to send. feed only
 * appends to pending_; each call of next takes at most one event from its front, so a caller
 * repeats it until nullopt to drain what has arrived. In both directions the checksum covers the
 * escaped body.
 */
#include "host/debugger/packet_stream.h"

#include "host/debugger/hex_text.h"

namespace vantu::debugger {

std::optional<PacketEvent> PacketReader::next()
{
    for (;;) {
        if (pending_.empty())
            return std::nullopt;
        char first = pending_[0];
        // An interrupt only between packets: within a body this byte is data.
        if (first == '\x03') {
            pending_.erase(0, 1);
            return PacketEvent{PacketEvent::Kind::Interrupt, {}};
        }
        if (first != '$') {
            // Acknowledgements and noise between packets.
            size_t start = pending_.find_first_of("$\x03");
            pending_.erase(0, start == std::string::npos ? pending_.size() : start);
            continue;
        }
        // A '#' in the data is sent escaped, so the first one ends the body. Escaping can double
        // the data, which makes the longest packet 2 * 0x4000 bytes plus 4 for '$', '#' and the
        // two checksum digits.
        size_t hash = pending_.find('#');
        if (hash == std::string::npos) {
            // A packet that cannot end within the limit is dropped whole.
            if (pending_.size() > 2 * maxPacketData + 4) {
                pending_.clear();
                return PacketEvent{PacketEvent::Kind::BadPacket, {}};
            }
            return std::nullopt;
        }
        // Waits for both checksum digits: in "$OK#9a" hash is 3 and 6 bytes are needed.
        if (pending_.size() < hash + 3)
            return std::nullopt;
        std::string_view body(pending_.data() + 1, hash - 1);
        // The sum is kept modulo 256: "OK" is 0x4f + 0x4b = 0x9a.
        uint8_t sum = 0;
        for (char c : body)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        std::optional<uint64_t> expected = parseHex(std::string_view(pending_.data() + hash + 1, 2));
        std::optional<std::string> data = unescapeBinary(body);
        bool good = expected && *expected == sum && data && data->size() <= maxPacketData;
        PacketEvent event{good ? PacketEvent::Kind::Packet : PacketEvent::Kind::BadPacket,
                          good ? std::move(*data) : std::string()};
        // Comes last because body is a view into pending_. A bad packet is removed as well, so the
        // reader goes on with what follows it.
        pending_.erase(0, hash + 3);
        return event;
    }
}

std::string escapeBinary(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // '*' marks run-length encoding in replies, so it is escaped too. For example '}' (0x7d)
        // becomes "}]", as 0x7d ^ 0x20 is 0x5d.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out += '}';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescapeBinary(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out += data[i];
            continue;
        }
        // An escape with no byte after it; next reports such a packet as BadPacket.
        if (++i == data.size())
            return std::nullopt;
        out += static_cast<char>(data[i] ^ 0x20);
    }
    return out;
}

std::string framePacket(std::string_view data)
{
    std::string body = escapeBinary(data);
    uint8_t sum = 0;
    for (char c : body)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return "$" + body + "#" + hexByte(sum);
}

} // namespace vantu::debugger
