// The channel between a guest process and the program driving it (the
// runner or the test harness): every message kind, declared once with its
// fields and their limits. A message travels as a u32 kind, a u32 payload
// size and the payload its fields() encode (host/common/wire.h). The
// commands go from the driver to the guest, the events back; the driver
// decodes events as hostile data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/common/wire.h"
#include "native/kernel_calls/records.h"

namespace vantu::protocol {

using wire::Bytes;
using wire::Max;

// Limits every encoder keeps to and every decoder checks.
inline constexpr uint64_t maxPath = 4096;         // bytes of a file or folder name
inline constexpr uint64_t maxName = 4096;         // bytes of a module, section or export name
inline constexpr uint64_t maxReport = 1u << 20;   // bytes of an error or fault message
inline constexpr uint64_t maxLogUnits = 4096;     // UTF-16 code units of a debug-log text as read
inline constexpr uint64_t maxLogLine = 64u << 10; // bytes of a debug-log line with its placeholders filled
inline constexpr uint64_t maxRecord = 256;        // bytes of a kernel record
inline constexpr uint64_t maxImages = 64;
inline constexpr uint64_t maxSections = 96;      // per image, as the PE parser allows
inline constexpr uint64_t maxExports = 1u << 20; // of all images together
inline constexpr uint64_t maxInputRules = 4096;
inline constexpr uint64_t maxInputMessages = 1024; // of one Input command
inline constexpr uint64_t maxSlots = 400;          // module-entry table slots a Start describes
inline constexpr uint64_t maxArguments = 32;
inline constexpr uint64_t maxCallbackArguments = 8;
inline constexpr uint64_t maxTracedArguments = 16;    // of one traced call into a module
inline constexpr uint64_t maxTracedImports = 8192;    // a program's imports bound through call thunks
inline constexpr uint64_t maxRecordTexts = 8;         // texts read for one kernel record
inline constexpr uint64_t maxRecordText = 1024;       // bytes of one such text (UTF-8)
inline constexpr uint64_t maxMemoryBytes = 64u << 20; // of one Read or Write
inline constexpr uint32_t maxFrameSide = 8192;        // pixels of a framebuffer's width or height
inline constexpr uint32_t windowProcedureCount = 8;
// No message is larger than the largest read or write with room for its fields.
inline constexpr uint64_t maxMessage = maxMemoryBytes + 4096;

// Recorder ids in Callback events.
inline constexpr uint32_t moduleEntryRecorderBase = 100;
inline constexpr uint32_t programEntryRecorder = 200;

// Why a Load or a process failed; the runner turns each into its own exit status.
enum class ErrorKind : uint32_t {
    None = 0,               // no failure (never sent)
    Unreadable = 1,         // the program file cannot be read
    NotPe = 2,              // not a PE image
    UnsupportedMachine = 3, // a PE image for another processor
    Malformed = 4,          // a PE image that breaks the format
    MissingModule = 5,      // an import names a module the system does not have
    MissingImport = 6,      // an import names a function no module exports
    LoadFailed = 7,         // the image cannot be mapped into memory
    BadCommand = 8,         // the driver sent something the guest cannot do
    SandboxUnavailable = 9, // the machine cannot give a layer of the guest's sandbox
};
constexpr bool known(ErrorKind k) { return k >= ErrorKind::Unreadable && k <= ErrorKind::SandboxUnavailable; }

enum class FaultKind : uint32_t {
    Crash = 1, // memory access fault, illegal instruction, arithmetic fault
    StackOverflow = 2,
    StraySystemCall = 3,     // a system call outside the gate: refused
    Deadlock = 4,            // waits for a message that can never come
    MissingImportCalled = 5, // a call of an import that no module exports (trapped imports only)
    MemoryLimit = 6,         // the guest's address space (--memory) is used up
    FileSizeLimit = 7,       // a write to a file: the guest may write no files
};
constexpr bool known(FaultKind k) { return k >= FaultKind::Crash && k <= FaultKind::FileSizeLimit; }

// What Measure times inside the guest. The kernel reports its calls as
// always, so a kernel call's figure includes its event in the ring.
enum class MeasureKind : uint32_t {
    Call = 0,        // the target, called as a Win32 caller would
    Signal = 1,      // a signal raised (one tgkill) and handled on the same thread: the floor of a trapping gate
    BumpPointer = 2, // an inline bump allocation of `size` bytes
    EmptyCall = 3,   // an empty function called through the same thunk
    Memset = 4,      // memset of `size` bytes
};
constexpr bool known(MeasureKind k) { return k <= MeasureKind::Memset; }

// Argument widths in a call: on i386 a Pointer or Word takes 4 bytes of
// stack and a Wide value 8 (low half first); on x86-64 each takes a slot.
enum class ArgWidth : uint32_t { Pointer = 0, Word = 1, Wide = 2 };
constexpr bool known(ArgWidth w) { return w <= ArgWidth::Wide; }

// What the StartupRecord's program entry is.
enum class ProgramKind : uint32_t {
    CommandLoop = 0, // serves the driver's commands until Finish
    Null = 1,        // address 0
    Returns = 2,     // a recording entry that returns programResult
    ImageEntry = 3,  // the loaded program's own entry point
};
constexpr bool known(ProgramKind k) { return k <= ProgramKind::ImageEntry; }

// What the StartupRecord's module-entry table is.
enum class TableKind : uint32_t {
    Modules = 0, // every module's entry, kernel32 first
    Null = 1,    // address 0
    Custom = 2,  // the Start's slots
};
constexpr bool known(TableKind k) { return k <= TableKind::Custom; }

enum class SlotKind : uint32_t { Module = 0, Zero = 1, Recorder = 2 };
constexpr bool known(SlotKind k) { return k <= SlotKind::Recorder; }

// Load flags.
inline constexpr uint32_t loadTrapMissingImports = 1; // bind them to traps instead of refusing the program
inline constexpr uint32_t loadCompatibility = 2; // let imports the named modules lack bind to the compatibility module
inline constexpr uint32_t loadWaitForInput = 4;  // an empty queue asks the driver for input instead of ending
// Bind the program's imports through call thunks that report every call
// (ApiCall, ApiReturn); without a program, every function export of the
// modules gets one, for the tests to call through.
inline constexpr uint32_t loadTraceCalls = 8;
// Debug-log KernelCalls also carry the text as read (rawText), for drivers
// that compare it with the modules' own lines; without it only the filled
// line travels.
inline constexpr uint32_t loadRawLogText = 16;

// Call flags.
inline constexpr uint32_t callCdecl = 1;       // i386: the caller removes the arguments
inline constexpr uint32_t callFloatResult = 2; // i386: pop st(0) into floatValue

// When a rule of the kernel's input script fires.
enum class RuleTrigger : uint32_t {
    AfterFrame = 0, // window `window` (any window, when 0) presents its frame number `when`
    AfterMs = 1,    // the program asks for a message `when` milliseconds or more after it started
    OnIdle = 2,     // the program first asks for a message with nothing in its queue
};
constexpr bool known(RuleTrigger t) { return t <= RuleTrigger::OnIdle; }

// A rule of the kernel's input script: when it fires, the kernel queues
// `message` for a window. `window` counts windows from 1 in creation order.
// An AfterFrame rule's message goes to the window that presented the
// frame. The others go to window `window`, waiting until it exists, or
// with 0 to every window the program has made (a message for no window
// when it has made none); an AfterMs rule that is due keeps the kernel
// waiting for it rather than ending on an empty queue.
struct InputRule {
    uint32_t when = 0; // a frame number or milliseconds, as the trigger says
    uint32_t window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    RuleTrigger trigger = RuleTrigger::AfterFrame;
    bool operator==(const InputRule&) const = default;
    template <class F> void fields(F& f)
    {
        f(when);
        f(window);
        f(message);
        f(wParam);
        f(lParam);
        f(trigger);
    }
};

// A message from the driver's live input (a desktop window's keyboard,
// mouse and close button) for the window with that kernel id; MSG's pt
// comes with it.
struct InputMessage {
    uint64_t windowId = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    int32_t ptX = 0;
    int32_t ptY = 0;
    bool operator==(const InputMessage&) const = default;
    template <class F> void fields(F& f)
    {
        f(windowId);
        f(message);
        f(wParam);
        f(lParam);
        f(ptX);
        f(ptY);
    }
};

// WaitingForInput without a time at which the kernel's script needs it back.
inline constexpr uint32_t noWake = 0xFFFFFFFF;

struct Argument {
    ArgWidth width = ArgWidth::Pointer;
    uint64_t value = 0;
    template <class F> void fields(F& f)
    {
        f(width);
        f(value);
    }
};

// A call's target, convention and arguments, as Call and Measure carry them.
struct CallTarget {
    uint64_t address = 0;
    uint32_t flags = 0; // callCdecl, callFloatResult
    std::vector<Argument> arguments;
    template <class F> void fields(F& f)
    {
        f(address);
        f(flags);
        f(arguments, Max{maxArguments});
    }
};

struct StartSlot {
    SlotKind kind = SlotKind::Zero;
    std::string module;  // Module: "kernel32", ...
    uint32_t result = 0; // Recorder: what the entry returns
    template <class F> void fields(F& f)
    {
        f(kind);
        f(module, Max{maxName});
        f(result);
    }
};

struct SectionReport {
    std::string name;
    uint64_t address = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
    template <class F> void fields(F& f)
    {
        f(name, Max{maxName});
        f(address);
        f(virtualSize);
        f(rawSize);
        f(characteristics);
    }
};

struct ImageReport {
    std::string name;     // "kernel32"
    std::string fileName; // as the loader opened it
    uint64_t base = 0;
    uint32_t size = 0;
    uint64_t entry = 0;
    std::vector<SectionReport> sections;
    template <class F> void fields(F& f)
    {
        f(name, Max{maxName});
        f(fileName, Max{maxPath});
        f(base);
        f(size);
        f(entry);
        f(sections, Max{maxSections});
    }
};

struct ExportReport {
    std::string module;
    std::string name;
    uint64_t address = 0;
    template <class F> void fields(F& f)
    {
        f(module, Max{maxName});
        f(name, Max{maxName});
        f(address);
    }
};

// An import bound through a call thunk: the calls of `thunk` are reported
// with this entry's index in Loaded's list.
struct TracedImport {
    std::string module; // the module that exports it: "user32"
    std::string name;   // its export name there
    uint64_t thunk = 0;
    template <class F> void fields(F& f)
    {
        f(module, Max{maxName});
        f(name, Max{maxName});
        f(thunk);
    }
};

// A text a kernel record points at, read by the kernel for the trace.
struct RecordText {
    uint32_t offset = 0; // the field's offset in the record
    bool readable = false;
    std::string text; // UTF-8
    template <class F> void fields(F& f)
    {
        f(offset);
        f(readable);
        f(text, Max{maxRecordText});
    }
};

// Driver -> guest.
namespace command {

struct Load { // -> Loaded or Error
    std::string modulesDir;
    std::string program; // "" for none: the driver calls the exports itself
    uint32_t flags = 0;  // the load flags above
    std::vector<InputRule> rules;
    template <class F> void fields(F& f)
    {
        f(modulesDir, Max{maxPath});
        f(program, Max{maxPath});
        f(flags);
        f(rules, Max{maxInputRules});
    }
};

struct Read { // -> Bytes or Error
    uint64_t address = 0;
    uint32_t size = 0;
    template <class F> void fields(F& f)
    {
        f(address);
        f(size);
    }
    const char* check() const { return size > maxMemoryBytes ? "a read above the limit" : nullptr; }
};

struct Write { // -> Done or Error
    uint64_t address = 0;
    Bytes bytes;
    template <class F> void fields(F& f)
    {
        f(address);
        f(bytes, Max{maxMemoryBytes});
    }
};

struct Allocate { // -> Value (the address)
    uint32_t size = 0;
    template <class F> void fields(F& f) { f(size); }
    const char* check() const { return size > maxMemoryBytes ? "an allocation above the limit" : nullptr; }
};

// The StartupRecord ntdll's entry receives -> events, then Ready or an end.
struct Start {
    uint64_t processId = 0;
    ProgramKind program = ProgramKind::ImageEntry;
    uint32_t programResult = 0;
    TableKind table = TableKind::Modules;
    std::vector<StartSlot> slots;
    bool hasSlotCount = false; // slotCount instead of the number of slots
    uint64_t slotCount = 0;
    uint32_t tableAddressHigh = 0; // upper 32 bits put into the table address slot
    template <class F> void fields(F& f)
    {
        f(processId);
        f(program);
        f(programResult);
        f(table);
        f(slots, Max{maxSlots});
        f(hasSlotCount);
        f(slotCount);
        f(tableAddressHigh);
    }
};

struct Call { // -> events, then CallDone
    CallTarget target;
    template <class F> void fields(F& f) { f(target); }
};

struct Finish { // the command-loop program entry returns exitCode
    uint32_t exitCode = 0;
    template <class F> void fields(F& f) { f(exitCode); }
};

struct QueueMessage { // -> Done
    MessageRecord message{};
    template <class F> void fields(F& f) { f(message); }
};

struct SetRecorderResult { // -> Done
    uint32_t recorder = 0;
    uint64_t result = 0;
    template <class F> void fields(F& f)
    {
        f(recorder);
        f(result);
    }
};

struct Unmapped { // -> Value (an inaccessible address)
    template <class F> void fields(F&) { }
};

// The answer to WaitingForInput: messages for the queue (perhaps none,
// when the kernel's script asked to be woken), or the end of all input.
struct Input {
    std::vector<InputMessage> messages;
    bool ended = false; // nothing can come any more: the wait is a deadlock
    template <class F> void fields(F& f)
    {
        f(messages, Max{maxInputMessages});
        f(ended);
    }
};

struct Measure { // -> Value (nanoseconds for all iterations)
    MeasureKind kind = MeasureKind::Call;
    CallTarget target;
    uint32_t iterations = 0;
    uint64_t size = 0;
    template <class F> void fields(F& f)
    {
        f(kind);
        f(target);
        f(iterations);
        f(size);
    }
    const char* check() const { return size > maxMemoryBytes ? "a size above the limit" : nullptr; }
};

} // namespace command

// Guest -> driver.
namespace event {

struct Loaded {
    std::vector<ImageReport> images;
    std::vector<ExportReport> exports;
    std::array<uint64_t, windowProcedureCount> windowProcedures{};
    std::vector<TracedImport> tracedImports; // loadTraceCalls
    template <class F> void fields(F& f)
    {
        f(images, Max{maxImages});
        f(exports, Max{maxExports});
        f(windowProcedures);
        f(tracedImports, Max{maxTracedImports});
    }
};

struct Error { // the command failed; the guest goes on
    ErrorKind kind = ErrorKind::BadCommand;
    std::string message;
    template <class F> void fields(F& f)
    {
        f(kind);
        f(message, Max{maxReport});
    }
};

struct Bytes {
    wire::Bytes bytes;
    template <class F> void fields(F& f) { f(bytes, Max{maxMemoryBytes}); }
};

struct Value {
    uint64_t value = 0;
    template <class F> void fields(F& f) { f(value); }
};

struct Done {
    template <class F> void fields(F&) { }
};

struct KernelCall {
    uint32_t number = 0;
    uint64_t argument = 0;
    uint64_t result = 0;
    wire::Bytes record;            // as the kernel read it
    std::string text;              // the debug-log line, placeholders filled, or the new window's name (UTF-8)
    std::u16string rawText;        // the debug-log text as read, placeholders kept (loadRawLogText)
    uint64_t time = 0;             // the guest's CLOCK_MONOTONIC, nanoseconds
    std::vector<RecordText> texts; // the record's text fields that point at text
    template <class F> void fields(F& f)
    {
        f(number);
        f(argument);
        f(result);
        f(record, Max{maxRecord});
        f(text, Max{maxLogLine});
        f(rawText, Max{maxLogUnits});
        f(time);
        f(texts, Max{maxRecordTexts});
    }
};

// The kernel queued a message of its own: rule `rule` of Load's rules
// fired, or (queuedByInput) the driver's input brought it.
inline constexpr uint32_t queuedByInput = 0xFFFFFFFF;
struct MessageQueued {
    uint64_t time = 0;
    uint32_t rule = 0;
    MessageRecord message{};
    template <class F> void fields(F& f)
    {
        f(time);
        f(rule);
        f(message);
    }
};

// A call through the thunk of traced import `import`, as it enters.
struct ApiCall {
    uint64_t time = 0;
    uint32_t import = 0;
    std::vector<uint64_t> arguments; // as many as the export's surface row says
    uint64_t returnAddress = 0;
    std::string caller; // the return address named (symbols.h)
    template <class F> void fields(F& f)
    {
        f(time);
        f(import);
        f(arguments, Max{maxTracedArguments});
        f(returnAddress);
        f(caller, Max{maxName});
    }
};

// The call of traced import `import` returns.
struct ApiReturn {
    uint64_t time = 0;
    uint32_t import = 0;
    uint64_t result = 0;      // eax / rax
    int64_t bytesRemoved = 0; // i386: the stack bytes the export removed
    template <class F> void fields(F& f)
    {
        f(time);
        f(import);
        f(result);
        f(bytesRemoved);
    }
};

struct Callback {
    uint32_t recorder = 0;
    std::vector<uint64_t> arguments;
    template <class F> void fields(F& f)
    {
        f(recorder);
        f(arguments, Max{maxCallbackArguments});
    }
};

struct Ready { // the command-loop program entry is serving commands
    template <class F> void fields(F&) { }
};

struct CallDone {
    uint64_t value = 0;
    uint64_t valueHigh = 0;
    double floatValue = 0;
    int64_t bytesRemoved = 0;
    bool calleeSavedKept = true;
    template <class F> void fields(F& f)
    {
        f(value);
        f(valueHigh);
        f(floatValue);
        f(bytesRemoved);
        f(calleeSavedKept);
    }
};

struct Exit { // callExitProcess; the process ends
    uint32_t exitCode = 0;
    template <class F> void fields(F& f) { f(exitCode); }
};

struct Fault { // the process ends
    FaultKind kind = FaultKind::Crash;
    std::string message;
    template <class F> void fields(F& f)
    {
        f(kind);
        f(message, Max{maxReport});
    }
};

struct Note { // one line about the end that follows, for the user
    std::string line;
    template <class F> void fields(F& f) { f(line, Max{maxReport}); }
};

// The program waits for a message with nothing in its queue (loadWaitForInput,
// or the script's timed rules pending): the kernel reads commands until an
// Input. wakeAfterMs: when the script's next timed rule falls due (noWake:
// none), after which an empty Input is wanted. With loadWaitForInput a
// queue that never runs dry also asks, with 0: the input so far, at once.
struct WaitingForInput {
    uint32_t wakeAfterMs = noWake;
    template <class F> void fields(F& f) { f(wakeAfterMs); }
};

// A presented frame: width x height words 0x00RRGGBB, row by row, in the
// guest's framebuffer at pixelsOffset of the shared area
// (host/common/shared_area.h); the driver reads them there.
struct Frame {
    uint64_t windowId = 0;
    uint32_t frameNumber = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t pixelsOffset = 0;
    template <class F> void fields(F& f)
    {
        f(windowId);
        f(frameNumber);
        f(width);
        f(height);
        f(pixelsOffset);
    }
    const char* check() const
    {
        if (width == 0 || height == 0 || width > maxFrameSide || height > maxFrameSide)
            return "a frame of impossible size";
        if (frameNumber == 0)
            return "a frame numbered 0";
        return nullptr;
    }
};

} // namespace event

// The bytes of a frame's pixels.
inline uint64_t framePixelBytes(const event::Frame& frame) { return uint64_t{frame.width} * frame.height * 4; }

// Every message kind with its number on the wire.
#define VANTU_COMMANDS(X)   \
    X(1, Load)              \
    X(2, Read)              \
    X(3, Write)             \
    X(4, Allocate)          \
    X(5, Start)             \
    X(6, Call)              \
    X(7, Finish)            \
    X(8, QueueMessage)      \
    X(9, SetRecorderResult) \
    X(10, Unmapped)         \
    X(11, Measure)          \
    X(12, Input)
#define VANTU_EVENTS(X)     \
    X(100, Loaded)          \
    X(101, Error)           \
    X(102, Bytes)           \
    X(103, Value)           \
    X(104, Done)            \
    X(105, KernelCall)      \
    X(106, Callback)        \
    X(107, Ready)           \
    X(108, CallDone)        \
    X(109, Exit)            \
    X(110, Fault)           \
    X(111, Frame)           \
    X(112, Note)            \
    X(113, WaitingForInput) \
    X(114, MessageQueued)   \
    X(115, ApiCall)         \
    X(116, ApiReturn)

// Kind<M>::number and ::name for every message type.
template <class M> struct Kind;
#define VANTU_COMMAND_KIND(n, type)                \
    template <> struct Kind<command::type> {       \
        static constexpr uint32_t number = n;      \
        static constexpr const char* name = #type; \
    };
#define VANTU_EVENT_KIND(n, type)                  \
    template <> struct Kind<event::type> {         \
        static constexpr uint32_t number = n;      \
        static constexpr const char* name = #type; \
    };
VANTU_COMMANDS(VANTU_COMMAND_KIND)
VANTU_EVENTS(VANTU_EVENT_KIND)
#undef VANTU_COMMAND_KIND
#undef VANTU_EVENT_KIND

// Any one event, for drivers that keep what arrived (monostate: none).
#define VANTU_ALTERNATIVE(n, type) , event::type
using AnyEvent = std::variant<std::monostate VANTU_EVENTS(VANTU_ALTERNATIVE)>;
#undef VANTU_ALTERNATIVE

// The largest payload a command or event of that kind can have within
// its limits (and never above maxMessage); nullopt for a kind that does
// not exist.
std::optional<uint64_t> commandSizeLimit(uint32_t kind);
std::optional<uint64_t> eventSizeLimit(uint32_t kind);

// Decodes a payload of `kind` and calls handle(message) with it; false
// with `error` for an unknown kind or a payload that breaks its limits.
template <class Handler> bool decodeEvent(uint32_t kind, Bytes payload, Handler&& handle, std::string& error)
{
    switch (kind) {
#define VANTU_DECODE(n, type)                                   \
    case n: {                                                   \
        event::type message;                                    \
        if (!wire::decode(payload, message, error)) {           \
            error = std::string("a " #type " event: ") + error; \
            return false;                                       \
        }                                                       \
        handle(message);                                        \
        return true;                                            \
    }
        VANTU_EVENTS(VANTU_DECODE)
#undef VANTU_DECODE
    }
    error = "an event of unknown kind " + std::to_string(kind);
    return false;
}

template <class Handler> bool decodeCommand(uint32_t kind, Bytes payload, Handler&& handle, std::string& error)
{
    switch (kind) {
#define VANTU_DECODE(n, type)                                     \
    case n: {                                                     \
        command::type message;                                    \
        if (!wire::decode(payload, message, error)) {             \
            error = std::string("a " #type " command: ") + error; \
            return false;                                         \
        }                                                         \
        handle(message);                                          \
        return true;                                              \
    }
        VANTU_COMMANDS(VANTU_DECODE)
#undef VANTU_DECODE
    }
    error = "a command of unknown kind " + std::to_string(kind);
    return false;
}

} // namespace vantu::protocol
