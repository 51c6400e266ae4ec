/*
 * Drives a guest process from a test over the host protocol: a command goes out, and the thread
 * blocks until its answer comes back. Memory and set-up commands go through `send` and `expect`,
 * which takes exactly one event of the awaited type. Commands that may run module code (`start`,
 * `callAddress`, `measure`, `finish`) use `collect` instead, which files the events reported on
 * the way into a Trace and hands back the one that closes the command. When the process ends
 * during `start`, a call or `finish`, `asEnd` turns that into an ExitResult kept in `ended_`,
 * after which no further call is accepted. Protocol errors and unexpected answers are thrown as
 * runtime_error.
 */
#include "tests/support/guest.h"

#include <map>

#include <stdexcept>

#include "host/common/guest_process.h"
#include "tests/support/images.h"

namespace vantu::test {

namespace command = protocol::command;
namespace event = protocol::event;

namespace {
// Bounds each single send or receive, not a whole command, since `answerDeadline` starts it afresh
// every time: a guest that keeps reporting events may take longer in total. The time-out message
// in `receiveEvent` spells out the 30 s and must change along with this.
constexpr int eventTimeoutMs = 30000;
}

// Owned by the Guest through a plain pointer: created in its constructor, deleted in its
// destructor.
struct Guest::Channel {
    GuestProcess process;
    // Module, then export name and the address to call, which is the call thunk's where the guest
    // reported one. Names are matched exactly and the first match wins.
    std::vector<std::pair<std::string, std::pair<std::string, uint64_t>>> exports;
    std::vector<uint64_t> windowProcedures;
    // Empty until `unmappedAddress` first asks the guest; later calls reuse the answer.
    std::optional<uint64_t> unmapped;
};

// The pointer leads into this ImageInfo's own `sections`, so it lasts no longer than they do; null
// means no section has that name.
const SectionInfo* ImageInfo::section(std::string_view wanted) const
{
    for (const SectionInfo& s : sections)
        if (s.name == wanted)
            return &s;
    return nullptr;
}

// Copies in order of arrival. How kernel calls and callbacks interleave can be seen only in
// `events`, where both stand in one sequence.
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

// Takes the decoded `text` of the debug-log calls; a test that needs the exact UTF-16 units reads
// `rawText` from `kernelCalls` instead.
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

// Being noreturn, it lets the lookups below end without a return value and the switch in
// `receiveEvent` go without breaks after it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("guest: " + what); }

protocol::Deadline answerDeadline() { return protocol::Clock::now() + std::chrono::milliseconds(eventTimeoutMs); }

// The next event, decoded (monostate once the guest has ended).
struct Incoming {
    // Has to stay alive as long as the event is read: keep the whole Incoming, never the event
    // alone, or copy out what is needed.
    protocol::Message message; // the bytes the event's views point into
    protocol::AnyEvent event;
};

Incoming receiveEvent(GuestProcess& process)
{
    Incoming in;
    switch (process.receive(in.message, answerDeadline())) {
    case protocol::Received::TimedOut: fail("no answer from the guest within 30 s");
    case protocol::Received::Broken: fail("the guest broke the host protocol: " + process.receiveError());
    // The event is still monostate here, which is how `asEnd` and `expect` recognise a process
    // that went away without a report.
    case protocol::Received::Ended: return in;
    case protocol::Received::Message: break;
    }
    std::string error;
    if (!protocol::decodeEvent(
            in.message.kind, in.message.payload(), [&](const auto& e) { in.event = e; }, error))
        fail("the guest broke the host protocol: " + error);
    return in;
}

// Only sends; the caller must fetch the answer before the next command, or that command would read
// this one's answer as its own.
template <class T> void send(GuestProcess& process, const T& command)
{
    if (!process.send(command, answerDeadline()))
        fail(std::string("cannot send the ") + protocol::Kind<T>::name + " command");
}

// Reads events into the trace until one that is not a kernel call or a
// callback arrives, and returns that one.
Incoming collect(GuestProcess& process, vantu::test::Trace& trace)
{
    // Traced API calls and window events are filed too, but in lists of their own, so their order
    // against the kernel calls is not kept. Frames, notes and destroyed windows are dropped. The
    // loop ends only by returning the closing event or by an exception.
    for (;;) {
        Incoming in = receiveEvent(process);
        if (auto* k = std::get_if<event::KernelCall>(&in.event)) {
            vantu::test::Event e{vantu::test::Event::Type::Kernel, {}, {}};
            e.kernel.number = k->number;
            e.kernel.argument = k->argument;
            e.kernel.result = k->result;
            // Copied, because `in` and the message bytes under it are gone on the next turn of the
            // loop.
            e.kernel.record.assign(k->record.begin(), k->record.end());
            e.kernel.text = k->logLine;
            e.kernel.rawText = k->rawText;
            e.kernel.texts = k->texts;
            trace.events.push_back(std::move(e));
        } else if (auto* a = std::get_if<event::ApiCall>(&in.event)) {
            trace.apiCalls.push_back(*a);
        } else if (auto* r = std::get_if<event::ApiReturn>(&in.event)) {
            trace.apiReturns.push_back(*r);
        } else if (auto* w = std::get_if<event::WindowCreated>(&in.event)) {
            trace.windowsCreated.push_back(*w);
        } else if (auto* s = std::get_if<event::WindowShown>(&in.event)) {
            trace.windowsShown.push_back(*s);
        } else if (auto* c = std::get_if<event::Callback>(&in.event)) {
            vantu::test::Event e{vantu::test::Event::Type::Callback, {}, {}};
            e.callback.recorder = c->recorder;
            e.callback.args = c->arguments;
            trace.events.push_back(std::move(e));
        } else if (!std::holds_alternative<event::Frame>(in.event) && !std::holds_alternative<event::Note>(in.event) &&
                   !std::holds_alternative<event::WindowDestroyed>(in.event)) {
            return in; // tests read a frame's pixels from guest memory; notes are for users
        }
    }
}

// Turns a final event into how the process ended; false if it is none.
bool asEnd(const Incoming& in, GuestProcess& process, ExitResult& out)
{
    // An ordinary exit carries a code and no message; the two other endings below carry a message
    // and set no code.
    if (auto* exit = std::get_if<event::Exit>(&in.event)) {
        out.how = ExitResult::How::Exited;
        out.exitCode = exit->exitCode;
        return true;
    }
    if (auto* fault = std::get_if<event::Fault>(&in.event)) {
        // A deadlock arrives as a kind of fault but is reported apart, so that a test can tell a
        // guest that waits for ever from one that crashed.
        out.how = fault->kind == protocol::FaultKind::Deadlock ? ExitResult::How::Deadlock : ExitResult::How::Fault;
        out.message = fault->message;
        return true;
    }
    if (std::holds_alternative<std::monostate>(in.event)) {
        out.how = ExitResult::How::Fault;
        // `finish` is called here for the wait status and again by ~Guest, so it must bear being
        // called twice.
        out.message = "the guest process ended without a report (wait status " + std::to_string(process.finish()) + ")";
        return true;
    }
    return false;
}

// The answer of type T to a command; an Error answer or any other ends the test.
template <class T> Incoming expect(GuestProcess& process, const std::string& what)
{
    // Reads one event and skips none: a kernel call or callback arriving here counts as
    // unexpected. Use it only for commands during which the guest reports nothing, and `collect`
    // for the rest.
    Incoming in = receiveEvent(process);
    if (auto* error = std::get_if<event::Error>(&in.event))
        fail(what + ": " + error->message);
    if (auto* fault = std::get_if<event::Fault>(&in.event))
        fail(what + ": " + fault->message);
    if (std::holds_alternative<std::monostate>(in.event))
        fail(what + ": the guest did not answer");
    if (!std::holds_alternative<T>(in.event))
        fail(what + ": unexpected event " + std::to_string(in.message.kind));
    return in;
}

} // namespace

