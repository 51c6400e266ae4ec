/*
 * Turns the events of a run into JSON lines and counts calls, delivered messages and frames,
 * whether or not a trace is open. An event's method builds its record and passes it through write,
 * which first puts out any call still held back, so the lines keep the order of the events. A
 * program's call is held until the next record shows whether its return follows directly; if it
 * does, the two become one line. The import names must be loaded before calls arrive, since calls
 * carry only an index into them. An engaged result means the run should end.
 */
#include "host/runner/trace_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/common/hex.h"
#include "host/runner/exit_status.h"
#include "host/runner/stop_signals.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"

namespace vantu::runner {

namespace {

uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Refuses a record shorter than the structure, so the copy never reads past its end; extra bytes
// are ignored.
template <class Record> bool recordFrom(const protocol::event::KernelCall& call, Record& out)
{
    if (call.record.size() < sizeof out)
        return false;
    std::memcpy(&out, call.record.data(), sizeof out);
    return true;
}

// A hostile guest may send ever new windows, messages or imports: a
// summary keeps at most this many of each, and counts the rest together.
constexpr size_t maxCountedNames = 256;

// Names already in the map keep their own count once it is full; only new ones go to the rest
// entry. That entry comes on top, so a map can hold 257 names.
template <class Map> typename Map::mapped_type& counted(Map& map, const std::string& name, const char* rest)
{
    if (map.size() >= maxCountedNames && !map.count(name))
        return map[rest];
    return map[name];
}

} // namespace

TraceOutput::TraceOutput(OutputBudget& budget) : budget_(budget), start_(monotonicNanoseconds()) { }

bool TraceOutput::open(const std::string& path, std::ostream& standardOutput, std::string& error)
{
    path_ = path;
    if (path == "-") {
        out_ = &standardOutput;
        return true;
    }
    // On failure out_ stays null, so writing() remains false and later events are only counted.
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_) {
        error = std::strerror(errno);
        return false;
    }
    out_ = &file_;
    return true;
}

int64_t TraceOutput::sinceStart(uint64_t guestTime)
{
    // The guest's clock is CLOCK_MONOTONIC too; a guest may lie about it.
    int64_t us = guestTime >= start_ ? static_cast<int64_t>((guestTime - start_) / 1000) : 0;
    lastGuestTime_ = us;
    return us;
}

// Reads the runner's own clock and leaves lastGuestTime_ alone, unlike sinceStart.
int64_t TraceOutput::now() const
{
    uint64_t t = monotonicNanoseconds();
    return t >= start_ ? static_cast<int64_t>((t - start_) / 1000) : 0;
}

std::string TraceOutput::exportName(uint32_t import) const
{
    return import < imports_.size() ? imports_[import] : "unknown import " + std::to_string(import);
}

std::optional<RunEnd> TraceOutput::loaded(const protocol::event::Loaded& loaded)
{
    // Replaces the list as a whole, because a traced import's number is its position here.
    imports_.clear();
    for (const protocol::TracedImport& i : loaded.tracedImports)
        imports_.push_back(i.module + ".dll!" + i.name);
    return std::nullopt;
}

std::optional<RunEnd> TraceOutput::kernelCall(const protocol::event::KernelCall& call, const std::string& line,
                                              const WindowTable& windows)
{
    if (call.number == callGetMessage) {
        GetMessageRecord r;
        // A result of 1 delivered a message; with 0 the record counts only if it holds WM_QUIT.
        // Other results delivered nothing. The limit on names applies twice, to the windows and to
        // the messages within each window.
        if (recordFrom(call, r) && (call.result == 1 || (call.result == 0 && r.message.message == WM_QUIT)))
            ++counted(counted(counts_.messagesPerWindow, windowByHandle(windows, r.message.hwnd), "other windows"),
                      messageName(r.message.message), "other messages");
    }
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = sinceStart(call.time);
    record["event"] = "kernel";
    // Merged in after "us" and "event", so those two lead the line: the ordered JSON type keeps
    // keys as inserted.
    record.update(kernelCallRecord(call, line, &windows));
    return write(std::move(record));
}

std::optional<RunEnd> TraceOutput::queued(const protocol::event::MessageQueued& queued, const WindowTable& windows)
{
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = sinceStart(queued.time);
    record["event"] = "queued";
    // Input has a reserved rule value, so it is tested first. A rule without an origin is numbered
    // from one: index 4 with three origins becomes "rule 5".
    record["by"] = queued.rule == protocol::event::queuedByInput ? "input"
                   : queued.rule < ruleOrigins_.size()           ? ruleOrigins_[queued.rule]
                                                                 : "rule " + std::to_string(queued.rule + 1);
    record["message"] = decodeRecordForReading(RecordTraits<MessageRecord>::layout,
                                               reinterpret_cast<const uint8_t*>(&queued.message), {}, windows);
    return write(std::move(record));
}

std::optional<RunEnd> TraceOutput::frame(const protocol::event::Frame& frame)
{
    std::string window = "window " + std::to_string(frame.window);
    ++counted(counts_.framesPerWindow, window, "other windows");
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    // Presented during the swap call that is reported after it.
    record["us"] = lastGuestTime_;
    record["event"] = "frame";
    record["window"] = window;
    record["frame"] = frame.frameNumber;
    record["width"] = frame.width;
    record["height"] = frame.height;
    return write(std::move(record));
}

namespace {

TraceRecord position(int32_t value)
{
    return value == CW_USEDEFAULT ? TraceRecord("CW_USEDEFAULT") : TraceRecord(value);
}

} // namespace

