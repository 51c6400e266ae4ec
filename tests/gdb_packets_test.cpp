// The gdb server's framing, address parsing and register layouts, without
// a guest: what gdb sends arrives in any split and may be hostile.
#include <gtest/gtest.h>

#include "host/debugger/listen_address.h"
#include "host/debugger/packet_stream.h"
#include "host/debugger/registers.h"

namespace vantu::debugger {
namespace {

// Feeds the reader chunk bytes at a time; the last piece may be shorter. The inner loop drains it
// after each feed, because one piece can complete several events.
std::vector<PacketEvent> readAll(const std::string& bytes, size_t chunk)
{
    PacketReader reader;
    std::vector<PacketEvent> events;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        reader.feed(std::string_view(bytes).substr(i, chunk));
        while (std::optional<PacketEvent> e = reader.next())
            events.push_back(*e);
    }
    return events;
}

TEST(GdbPackets, FramesSurviveAnySplit)
{
    // Noise and acknowledgements between packets, an interrupt, a binary
    // packet with escapes, a wrong checksum.
    std::string binary("X10,4:\x23\x24\x7d\x2a", 10);
    // The interrupt is a bare 0x03 byte outside a packet. "$g#00" is well formed but its checksum
    // is wrong: 'g' alone sums to 0x67. The acknowledgements and the noise give no event, which
    // leaves the five checked below.
    std::string bytes = "+-junk" + framePacket("qSupported") + "\x03" + framePacket(binary) + "$g#00" +
                        framePacket("?");
    for (size_t chunk : {size_t{1}, size_t{3}, bytes.size()}) {
        SCOPED_TRACE(chunk);
        std::vector<PacketEvent> events = readAll(bytes, chunk);
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(events[0].data, "qSupported");
        EXPECT_EQ(events[1].kind, PacketEvent::Kind::Interrupt);
        // The payload holds '#', '$', '}' and '*', which have a meaning of their own in the
        // protocol. It comes back unchanged only if framePacket escapes them and the reader undoes
        // that.
        EXPECT_EQ(events[2].data, binary);
        EXPECT_EQ(events[3].kind, PacketEvent::Kind::BadPacket);
        EXPECT_EQ(events[4].data, "?");
    }
}

TEST(GdbPackets, RefusesWhatCannotBeAPacket)
{
    struct Case {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"$" + std::string(2 * maxPacketData + 8, 'x'), "no end within the limit"},
        {"$abc#zz", "a checksum that is not hex"},
        {framePacket(std::string(maxPacketData + 1, 'x')), "longer than the packet size"},
        {"$ab}#40", "an escape cut off (the checksum is right)"},
    };
    // The last case isolates the escape: 0x61 + 0x62 + 0x7d is 0x140, whose low byte is the 0x40
    // it carries. Pieces of 7 bytes make the reader apply its length limit across many feeds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<PacketEvent> events = readAll(c.bytes, 7);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].kind, PacketEvent::Kind::BadPacket);
    }
}

TEST(GdbListenAddress, LoopbackOnly)
{
    std::string error;
    for (const char* good : {"127.0.0.1:1234", "127.1.2.3:0", "localhost:9", "[::1]:1234", "unix:/tmp/x.sock"})
        EXPECT_TRUE(parseListenAddress(good, error)) << good << ": " << error;
    // An IPv4 address written in IPv6 form is judged by the address inside it, here 10.0.0.1. Port
    // 65536 is one past the 16-bit range.
    for (const char* bad : {"0.0.0.0:1", "192.168.1.1:1", "[::]:1", "[::ffff:10.0.0.1]:1", "host:1", "127.0.0.1:65536",
                            "127.0.0.1:", ":1", "1234", "unix:"})
        EXPECT_FALSE(parseListenAddress(bad, error)) << bad;
}

// The `g` packet's size is what the target description declares, and a
// register written through it reads back.
TEST(GdbRegisters, DescriptionAndPacketAgree)
{
    for (Arch arch : allArchs) {
        SCOPED_TRACE(archName(arch));
        MachineStateRecord state;
        size_t bits = 0;
        std::string xml = targetDescription(arch);
        for (const RegisterRecord& r : registersOf(arch)) {
            bits += r.bits;
            EXPECT_NE(xml.find(std::string("<reg name=\"") + r.name + "\""), std::string::npos) << r.name;
        }
        std::string all = readAllRegisters(arch, state);
        // The register block is raw bytes, not hex digits, hence eight bits per character.
        EXPECT_EQ(all.size() * 8, bits);
        // The instruction pointer's number is used as an index, so registersOf must list registers
        // in number order.
        const RegisterRecord& ip = registersOf(arch)[instructionPointerNumber(arch)];
        EXPECT_EQ(std::string(ip.name), is64(arch) ? "rip" : "eip");
        std::string value(ip.bits / 8, '\x5a');
        writeRegister(ip, value, state);
        EXPECT_EQ(readRegister(ip, state), value);
        EXPECT_TRUE(writeAllRegisters(arch, readAllRegisters(arch, state), state));
        // A block one byte short is refused; its contents do not matter here, just its length.
        EXPECT_FALSE(writeAllRegisters(arch, all.substr(1), state));
    }
}

} // namespace
} // namespace vantu::debugger