Guest::Guest(Arch arch, bool withCompatibility, bool throughCallThunks, bool withRawLogText)
    : arch_(arch), channel_(new Channel)
{
    // A function-local static, so the preparation runs once per test process, before the first
    // guest is started, however many Guests follow.
    static const bool prepared = (prepareDriverProcess(), true);
    (void)prepared;
    std::string error;
    GuestSandbox sandbox;
    sandbox.benchmarkSignal = benchmarkSignals;
    // The guests built with testing/, which serve the harness's commands.
    if (!channel_->process.start(arch, buildDir() + "/test-guests", error, sandbox))
        fail(error);
    // No program: the test calls the exports itself; no input script: tests
    // queue every message themselves.
    uint32_t flags = (withCompatibility ? protocol::loadCompatibility : 0u) |
                     (throughCallThunks ? protocol::loadTraceCalls : 0u) |
                     (withRawLogText ? protocol::loadRawLogText : 0u);
    // `withCompatibility` is passed on twice, as a flag in the Load and here for the files; the
    // two have to agree.
    LoadFiles files = LoadFiles::open(arch, buildDir() + "/modules", "", withCompatibility);
    if (!channel_->process.load(command::Load{{}, flags, {}}, files, std::nullopt))
        fail("cannot send the Load");
    Incoming in = expect<event::Loaded>(channel_->process, "load");
    const auto& loaded = std::get<event::Loaded>(in.event);
    for (const protocol::ImageReport& report : loaded.images)
        images_.push_back(ImageInfo{report});
    // Keyed by module and name together, since two modules may export the same name. With no
    // traced imports the map stays empty and every export below keeps its own address.
    std::map<std::pair<std::string, std::string>, uint64_t> thunks;
    for (const protocol::TracedImport& t : loaded.tracedImports)
        thunks[{t.module, t.name}] = t.thunk;
    for (const protocol::ExportReport& e : loaded.exports) {
        auto thunk = thunks.find({e.module, e.name});
        // Putting the thunk's address in place of the export's is what makes `call` go through the
        // tracing without knowing of it; `exportAddress` then returns the thunk as well.
        channel_->exports.push_back({e.module, {e.name, thunk == thunks.end() ? e.address : thunk->second}});
    }
    channel_->windowProcedures.assign(loaded.windowProcedures.begin(), loaded.windowProcedures.end());
}