std::optional<RunEnd> TraceOutput::windowCreated(const protocol::event::WindowCreated& created)
{
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = sinceStart(created.time);
    record["event"] = "created";
    record["window"] = "window " + std::to_string(created.window);
    record["id"] = hex(created.id);
    record["hwnd"] = hex(created.hwnd);
    record["className"] = created.className;
    record["name"] = created.name;
    record["style"] = hex(created.style);
    record["classStyle"] = hex(created.classStyle);
    record["asked"] = {{"x", position(created.askedX)},
                       {"y", position(created.askedY)},
                       {"width", position(created.askedWidth)},
                       {"height", position(created.askedHeight)}};
    record["given"] = {{"x", created.x}, {"y", created.y}, {"width", created.width}, {"height", created.height}};
    record["visible"] = created.visible;
    return write(std::move(record));
}

std::optional<RunEnd> TraceOutput::windowShown(const protocol::event::WindowShown& shown)
{
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = sinceStart(shown.time);
    record["event"] = shown.visible ? "shown" : "hidden";
    record["window"] = "window " + std::to_string(shown.window);
    // Stays null for a command without a name, which is then written as its number.
    const char* name = nullptr;
    for (const NamedValue& c : showCommandNames)
        if (c.value == shown.command)
            name = c.name;
    record["command"] = name ? TraceRecord(name) : TraceRecord(shown.command);
    return write(std::move(record));
}

std::optional<RunEnd> TraceOutput::windowDestroyed(const protocol::event::WindowDestroyed& destroyed)
{
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = sinceStart(destroyed.time);
    record["event"] = "destroyed";
    record["window"] = "window " + std::to_string(destroyed.window);
    return write(std::move(record));
}

std::optional<RunEnd> TraceOutput::apiCall(const protocol::event::ApiCall& call)
{
    std::string name = exportName(call.import);
    // Numbers outside the import list share one key, so a guest that makes them up cannot grow the
    // map.
    ++counts_.callsPerExport[call.import < imports_.size() ? name : "unknown imports"];
    if (!writing())
        return std::nullopt;
    // A call still held here has another call inside it, so it goes out first, without a result.
    if (auto ended = flushPendingCall())
        return ended;
    TraceRecord record;
    record["us"] = sinceStart(call.time);
    record["event"] = "call";
    record["export"] = name;
    TraceRecord arguments = TraceRecord::array();
    for (uint64_t a : call.arguments)
        arguments.push_back(hex(a));
    record["arguments"] = std::move(arguments);
    record["caller"] = call.caller;
    // Held, not written: apiReturn may still add the result, and any other record flushes it
    // through write.
    pendingCall_ = std::move(record);
    pendingImport_ = call.import;
    return std::nullopt;
}

std::optional<RunEnd> TraceOutput::apiReturn(const protocol::event::ApiReturn& done)
{
    if (!writing())
        return std::nullopt;
    // For A calling B, A is flushed when B arrives, B's return joins B's record, and A's return
    // finds nothing pending and gets a line of its own.
    if (pendingCall_ && pendingImport_ == done.import) {
        // Nothing happened inside the call: one record says it all.
        TraceRecord record = std::move(*pendingCall_);
        pendingCall_.reset();
        record["result"] = hex(done.result);
        record["returnUs"] = sinceStart(done.time);
        return put(record);
    }
    if (auto ended = flushPendingCall())
        return ended;
    TraceRecord record;
    record["us"] = sinceStart(done.time);
    record["event"] = "return";
    record["export"] = exportName(done.import);
    record["result"] = hex(done.result);
    return put(record);
}

std::optional<RunEnd> TraceOutput::finish(const RunEnd& end, std::optional<uint32_t> exitCode)
{
    if (!writing())
        return std::nullopt;
    TraceRecord record;
    record["us"] = now();
    record["event"] = "end";
    record["status"] = end.status;
    // An exit code takes precedence; the signal is named only when the program gave none and the
    // status stands for one.
    if (exitCode)
        record["exitCode"] = *exitCode;
    else if (const char* signal = stopSignalOfStatus(end.status))
        record["signal"] = signal;
    if (!end.line.empty())
        record["line"] = end.line;
    if (auto ended = write(std::move(record)))
        return ended;
    // A full disk may show only when buffered lines are really written, so the stream is flushed
    // and tested once more.
    out_->flush();
    if (!*out_)
        return failed();
    return std::nullopt;
}

std::optional<RunEnd> TraceOutput::write(TraceRecord record)
{
    if (auto ended = flushPendingCall())
        return ended;
    return put(record);
}

std::optional<RunEnd> TraceOutput::flushPendingCall()
{
    if (!pendingCall_)
        return std::nullopt;
    TraceRecord record = std::move(*pendingCall_);
    // Moving the record out leaves the optional engaged, so it must be reset or the same call
    // would be flushed again.
    pendingCall_.reset();
    return put(record);
}

std::optional<RunEnd> TraceOutput::put(const TraceRecord& record)
{
    // Texts from the guest may be anything: invalid UTF-8 is replaced.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Checked before anything is written, so a line that goes over the budget is left out whole
    // rather than cut in the middle. The line break is part of the size.
    if (!budget_.bytesFit(line.size()))
        return budget_.bytesReached();
    budget_.bytes += line.size();
    *out_ << line;
    if (!*out_)
        return failed();
    return std::nullopt;
}

RunEnd TraceOutput::failed() const
{
    return {outputFailed, (path_ == "-" ? std::string("cannot write the trace to standard output")
                                        : "cannot write the trace file " + path_) +
                              ": " + std::strerror(errno)};
}

} // namespace vantu::runner
