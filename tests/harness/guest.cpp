/*
 * Drives one guest process over a message channel: each method writes a command, sends it and
 * blocks for the answer, so a single request is outstanding at a time. The constructor starts the
 * process and loads the modules, and the lookups of images, exports and window procedures then
 * answer from that load report. Commands that may run guest code (start, callAddress, finish)
 * gather kernel calls and callbacks into a Trace through collect, while the others take exactly
 * one reply through expect. When one of the first kind ends the process, the outcome is kept in
 * ended_, which makes callAddress throw and finish return the stored result.
 */
#include "harness/guest.h"

#include <stdexcept>

#include "harness/images.h"
#include "host/common/guest_process.h"

namespace vantu::test {

using ChannelEvent = protocol::Event;
using protocol::Reader;
using protocol::Writer;

namespace {
// Bounds each single receive, not a whole command: a guest that keeps sending events starts a new
// 30000 ms wait with every one. The message in collect spells out the same 30 s.
constexpr int eventTimeoutMs = 30000;
}

// Owned by Guest through a raw pointer and deleted in its destructor. The process sits inside it,
// so it has to be finished before the Channel goes.
struct Guest::Channel {
    GuestProcess process;
    // Module name, then export name and guest address, in the order of the load report.
    std::vector<std::pair<std::string, std::pair<std::string, uint64_t>>> exports;
    std::vector<uint64_t> windowProcedures;
    // Empty until unmappedAddress first asks the guest.
    std::optional<uint64_t> unmapped;
};

// The pointer leads into this ImageInfo's own sections, so it is valid only while they live
// unchanged. Null means no section has exactly that name.
const SectionInfo* ImageInfo::section(std::string_view wanted) const
{
    for (const SectionInfo& s : sections)
        if (s.name == wanted)
            return &s;
    return nullptr;
}

// Copies in order of arrival; how the calls interleaved with callbacks can only be seen in events
// itself.
std::vector<KernelCall> Trace::kernelCalls() const
{
    std::vector<KernelCall> out;
    for (const Event& e : events)
        if (e.type == Event::Type::Kernel)
            out.push_back(e.kernel);
    return out;
}

std::vector<KernelCall> Trace::kernelCalls(uint32_t number) const
{
    std::vector<KernelCall> out;
    for (const Event& e : events)
        if (e.type == Event::Type::Kernel && e.kernel.number == number)
            out.push_back(e.kernel);
    return out;
}

std::vector<std::string> Trace::logLines() const
{
    std::vector<std::string> out;
    for (const KernelCall& k : kernelCalls(callDebugLog))
        out.push_back(k.text);
    return out;
}

std::vector<Callback> Trace::callbacks() const
{
    std::vector<Callback> out;
    for (const Event& e : events)
        if (e.type == Event::Type::Callback)
            out.push_back(e.callback);
    return out;
}

namespace {

// Being noreturn, it lets lookups that find nothing end without a return value.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("guest: " + what); }

// Reads events into the trace until one that is not a kernel call or a
// callback arrives, and returns that one.
protocol::Message collect(GuestProcess& process, vantu::test::Trace& trace)
{
    for (;;) {
        auto m = process.receive(eventTimeoutMs);
        // No message has two meanings. A timeout throws, since the guest may still be running;
        // otherwise the process is taken as gone, and a made-up message of type 0 is returned for
        // asEnd to recognise.
        if (!m) {
            if (process.timedOut())
                fail("no answer from the guest within 30 s");
            protocol::Message gone;
            gone.type = 0;
            return gone;
        }
        // The reader moves forward with each read, so the fields below must be taken in the order
        // the guest wrote them.
        Reader r(m->payload);
        if (m->type == static_cast<uint32_t>(ChannelEvent::KernelCall)) {
            vantu::test::Event e{vantu::test::Event::Type::Kernel, {}, {}};
            e.kernel.number = r.u32();
            e.kernel.argument = r.u64();
            e.kernel.result = r.u64();
            e.kernel.record = r.bytes();
            e.kernel.text = r.string();
            auto raw = r.bytes();
            // The payload counts bytes and the string counts 16-bit units: 10 bytes become 5
            // units.
            e.kernel.rawText.assign(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2);
            trace.events.push_back(std::move(e));
        } else if (m->type == static_cast<uint32_t>(ChannelEvent::Callback)) {
            vantu::test::Event e{vantu::test::Event::Type::Callback, {}, {}};
            e.callback.recorder = r.u32();
            // The argument count precedes the arguments, each sent as 64 bits whatever the guest's
            // pointer size.
            uint32_t n = r.u32();
            for (uint32_t i = 0; i < n; ++i)
                e.callback.args.push_back(r.u64());
            trace.events.push_back(std::move(e));
        } else if (m->type == static_cast<uint32_t>(ChannelEvent::Frame)) {
            continue; // tests read pixels from guest memory
        } else {
            return *m;
        }
    }
}

// Turns a final event into how the process ended; false if it is none.
bool asEnd(const protocol::Message& m, GuestProcess& process, ExitResult& out)
{
    Reader r(m.payload);
    if (m.type == static_cast<uint32_t>(ChannelEvent::Exit)) {
        out.how = ExitResult::How::Exited;
        out.exitCode = r.u32();
        return true;
    }
    if (m.type == static_cast<uint32_t>(ChannelEvent::Fault)) {
        // Only a deadlock gets an outcome of its own; every other kind becomes a plain Fault, told
        // apart by the message text.
        auto kind = static_cast<protocol::FaultKind>(r.u32());
        out.how = kind == protocol::FaultKind::Deadlock ? ExitResult::How::Deadlock : ExitResult::How::Fault;
        out.message = r.string();
        return true;
    }
    // The type collect makes up when the channel closes without an Exit or Fault event. Finishing
    // the process here yields the wait status, the only clue left to how it ended.
    if (m.type == 0) {
        out.how = ExitResult::How::Fault;
        out.message = "the guest process ended without a report (wait status " +
                      std::to_string(process.finish()) + ")";
        return true;
    }
    return false;
}

} // namespace

// Returns only once the guest has reported its modules, so every lookup works from then on. No
// program code has been started yet; that takes start or a call.
Guest::Guest(Arch arch, bool withCompatibility) : arch_(arch), channel_(new Channel)
{
    std::string error;
    if (!channel_->process.start(arch, buildDir() + "/bin", error))
        fail(error);
    Writer w;
    w.string(buildDir() + "/modules");
    w.string(""); // no program: the test calls the exports itself
    w.u32(withCompatibility ? protocol::loadCompatibility : 0);
    w.u32(0); // no input script: tests queue every message themselves
    channel_->process.send(protocol::Command::Load, w);
    auto m = channel_->process.receive(eventTimeoutMs);
    if (!m)
        fail("no answer to the load command");
    Reader r(m->payload);
    if (m->type == static_cast<uint32_t>(ChannelEvent::Error)) {
        // An error payload is a number followed by text; the number is read only to get to the
        // text.
        r.u32();
        fail("load failed: " + r.string());
    }
    // The report holds the images with their sections, then the exports, then the window
    // procedures. Values nobody keeps, such as the file name, must still be read, or all later
    // fields would shift.
    uint32_t imageCount = r.u32();
    for (uint32_t i = 0; i < imageCount; ++i) {
        ImageInfo image;
        image.name = r.string();
        r.string(); // file name
        image.base = r.u64();
        image.size = r.u32();
        image.entry = r.u64();
        uint32_t sections = r.u32();
        for (uint32_t s = 0; s < sections; ++s) {
            SectionInfo info;
            info.name = r.string();
            info.address = r.u64();
            info.virtualSize = r.u32();
            info.rawSize = r.u32();
            info.characteristics = r.u32();
            image.sections.push_back(info);
        }
        images_.push_back(std::move(image));
    }
    uint32_t exportCount = r.u32();
    for (uint32_t i = 0; i < exportCount; ++i) {
        std::string module = r.string();
        std::string name = r.string();
        uint64_t address = r.u64();
        channel_->exports.push_back({module, {name, address}});
    }
    // No count precedes these addresses: both sides rely on the same windowProcedureCount.
    for (uint32_t i = 0; i < protocol::windowProcedureCount; ++i)
        channel_->windowProcedures.push_back(r.u64());
    if (r.failed())
        fail("malformed load report");
}

Guest::~Guest()
{
    channel_->process.finish();
    delete channel_;
}

// The reference leads into images_ and lives as long as this Guest. The name must match exactly;
// an unknown one throws.
const ImageInfo& Guest::image(std::string_view module) const
{
    for (const ImageInfo& image : images_)
        if (image.name == module)
            return image;
    fail("no image " + std::string(module));
}

// Searches in report order, so the first of two equal entries would win.
uint64_t Guest::exportAddress(std::string_view module, std::string_view exportName) const
{
    for (const auto& [m, e] : channel_->exports)
        if (m == module && e.first == exportName)
            return e.second;
    fail(std::string(module) + " exports no " + std::string(exportName));
}

namespace {
// For commands answered by exactly one message. Unlike collect it skips nothing, so a kernel call
// or callback arriving here counts as an unexpected event and throws. Error and Fault share a
// branch because both payloads are a number followed by text.
protocol::Message expect(GuestProcess& process, ChannelEvent wanted, const std::string& what)
{
    auto m = process.receive(eventTimeoutMs);
    if (!m)
        fail(what + ": the guest did not answer");
    if (m->type == static_cast<uint32_t>(ChannelEvent::Error) || m->type == static_cast<uint32_t>(ChannelEvent::Fault)) {
        Reader r(m->payload);
        r.u32();
        fail(what + ": " + r.string());
    }
    if (m->type != static_cast<uint32_t>(wanted))
        fail(what + ": unexpected event " + std::to_string(m->type));
    return *m;
}
} // namespace

std::vector<uint8_t> Guest::read(uint64_t address, size_t size)
{
    Writer w;
    w.u64(address);
    w.u32(static_cast<uint32_t>(size));
    channel_->process.send(protocol::Command::Read, w);
    auto m = expect(channel_->process, ChannelEvent::Bytes, "read");
    Reader r(m.payload);
    return r.bytes();
}

void Guest::write(uint64_t address, const std::vector<uint8_t>& bytes)
{
    Writer w;
    w.u64(address);
    w.bytes(bytes.data(), bytes.size());
    channel_->process.send(protocol::Command::Write, w);
    // Waiting for Done keeps the channel in step: an answer left unread would be taken for the
    // next command's.
    expect(channel_->process, ChannelEvent::Done, "write");
}

uint64_t Guest::readPointer(uint64_t address)
{
    auto b = read(address, pointerSize());
    // A 32-bit guest supplies only 4 bytes, so the upper half must start as zero. On a
    // little-endian host the bytes 78 56 34 12 give 0x12345678.
    uint64_t v = 0;
    std::memcpy(&v, b.data(), b.size());
    return v;
}

uint64_t Guest::readU64(uint64_t address)
{
    auto b = read(address, 8);
    uint64_t v = 0;
    std::memcpy(&v, b.data(), 8);
    return v;
}

void Guest::writePointer(uint64_t address, uint64_t value)
{
    std::vector<uint8_t> b(pointerSize());
    // Copies the low bytes only: with 4-byte pointers the upper half of value is dropped.
    std::memcpy(b.data(), &value, b.size());
    write(address, b);
}

uint64_t Guest::allocate(size_t size)
{
    Writer w;
    w.u32(static_cast<uint32_t>(size));
    channel_->process.send(protocol::Command::Allocate, w);
    auto m = expect(channel_->process, ChannelEvent::Value, "allocate");
    Reader r(m.payload);
    return r.u64();
}

uint64_t Guest::allocateString(std::u16string_view text)
{
    // One extra unit holds the terminator: "ab" takes 6 bytes, of which 4 are copied and the last
    // 2 stay zero.
    uint64_t address = allocate((text.size() + 1) * 2);
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    write(address, bytes);
    return address;
}

// An index of windowProcedureCount or more throws std::out_of_range.
uint64_t Guest::windowProcedure(uint32_t n) { return channel_->windowProcedures.at(n); }

void Guest::setRecorderResult(uint32_t n, uint64_t result)
{
    Writer w;
    w.u32(n);
    w.u64(result);
    channel_->process.send(protocol::Command::SetRecorderResult, w);
    expect(channel_->process, ChannelEvent::Done, "set recorder result");
}

// Asks the guest once and then repeats the answer, so a test can compare against the same address
// throughout.
uint64_t Guest::unmappedAddress()
{
    if (!channel_->unmapped) {
        channel_->process.send(protocol::Command::Unmapped);
        auto m = expect(channel_->process, ChannelEvent::Value, "unmapped address");
        Reader r(m.payload);
        channel_->unmapped = r.u64();
    }
    return *channel_->unmapped;
}

void Guest::queueMessage(const MessageRecord& message)
{
    Writer w;
    // The record travels as its raw bytes, so its layout must be the one the guest reads, and it
    // must hold no host pointers.
    w.raw(&message, sizeof message);
    channel_->process.send(protocol::Command::QueueMessage, w);
    expect(channel_->process, ChannelEvent::Done, "queue message");
}

Trace Guest::start(const StartupSpec& startup)
{
    Writer w;
    w.u64(startup.processId);
    protocol::ProgramKind program = startup.program == StartupSpec::Program::CommandLoop ? protocol::ProgramKind::CommandLoop
                                    : startup.program == StartupSpec::Program::Null    ? protocol::ProgramKind::Null
                                                                                     : protocol::ProgramKind::Returns;
    w.u32(static_cast<uint32_t>(program));
    w.u32(startup.programResult);
    // nullTable decides the kind even when slots are given; without either, the table is built
    // from the modules.
    protocol::TableKind table = startup.nullTable ? protocol::TableKind::Null
                                : startup.slots   ? protocol::TableKind::Custom
                                               : protocol::TableKind::Modules;
    w.u32(static_cast<uint32_t>(table));
    std::vector<StartupSpec::Slot> slots;
    if (startup.slots)
        slots = *startup.slots;
    else if (startup.nullTable)
        slots = {};
    w.u32(static_cast<uint32_t>(slots.size()));
    for (const auto& slot : slots) {
        // The slot kinds travel as 0 for Module, 1 for Zero and 2 for the rest. Module and result
        // follow for every kind, so all slots have the same layout.
        w.u32(slot.kind == StartupSpec::Slot::Kind::Module ? 0u : slot.kind == StartupSpec::Slot::Kind::Zero ? 1u : 2u);
        w.string(slot.module);
        w.u32(slot.result);
    }
    // The flag tells an explicit zero from no value: a slotCount of 0 is sent as 1, 0 and an
    // absent one as 0, 0.
    w.u32(startup.slotCount.has_value());
    w.u64(startup.slotCount.value_or(0));
    w.u32(static_cast<uint32_t>(startup.tableAddressHigh));
    channel_->process.send(protocol::Command::Start, w);
    Trace trace;
    auto m = collect(channel_->process, trace);
    // Ready means the process is still alive and takes further commands; ended_ stays empty.
    if (m.type == static_cast<uint32_t>(ChannelEvent::Ready))
        return trace;
    if (m.type == static_cast<uint32_t>(ChannelEvent::Error)) {
        Reader r(m.payload);
        r.u32();
        fail("start failed: " + r.string());
    }
    ExitResult end;
    asEnd(m, channel_->process, end);
    // Stored as well as returned, so that a later finish can hand out the same trace.
    end.trace = trace;
    ended_ = end;
    return trace;
}

CallResult Guest::call(std::string_view module, std::string_view exportName, std::vector<Arg> args, CallConv conv,
                       bool floatResult)
{
    // The lookup comes first, so an unknown export throws before anything is sent.
    return callAddress(exportAddress(module, exportName), std::move(args), conv, floatResult);
}

namespace {
// A call's target, convention and arguments, as Call and Measure carry them.
void writeCall(Writer& w, uint64_t address, const std::vector<Arg>& args, CallConv conv, bool floatResult)
{
    w.u64(address);
    // Two independent flag bits: a Cdecl call with a float result sets both, any other convention
    // without one sends 0.
    w.u32((conv == CallConv::Cdecl ? protocol::callCdecl : 0) | (floatResult ? protocol::callFloatResult : 0));
    w.u32(static_cast<uint32_t>(args.size()));
    for (const Arg& a : args) {
        auto width = a.width == Arg::Width::Pointer ? protocol::ArgWidth::Pointer
                     : a.width == Arg::Width::Word  ? protocol::ArgWidth::Word
                                                    : protocol::ArgWidth::Wide;
        // The value always takes 64 bits; the width says how the guest is to pass it.
        w.u32(static_cast<uint32_t>(width));
        w.u64(a.value);
    }
}
} // namespace

CallResult Guest::callAddress(uint64_t address, std::vector<Arg> args, CallConv conv, bool floatResult)
{
    if (ended_)
        fail("the process has ended: " + ended_->message);
    Writer w;
    writeCall(w, address, args, conv, floatResult);
    channel_->process.send(protocol::Command::Call, w);
    CallResult result;
    auto m = collect(channel_->process, result.trace);
    if (m.type == static_cast<uint32_t>(ChannelEvent::CallDone)) {
        Reader r(m.payload);
        result.value = r.u64();
        result.valueHigh = r.u64();
        result.floatValue = r.f64();
        result.bytesRemoved = r.i64();
        result.calleeSavedKept = r.u32() != 0;
        return result;
    }
    // An Error reply throws but leaves ended_ empty, unlike the process ending during the call.
    if (m.type == static_cast<uint32_t>(ChannelEvent::Error)) {
        Reader r(m.payload);
        r.u32();
        fail("call failed: " + r.string());
    }
    // The call never returned. The caller gets the trace up to that point with the result values
    // at their defaults, and learns how the process ended from finish.
    ExitResult end;
    asEnd(m, channel_->process, end);
    end.trace = result.trace;
    ended_ = end;
    return result;
}

uint64_t Guest::measure(Measure what, uint32_t iterations, uint64_t address, std::vector<Arg> args, uint64_t size,
                        CallConv conv)
{
    Writer w;
    w.u32(static_cast<uint32_t>(what));
    writeCall(w, address, args, conv, false);
    w.u32(iterations);
    w.u64(size);
    channel_->process.send(protocol::Command::Measure, w);
    // Uses expect, so measured code that causes a kernel call or callback event makes this throw
    // rather than fill a trace.
    auto m = expect(channel_->process, ChannelEvent::Value, "measure");
    Reader r(m.payload);
    return r.u64();
}

ExitResult Guest::finish(uint32_t code)
{
    // Nothing is sent to a process that has already ended. After a call that faulted, finish(0)
    // returns that Fault with the call's trace, not an exit with code 0, and repeated calls return
    // the same result.
    if (ended_)
        return *ended_;
    Writer w;
    w.u32(code);
    channel_->process.send(protocol::Command::Finish, w);
    Trace trace;
    auto m = collect(channel_->process, trace);
    ExitResult end;
    // The exit code comes from the guest's Exit event, not from the code asked for, and the trace
    // holds only what happened during finishing.
    if (!asEnd(m, channel_->process, end))
        fail("unexpected event after finish");
    end.trace = trace;
    ended_ = end;
    return end;
}

} // namespace vantu::test