Guest::~Guest()
{
    // The process lives inside the channel, so it has to be finished before the delete.
    channel_->process.finish();
    delete channel_;
}

pid_t Guest::pid() const { return channel_->process.pid(); }

const ImageInfo& Guest::image(std::string_view module) const
{
    for (const ImageInfo& image : images_)
        if (image.name == module)
            return image;
    fail("no image " + std::string(module));
}

// A missing export throws rather than giving 0, so a misspelt name cannot turn into a call to
// address 0.
uint64_t Guest::exportAddress(std::string_view module, std::string_view exportName) const
{
    for (const auto& [m, e] : channel_->exports)
        if (m == module && e.first == exportName)
            return e.second;
    fail(std::string(module) + " exports no " + std::string(exportName));
}

std::vector<uint8_t> Guest::read(uint64_t address, size_t size)
{
    // The size travels as 32 bits, so a single read must stay under 4 GiB; `allocate` has the same
    // limit.
    send(channel_->process, command::Read{address, static_cast<uint32_t>(size)});
    Incoming in = expect<event::Bytes>(channel_->process, "read");
    const auto& bytes = std::get<event::Bytes>(in.event).bytes;
    return {bytes.begin(), bytes.end()};
}

void Guest::write(uint64_t address, const std::vector<uint8_t>& bytes)
{
    send(channel_->process, command::Write{address, bytes});
    expect<event::Done>(channel_->process, "write");
}

uint64_t Guest::readPointer(uint64_t address)
{
    auto b = read(address, pointerSize());
    // Zeroed first because an i386 guest fills only the low four bytes: 78 56 34 12 gives
    // 0x12345678 with the upper half 0. This relies on a little-endian host.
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
    // Copies the low bytes only, so for an i386 guest the upper half is dropped: 0x100000010 is
    // stored as 0x10.
    std::memcpy(b.data(), &value, b.size());
    write(address, b);
}

uint64_t Guest::allocate(size_t size)
{
    send(channel_->process, command::Allocate{static_cast<uint32_t>(size)});
    // The temporary Incoming lives to the end of this statement, long enough for the number to be
    // copied out.
    return std::get<event::Value>(expect<event::Value>(channel_->process, "allocate").event).value;
}

uint64_t Guest::allocateString(std::u16string_view text)
{
    // Room for the text and a terminating zero unit: "AB" takes 6 bytes, 4 of text and 2 of zero,
    // and an empty text takes 2.
    uint64_t address = allocate((text.size() + 1) * 2);
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    write(address, bytes);
    return address;
}

// An index past the procedures the guest reported throws std::out_of_range.
uint64_t Guest::windowProcedure(uint32_t n) { return channel_->windowProcedures.at(n); }

void Guest::setRecorderResult(uint32_t n, uint64_t result)
{
    send(channel_->process, command::SetRecorderResult{n, result});
    expect<event::Done>(channel_->process, "set recorder result");
}

uint64_t Guest::unmappedAddress()
{
    if (!channel_->unmapped) {
        send(channel_->process, command::Unmapped{});
        channel_->unmapped =
            std::get<event::Value>(expect<event::Value>(channel_->process, "unmapped address").event).value;
    }
    return *channel_->unmapped;
}

void Guest::queueMessage(const MessageRecord& message)
{
    send(channel_->process, command::QueueMessage{message});
    expect<event::Done>(channel_->process, "queue message");
}

