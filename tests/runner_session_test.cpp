// The runner's session against a guest that sends whatever it likes: the
// bytes come from the test through a real shared ring and its doorbell,
// so the session decodes them exactly as it decodes a guest process's
// channel. Every malformed or
// impossible message ends the run with "the guest broke the host
// protocol" (115), never a crash, a throw or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/common/shared_ring.h"
#include "host/runner/session.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"

namespace {

using namespace vantu;
using namespace vantu::runner;
namespace event = protocol::event;
using Bytes = std::vector<uint8_t>;

Bytes framed(uint32_t kind, const Bytes& payload, uint32_t announced)
{
    Bytes out(8);
    std::memcpy(out.data(), &kind, 4);
    std::memcpy(out.data() + 4, &announced, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
Bytes framed(uint32_t kind, const Bytes& payload)
{
    return framed(kind, payload, static_cast<uint32_t>(payload.size()));
}

template <class E> Bytes payloadOf(const E& e) { return wire::payloadBytes(wire::encode(e)); }
template <class E> Bytes message(const E& e) { return framed(protocol::Kind<E>::number, payloadOf(e)); }
// A kind's number, for headers a test frames by hand around bytes of its own.
template <class E> constexpr uint32_t kindOf = protocol::Kind<E>::number;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

event::KernelCall logLine(std::string text)
{
    event::KernelCall call;
    call.number = callDebugLog;
    call.logLine = std::move(text);
    return call;
}

// The scripted guest's shared memory: its arena holds the pixels the
// script's frames point at.
constexpr uint64_t scriptedMemory = 1u << 20;
constexpr uint64_t arenaStart = shared::arenaOffset;
constexpr uint64_t arenaEnd = shared::areaSize(scriptedMemory);

// A guest whose channel carries the given bytes; with `flood` it then
// repeats that message for as long as the session reads, and with `stall`
// it keeps the channel open without another byte. `pixels` lie at the
// start of the arena; with `forgedHead` the ring then claims that many
// bytes more than were written.
class ScriptedGuest : public GuestConnection {
public:
    ScriptedGuest(Bytes script, bool stall, Bytes flood = {}, const Bytes& pixels = {}, uint32_t forgedHead = 0)
    {
        std::string error;
        EXPECT_TRUE(area_.create(scriptedMemory, error)) << error;
        void* arena = mmap(nullptr, scriptedMemory, PROT_READ | PROT_WRITE, MAP_SHARED, area_.fd(),
                           static_cast<off_t>(arenaStart));
        EXPECT_NE(arena, MAP_FAILED);
        std::copy(pixels.begin(), pixels.end(), static_cast<uint8_t*>(arena));
        munmap(arena, scriptedMemory);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        reader_.emplace(std::make_unique<RingSource>(area_, readEnd_), protocol::eventSizeLimit);
        writer_ = std::thread([this, script = std::move(script), stall, flood = std::move(flood), forgedHead] {
            RingWriter ring(area_.control(), area_.ring(), writeEnd_);
            writeAll(ring, script);
            if (forgedHead != 0)
                area_.control()->head.value += forgedHead;
            while (!flood.empty() && !stopped_) {
                if (!writeAll(ring, flood))
                    break;
                ++floodsWritten_;
            }
            while (stall && !stopped_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            closeWriteEnd();
        });
    }
    ~ScriptedGuest() override
    {
        // Telling the writer the driver is gone frees it from a full ring.
        kill();
        markDriverGone(*area_.control());
        writer_.join();
        close(readEnd_);
    }
    bool send(uint32_t, wire::Encoded, protocol::Deadline) override { return true; }
    protocol::Received receive(protocol::Message& out, protocol::Deadline deadline) override
    {
        return reader_->next(out, deadline);
    }
    std::string receiveError() const override { return reader_->error(); }
    std::optional<std::span<const uint8_t>> framePixels(const event::Frame& frame) const override
    {
        return area_.arenaBytes(frame.pixelsOffset, protocol::framePixelBytes(frame));
    }
    void kill() override { stopped_ = true; }
    int finish() override { return 0; }
    // The flood messages put into the ring whole.
    uint64_t floodsWritten() const { return floodsWritten_; }

private:
    static bool writeAll(RingWriter& ring, const Bytes& bytes)
    {
        return ring.put(bytes.data(), bytes.size()) && ring.wake(true);
    }
    void closeWriteEnd()
    {
        close(writeEnd_);
        writeEnd_ = -1;
    }
    SharedArea area_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::optional<protocol::MessageReader> reader_;
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> floodsWritten_{0};
    std::thread writer_;
};

struct SessionRun {
    RunEnd end;
    std::string log;
    std::string notes;
    double seconds = 0;
};

// Each test its own folder: the tests run in parallel.
std::string framesFolder()
{
    return testing::TempDir() + "/scripted-frames-" + testing::UnitTest::GetInstance()->current_test_info()->name();
}

SessionRun runScripted(ScriptedGuest& guest, double timeout = 0, OutputLimits limits = {},
                       const std::string& tracePath = "")
{
    std::signal(SIGPIPE, SIG_IGN);
    SessionRun run;
    std::ostringstream log, notes;
    OutputBudget budget{limits};
    LogOutput logOutput(log, false, budget);
    TraceOutput traceOutput(budget);
    if (!tracePath.empty()) {
        std::string error;
        EXPECT_TRUE(traceOutput.open(tracePath, log, error)) << error;
    }
    std::string frames = framesFolder();
    std::filesystem::create_directories(frames);
    FrameOutput frameOutput(frames, "scripted", "x86_64", budget);
    SessionOutput output{logOutput, frameOutput, notes, false, nullptr, tracePath.empty() ? nullptr : &traceOutput};
    SessionSettings settings;
    settings.timeoutSeconds = timeout;
    auto begin = std::chrono::steady_clock::now();
    run.end = runSession(guest, settings, output);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.log = log.str();
    run.notes = notes.str();
    return run;
}

const Bytes loaded = message(event::Loaded{});

// The kernel's word that it made window `number` with that id and size.
Bytes windowMade(uint32_t number, uint32_t width = 10, uint32_t height = 10, uint64_t id = 0)
{
    event::WindowCreated created;
    created.window = number;
    created.id = id ? id : number;
    created.hwnd = 0x5000 + number;
    created.width = width;
    created.height = height;
    return message(created);
}

Bytes u32le(uint32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

struct HostileCase {
    const char* what;
    Bytes bytes;
    int status;
    const char* line; // a part of the run's line
};

TEST(RunnerSession, MalformedOrImpossibleMessagesEndTheRunWithTheirOwnStatus)
{
    event::Frame pastTheArena{1, 1, 10, 10, arenaEnd - 4};
    event::Frame inTheRing{1, 1, 10, 10, shared::ringOffset};
    event::Frame tooWide{1, 1, 9000, 1, arenaStart};
    event::Frame frameZero{1, 0, 1, 1, arenaStart};
    event::Frame fits{1, 1, 10, 10, arenaStart};
    event::Frame secondFrame{1, 2, 10, 10, arenaStart};
    event::Frame moved{1, 2, 10, 10, arenaStart + 4096};
    event::Frame otherWindow{2, 1, 10, 10, arenaStart + 200};
    event::Frame otherSize{1, 1, 10, 11, arenaStart};
    event::WindowShown showUnknown{0, 3, SW_SHOWDEFAULT, true};
    const Bytes oneWindow = loaded + windowMade(1);
    const HostileCase cases[] = {
        {"unknown kind", framed(999, {}), 115, "the guest broke the host protocol: a message of unknown kind 999"},
        {"header above the kind's limit", loaded + framed(kindOf<event::Exit>, Bytes(1000)), 115, "above its limit"},
        {"payload that ends early", loaded + framed(kindOf<event::Exit>, Bytes(2)), 115, "ends early"},
        {"bytes after the last field", loaded + framed(kindOf<event::KernelCall>, payloadOf(logLine("x")) + Bytes(4)),
         115, "left over"},
        {"unknown fault kind", loaded + framed(kindOf<event::Fault>, u32le(99) + u32le(0)), 115, "an unknown value 99"},
        {"error kind none", framed(kindOf<event::Error>, u32le(0) + u32le(0)), 115, "an unknown value 0"},
        {"text longer than its limit", loaded + framed(kindOf<event::Fault>, u32le(1) + u32le(0xFFFFFFF0)), 115,
         "above the limit"},
        {"count longer than the message", framed(kindOf<event::Loaded>, u32le(0) + u32le(1000) + Bytes(64)), 115,
         "longer than the message"},
        {"frame whose pixels run past the shared memory", loaded + message(pastTheArena), 115,
         "pixels lie outside the shared memory"},
        {"frame whose pixels lie in the ring", loaded + message(inTheRing), 115,
         "pixels lie outside the shared memory"},
        {"frame wider than any framebuffer", loaded + message(tooWide), 115, "impossible size"},
        {"frame numbered 0", loaded + message(frameZero), 115, "numbered 0"},
        // Frames are held to the windows the kernel made.
        {"frame for a window never made", loaded + message(fits), 115, "a frame for a window that is not live"},
        {"frame for a destroyed window", oneWindow + message(event::WindowDestroyed{0, 1}) + message(fits), 115,
         "a frame for a window that is not live"},
        {"frame of another size than its window", oneWindow + message(otherSize), 115, "of another size"},
        {"frame whose pixels moved", oneWindow + message(fits) + message(moved), 115, "moved"},
        {"frame out of its window's order", oneWindow + message(fits) + message(fits), 115,
         "out of its window's order"},
        // Forged frames of many windows at the same pixels would make
        // the runner hold each one's surface.
        {"frames of two windows at the same pixels", oneWindow + windowMade(2) + message(fits) + message(otherWindow),
         115, "overlap another window's framebuffer"},
        {"window made out of order", loaded + windowMade(2), 115, "out of order"},
        {"window made with another's id", oneWindow + windowMade(2, 10, 10, 1), 115, "another window's id"},
        {"window larger than any framebuffer", loaded + windowMade(1, 9000, 1), 115, "impossible size"},
        {"window shown that was never made", oneWindow + message(showUnknown), 115, "not live"},
        {"window destroyed twice",
         oneWindow + message(event::WindowDestroyed{0, 1}) + message(event::WindowDestroyed{0, 1}), 115, "not live"},
        {"a window's frames as the kernel sends them",
         oneWindow + message(fits) + message(secondFrame) + message(event::Exit{4}), 4, ""},
        {"second Loaded", loaded + loaded, 115, "a second Loaded event"},
        {"kernel call before Loaded", message(logLine("early")), 115, "before the program was loaded"},
        {"wait for input before Loaded", message(event::WaitingForInput{}), 115, "before the program was loaded"},
        {"answer never asked for", loaded + message(event::CallDone{}), 115, "which the runner never asks for"},
        {"header cut short", loaded + Bytes{static_cast<uint8_t>(kindOf<event::Exit>), 0, 0}, 115,
         "ended inside a message header"},
        {"payload cut short", loaded + framed(kindOf<event::KernelCall>, Bytes(10), 100), 115,
         "the channel ended after 10 of"},
        {"no report at all", loaded, 114, "ended without a report"},
        {"a forged exit", loaded + message(event::Exit{3}), 3, ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGuest guest(c.bytes, false);
        SessionRun run = runScripted(guest);
        EXPECT_EQ(run.end.status, c.status) << run.end.line;
        EXPECT_NE(run.end.line.find(c.line), std::string::npos) << run.end.line;
        EXPECT_EQ(run.end.line.find('\n'), std::string::npos) << run.end.line;
    }
}

// A guest that asks to be woken in weeks is answered at the deadline: its
// wait holds the runner no longer than the time limit.
TEST(RunnerSession, AWaitForInputEndsAtTheDeadline)
{
    ScriptedGuest guest(loaded + message(event::WaitingForInput{protocol::noWake - 1}), false);
    SessionRun run = runScripted(guest, 0.3);
    EXPECT_EQ(run.end.status, 124) << run.end.line;
    EXPECT_LT(run.seconds, 10) << "the deadline held";
}

// The ring's counters are the guest's to write: one that claims more than
// the ring holds is a broken channel, not a read past it.
TEST(RunnerSession, RingThatClaimsMoreThanItHoldsBreaksTheProtocol)
{
    for (uint32_t forged : {shared::ringCapacity + 1, 0x80000000u}) {
        SCOPED_TRACE(forged);
        ScriptedGuest guest(loaded, true, {}, {}, forged);
        SessionRun run = runScripted(guest, 5);
        EXPECT_EQ(run.end.status, 115) << run.end.line;
        EXPECT_NE(run.end.line.find("more than it holds"), std::string::npos) << run.end.line;
    }
}

// A load the guest refuses ends with the status of its cause: the
// program's (an image that cannot be mapped is as good as malformed), the
// machine's, or the runner's own when the guest cannot do what it was asked.
TEST(RunnerSession, RefusedLoadsEndWithTheStatusOfTheirCause)
{
    struct Case {
        protocol::ErrorKind kind;
        int status;
    } const cases[] = {
        {protocol::ErrorKind::LoadFailed, 125},
        {protocol::ErrorKind::Malformed, 125},
        {protocol::ErrorKind::SandboxUnavailable, 118},
        {protocol::ErrorKind::BadCommand, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.kind));
        ScriptedGuest guest(message(event::Error{c.kind, "refused"}), false);
        SessionRun run = runScripted(guest, 10);
        EXPECT_EQ(run.end.status, c.status) << run.end.line;
        EXPECT_EQ(run.end.line, (c.status == 104 ? "internal error: the guest cannot do what the runner asked: " : "") +
                                    std::string("refused"));
    }
}

// A message larger than the whole ring streams through it.
TEST(RunnerSession, MessageLargerThanTheRingArrivesWhole)
{
    std::string report(protocol::maxReport, 'r');
    static_assert(protocol::maxReport >= shared::ringCapacity, "with its header the message outgrows the ring");
    ScriptedGuest guest(loaded + message(event::Fault{protocol::FaultKind::Crash, report}), false);
    SessionRun run = runScripted(guest, 10);
    EXPECT_EQ(run.end.status, 110) << run.end.line.substr(0, 200);
    EXPECT_EQ(run.end.line, report);
}

// A header whose payload never comes, or a channel that never pauses,
// cannot hold the run past its deadline.
TEST(RunnerSession, DeadlineHoldsWhateverTheChannelDoes)
{
    ScriptedGuest stalled(loaded + framed(kindOf<event::KernelCall>, Bytes(10), 100), true);
    SessionRun half = runScripted(stalled, 0.3);
    EXPECT_EQ(half.end.status, 124) << half.end.line;
    EXPECT_LT(half.seconds, 2.0);

    ScriptedGuest busy(loaded, false, message(logLine("again")));
    SessionRun flood = runScripted(busy, 0.3, OutputLimits{1000, 1ull << 30, 1ull << 40});
    EXPECT_EQ(flood.end.status, 124) << flood.end.line;
    EXPECT_LT(flood.seconds, 2.0);
    EXPECT_NE(flood.log.find("again\n"), std::string::npos);
    // Ended at its deadline, the guest loses none of the lines it logged:
    // what was still in the ring is printed before the run's last line.
    uint64_t printed = static_cast<uint64_t>(std::count(flood.log.begin(), flood.log.end(), '\n'));
    EXPECT_EQ(printed, busy.floodsWritten());

    // A deadline that passes before the session has read anything.
    Bytes lines = loaded;
    for (int i = 0; i < 1000; ++i)
        lines = lines + message(logLine("line " + std::to_string(i)));
    ScriptedGuest late(lines, false);
    SessionRun drained = runScripted(late, 1e-9);
    EXPECT_EQ(drained.end.status, 124) << drained.end.line;
    EXPECT_EQ(std::count(drained.log.begin(), drained.log.end(), '\n'), 1000);
    EXPECT_NE(drained.log.find("line 999\n"), std::string::npos);
}

// Text that is not UTF-8 reaches the log and the trace with U+FFFD in
// place of each ill-formed part; a report cannot forge a second line.
TEST(RunnerSession, InvalidUtf8BecomesReplacementCharacters)
{
    std::string trace = testing::TempDir() + "/scripted-trace.jsonl";
    ScriptedGuest guest(loaded +
                            message(logLine("a\xFF"
                                            "b\xE2\x82"
                                            "c\xED\xA0\x80"
                                            "d\xC0\xAF")) +
                            message(event::Exit{0}),
                        false);
    SessionRun run = runScripted(guest, 0, {}, trace);
    EXPECT_EQ(run.end.status, 0) << run.end.line;
    const std::string expected = "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD";
    EXPECT_EQ(run.log, expected + "\n");
    std::ifstream in(trace);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(nlohmann::json::parse(line)["line"], expected);

    ScriptedGuest forging(loaded + message(event::Fault{protocol::FaultKind::Crash, "x\rvantu: forged\x1b[2J"}), false);
    SessionRun forged = runScripted(forging);
    EXPECT_EQ(forged.end.status, 110);
    EXPECT_EQ(forged.end.line, "x\\x0dvantu: forged\\x1b[2J");
}

// The trace's records from events that make no sense: a traced call of an
// import the guest never declared, a return without its call, a queued
// message of a rule that does not exist, a window text that is not UTF-8.
// Each is traced as what it is, and the run goes on to its end.
TEST(RunnerSession, TraceRecordsWhatAHostileGuestSendsAsSuch)
{
    std::string trace = testing::TempDir() + "/scripted-hostile-trace.jsonl";
    event::Loaded withImport;
    withImport.tracedImports.push_back({"user32", "GetFocus", 0x1000});
    event::ApiCall call;
    call.import = 5;
    call.arguments = {1, 2};
    call.caller = "x\xFFy";
    event::ApiReturn done;
    done.import = 9;
    CreateWindowRecord create{};
    create.windowName = 0x20000;
    event::KernelCall created;
    created.number = callCreateWindow;
    created.result = 1;
    std::vector<uint8_t> createBytes(sizeof create);
    std::memcpy(createBytes.data(), &create, sizeof create);
    created.record = createBytes;
    created.texts = {{offsetof(CreateWindowRecord, windowName), true, "bad \xC0 text"}, {999, true, "nowhere"}};
    event::MessageQueued queued;
    queued.rule = 77;
    ScriptedGuest guest(message(withImport) + message(call) + message(done) + windowMade(1) + message(created) +
                            message(queued) + message(event::Exit{3}),
                        false);
    SessionRun run = runScripted(guest, 0, {}, trace);
    EXPECT_EQ(run.end.status, 3) << run.end.line;
    std::ifstream in(trace);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0]["export"], "unknown import 5");
    EXPECT_EQ(records[0]["caller"], "x\uFFFDy");
    EXPECT_EQ(records[1]["event"], "return");
    EXPECT_EQ(records[1]["export"], "unknown import 9");
    EXPECT_EQ(records[2]["event"], "created");
    EXPECT_EQ(records[3]["decoded"]["windowName"], "bad \uFFFD text");
    EXPECT_EQ(records[3]["decoded"]["result"], "window 1");
    EXPECT_EQ(records[4]["by"], "rule 78");
    EXPECT_EQ(records.back()["event"], "end");
    EXPECT_EQ(records.back()["exitCode"], 3);
}

// A frame file is named by its window's number in creation order, as the
// trace names the window, whichever window presents first.
TEST(RunnerSession, FrameFilesAreNamedByTheWindowsNumber)
{
    Bytes pixels(10 * 10 * 4 * 2, 0x7F);
    std::string folder = framesFolder();
    std::filesystem::remove_all(folder);
    ScriptedGuest guest(loaded + windowMade(1) + windowMade(2) + message(event::Frame{2, 1, 10, 10, arenaStart}) +
                            message(event::Frame{1, 1, 10, 10, arenaStart + 400}) + message(event::Exit{0}),
                        false, {}, pixels);
    SessionRun run = runScripted(guest);
    EXPECT_EQ(run.end.status, 0) << run.end.line;
    EXPECT_TRUE(std::filesystem::exists(folder + "/scripted-x86_64-window2-frame1.png")) << run.notes;
    EXPECT_TRUE(std::filesystem::exists(folder + "/scripted-x86_64-window1-frame1.png")) << run.notes;
}

// Each output limit ends the run with its own line; a frame over the byte
// budget leaves no file behind.
TEST(RunnerSession, OutputLimitsEndTheRun)
{
    Bytes pixels(64 * 64 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    Bytes frames = loaded + windowMade(1, 64, 64);
    for (uint32_t n = 1; n <= 3; ++n)
        frames = frames + message(event::Frame{1, n, 64, 64, arenaStart});
    ScriptedGuest framesGuest(frames + message(event::Exit{0}), false, {}, pixels);
    SessionRun tooMany = runScripted(framesGuest, 0, OutputLimits{2, 1ull << 30, 1ull << 20});
    EXPECT_EQ(tooMany.end.status, 108);
    EXPECT_NE(tooMany.end.line.find("--max-frames"), std::string::npos) << tooMany.end.line;

    std::string folder = framesFolder();
    std::filesystem::remove_all(folder);
    ScriptedGuest bytesGuest(frames, false, {}, pixels);
    SessionRun tooLarge = runScripted(bytesGuest, 0, OutputLimits{100, 100, 1ull << 20});
    EXPECT_EQ(tooLarge.end.status, 108);
    EXPECT_NE(tooLarge.end.line.find("--max-output"), std::string::npos) << tooLarge.end.line;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a partial picture was left";

    ScriptedGuest logGuest(loaded + message(logLine("0123456789")) + message(logLine("0123456789")), false);
    SessionRun tooLong = runScripted(logGuest, 0, OutputLimits{100, 1ull << 30, 15});
    EXPECT_EQ(tooLong.end.status, 108);
    EXPECT_NE(tooLong.end.line.find("--max-log"), std::string::npos) << tooLong.end.line;
    EXPECT_EQ(tooLong.log, "0123456789\n");
}

} // namespace
