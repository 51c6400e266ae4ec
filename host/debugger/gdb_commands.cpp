// gdb's packets and their answers. Every field is parsed with limits: a
// packet that does not parse gets "E01", one this server does not know
// the empty answer the protocol gives for "not supported".
#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/debugger/debug_session.h"
#include "host/debugger/gdb_signals.h"
#include "host/debugger/hex_text.h"
#include "host/debugger/registers.h"

namespace vantu::debugger {

namespace {

const std::string malformed = "E01";
const std::string notStopped = "E02";
const std::string unreadable = "E14"; // EFAULT, as gdbserver answers

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "ADDR,LENGTH" with LENGTH at most limit.
std::optional<std::pair<uint64_t, size_t>> addressAndLength(std::string_view text, size_t limit)
{
    size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::optional<uint64_t> address = parseHex(text.substr(0, comma));
    std::optional<uint64_t> length = parseHex(text.substr(comma + 1));
    if (!address || !length || *length > limit)
        return std::nullopt;
    return std::pair<uint64_t, size_t>{*address, static_cast<size_t>(*length)};
}

// A part of a document for qXfer: "m" and more, or "l" and the last part.
std::string documentPart(const std::string& document, std::string_view range)
{
    auto request = addressAndLength(range, maxPacketData / 2);
    if (!request)
        return malformed;
    auto [offset, length] = *request;
    if (offset >= document.size())
        return "l";
    std::string part = document.substr(offset, length);
    return (offset + part.size() < document.size() ? "m" : "l") + part;
}

} // namespace

std::string DebugSession::answer(const std::string& packet)
{
    char first = packet[0];
    std::string_view rest = std::string_view(packet).substr(1);
    if (first == 'q' || first == 'Q' || first == 'v')
        return answerQuery(packet);
    if (first == 'H' || first == 'T')
        return "OK"; // one thread
    bool touchesGuest = first == 'g' || first == 'G' || first == 'p' || first == 'P' || first == 'm' || first == 'M' ||
                        first == 'X' || first == 'Z' || first == 'z';
    if (!touchesGuest)
        return "";
    if (!tracing_ || running_)
        return notStopped;
    MachineStateRecord state;
    switch (first) {
    case 'g':
        if (!tracee_.readState(state))
            return unreadable;
        return toHex(readAllRegisters(settings_.arch, state));
    case 'G': {
        std::optional<std::string> bytes = fromHex(rest);
        if (!bytes || !tracee_.readState(state) || !writeAllRegisters(settings_.arch, *bytes, state))
            return malformed;
        return tracee_.writeState(state) ? "OK" : unreadable;
    }
    case 'p':
    case 'P': {
        size_t equals = rest.find('=');
        std::optional<uint64_t> number = parseHex(first == 'p' ? rest : rest.substr(0, equals));
        auto registers = registersOf(settings_.arch);
        if (!number || *number >= registers.size() || (first == 'P' && equals == std::string_view::npos))
            return malformed;
        const RegisterRecord& r = registers[*number];
        if (!tracee_.readState(state))
            return unreadable;
        if (first == 'p')
            return toHex(readRegister(r, state));
        std::optional<std::string> bytes = fromHex(rest.substr(equals + 1));
        if (!bytes || bytes->size() != r.bits / 8u)
            return malformed;
        writeRegister(r, *bytes, state);
        return tracee_.writeState(state) ? "OK" : unreadable;
    }
    case 'm': {
        auto request = addressAndLength(rest, maxPacketData / 2);
        if (!request)
            return malformed;
        std::string bytes = readGuest(request->first, request->second);
        if (bytes.empty() && request->second != 0)
            return unreadable;
        return toHex(bytes);
    }
    case 'M':
    case 'X': {
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return malformed;
        auto request = addressAndLength(rest.substr(0, colon), maxPacketData);
        std::optional<std::string> bytes = first == 'M' ? fromHex(rest.substr(colon + 1))
                                                        : std::optional<std::string>(rest.substr(colon + 1));
        if (!request || !bytes || bytes->size() != request->second)
            return malformed;
        return writeGuest(request->first, *bytes) ? "OK" : unreadable;
    }
    case 'Z':
    case 'z': {
        // "Z0,ADDR,KIND": a software breakpoint; Z1 a hardware one, Z2 to
        // Z4 watchpoints on KIND bytes (write, read, access).
        if (rest.size() < 2 || rest[1] != ',' || rest[0] < '0' || rest[0] > '4')
            return malformed;
        std::string_view point = rest.substr(2);
        size_t comma = point.find(',');
        std::optional<uint64_t> address = parseHex(point.substr(0, comma));
        std::optional<uint64_t> kind = comma == std::string_view::npos
                                           ? std::nullopt
                                           : parseHex(point.substr(comma + 1, point.find(';') - comma - 1));
        if (!address || !kind)
            return malformed;
        if (rest[0] == '0') {
            if (first == 'Z')
                return insertBreakpoint(*address, &BreakpointRecord::gdb) ? "OK" : unreadable;
            removeBreakpoint(*address, &BreakpointRecord::gdb);
            return "OK";
        }
        static const WatchKind kinds[] = {WatchKind::Execute, WatchKind::Write, WatchKind::Read, WatchKind::Access};
        WatchKind watch = kinds[rest[0] - '1'];
        if (first == 'Z')
            return debugRegisters_.insert(tracee_, watch, *address, *kind) ? "OK" : "E28"; // ENOSPC
        debugRegisters_.remove(tracee_, watch, *address, *kind);
        return "OK";
    }
    }
    return "";
}

std::string DebugSession::answerQuery(const std::string& packet)
{
    if (startsWith(packet, "qSupported"))
        return "PacketSize=" + hexNumber(maxPacketData) +
               ";qXfer:features:read+;qXfer:libraries:read+;swbreak+;vContSupported+;QStartNoAckMode+";
    if (startsWith(packet, "qXfer:")) {
        // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
        std::vector<std::string_view> parts;
        std::string_view rest(packet);
        for (int i = 0; i < 4; ++i) {
            size_t colon = rest.find(':');
            if (colon == std::string_view::npos)
                return malformed;
            parts.push_back(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
        if (parts[2] != "read")
            return "";
        return transfer(std::string(parts[1]), std::string(parts[3]), std::string(rest));
    }
    if (packet == "qfThreadInfo")
        return "m1";
    if (packet == "qsThreadInfo")
        return "l";
    if (packet == "qC")
        return "QC1";
    if (startsWith(packet, "qAttached"))
        return "0"; // started for the debugger: leaving gdb ends it
    if (packet == "qSymbol::")
        return "OK";
    if (packet == "vCont?")
        return "vCont;c;C;s;S";
    if (startsWith(packet, "vKill")) {
        killGuest();
        return "OK";
    }
    if (packet == "vMustReplyEmpty")
        return "";
    return "";
}

std::string DebugSession::transfer(const std::string& object, const std::string& annex, const std::string& range)
{
    if (object == "features") {
        if (annex != "target.xml")
            return "E00";
        return documentPart(targetDescription(settings_.arch), range);
    }
    if (object == "libraries")
        return documentPart(libraries_.empty() ? std::string("<library-list/>\n") : libraries_, range);
    return "";
}

std::string DebugSession::answerResume(const std::string& packet)
{
    bool step = false;
    int gdbSignal = 0;
    std::string_view rest = std::string_view(packet).substr(1);
    if (startsWith(packet, "vCont;")) {
        // The first action is the one thread's: "c", "s", "Cxx", "Sxx",
        // each maybe ":THREAD".
        std::string_view action = std::string_view(packet).substr(6);
        action = action.substr(0, std::min(action.find(';'), action.find(':')));
        if (action.empty())
            return malformed;
        step = action[0] == 's' || action[0] == 'S';
        if (action[0] == 'C' || action[0] == 'S') {
            std::optional<uint64_t> number = parseHex(action.substr(1));
            if (!number || *number > 255)
                return malformed;
            gdbSignal = static_cast<int>(*number);
        } else if (action.size() != 1 || (action[0] != 'c' && action[0] != 's')) {
            return malformed;
        }
    } else {
        step = packet[0] == 's' || packet[0] == 'S';
        if (packet[0] == 'C' || packet[0] == 'S') {
            std::string_view number = rest.substr(0, rest.find(';'));
            std::optional<uint64_t> value = parseHex(number);
            if (!value || *value > 255)
                return malformed;
            gdbSignal = static_cast<int>(*value);
        } else if (!rest.empty()) {
            // "c ADDR": resume elsewhere, which this server does not offer.
            return malformed;
        }
    }
    if (endStatus_)
        return "W" + hexByte(static_cast<uint8_t>(*endStatus_));
    if (!tracing_)
        return "X09";
    if (running_)
        return notStopped;
    replyOnStop_ = true;
    resume(step, linuxSignalOf(gdbSignal));
    return "";
}

} // namespace vantu::debugger