Trace Guest::start(const StartupSpec& startup)
{
    command::Start c;
    c.processId = startup.processId;
    c.program = startup.program;
    c.programResult = startup.programResult;
    // `nullTable` wins over `slots` when both are set; with neither, the table is made from the
    // loaded modules.
    c.table = startup.nullTable ? protocol::TableKind::Null
              : startup.slots   ? protocol::TableKind::Custom
                                : protocol::TableKind::Modules;
    if (startup.slots)
        for (const auto& slot : *startup.slots)
            c.slots.push_back({slot.kind, slot.module, slot.result});
    // The flag keeps a count of 0 that a test asks for apart from no count given, as both send 0
    // in the next field.
    c.hasSlotCount = startup.slotCount.has_value();
    c.slotCount = startup.slotCount.value_or(0);
    c.tableAddressHigh = static_cast<uint32_t>(startup.tableAddressHigh);
    send(channel_->process, c);
    Trace trace;
    Incoming in = collect(channel_->process, trace);
    // Ready leaves `ended_` unset and calls may follow. If start-up ends the process instead,
    // nothing is thrown: the trace so far is returned and the test must look at `ended()`.
    if (std::holds_alternative<event::Ready>(in.event))
        return trace;
    if (auto* error = std::get_if<event::Error>(&in.event))
        fail("start failed: " + error->message);
    ExitResult end;
    asEnd(in, channel_->process, end);
    // Copied, not moved, since the same trace is also returned to the caller.
    end.trace = trace;
    ended_ = end;
    return trace;
}

CallResult Guest::call(std::string_view module, std::string_view exportName, std::vector<Arg> args, CallConv conv,
                       bool floatResult)
{
    return callAddress(exportAddress(module, exportName), std::move(args), conv, floatResult);
}

namespace {
// A call's target, convention and arguments, as Call and Measure carry them.
protocol::CallTarget callTarget(uint64_t address, const std::vector<Arg>& args, CallConv conv, bool floatResult)
{
    protocol::CallTarget target;
    target.address = address;
    // Cdecl and a floating-point result have flags; any other convention sends no flag and so
    // means stdcall.
    target.flags = (conv == CallConv::Cdecl ? protocol::callCdecl : 0) | (floatResult ? protocol::callFloatResult : 0);
    for (const Arg& a : args) {
        target.arguments.push_back({a.width, a.value});
    }
    return target;
}

} // namespace

CallResult Guest::callAddress(uint64_t address, std::vector<Arg> args, CallConv conv, bool floatResult)
{
    // Checked before sending, so the test is told why the process ended instead of meeting a
    // failed send.
    if (ended_)
        fail("the process has ended: " + ended_->message);
    send(channel_->process, command::Call{callTarget(address, args, conv, floatResult)});
    CallResult result;
    Incoming in = collect(channel_->process, result.trace);
    if (auto* done = std::get_if<event::CallDone>(&in.event)) {
        result.value = done->value;
        result.valueHigh = done->valueHigh;
        result.floatValue = done->floatValue;
        result.bytesRemoved = done->bytesRemoved;
        result.calleeSavedKept = done->calleeSavedKept;
        return result;
    }
    if (auto* error = std::get_if<event::Error>(&in.event))
        fail("call failed: " + error->message);
    // The call never returned: the result carries only its trace, so check `ended()` before
    // trusting its value.
    ExitResult end;
    asEnd(in, channel_->process, end);
    end.trace = result.trace;
    ended_ = end;
    return result;
}

uint64_t Guest::measure(Measure what, uint32_t iterations, uint64_t address, std::vector<Arg> args, uint64_t size,
                        CallConv conv)
{
    send(channel_->process, command::Measure{what, callTarget(address, args, conv, false), iterations, size});
    // What the calls reported on the way (kernel calls, traced calls) is not kept.
    Trace reported;
    // Unlike `callAddress`, a process that ends here is thrown as an unexpected event and not
    // recorded in `ended_`.
    Incoming in = collect(channel_->process, reported);
    if (auto* value = std::get_if<event::Value>(&in.event))
        return value->value;
    if (auto* error = std::get_if<event::Error>(&in.event))
        fail("measure: " + error->message);
    fail("measure: unexpected event " + std::to_string(in.message.kind));
}

ExitResult Guest::finish(uint32_t code)
{
    // The first ending stands: after `finish(5)`, a `finish(7)` sends nothing and returns the
    // earlier result, as it does after a fault in a call.
    if (ended_)
        return *ended_;
    send(channel_->process, command::Finish{code});
    Trace trace;
    Incoming in = collect(channel_->process, trace);
    ExitResult end;
    if (!asEnd(in, channel_->process, end))
        fail("unexpected event after finish");
    // Holds only what was reported after the Finish command; earlier events are in the traces that
    // `start` and the calls returned.
    end.trace = trace;
    ended_ = end;
    return end;
}

} // namespace vantu::test
