// Drives one guest process (i386 or x86-64) through the host's command
// channel: the tests' only way to run the system's code. A Guest loads the
// eight modules of its architecture into a fresh guest process, runs the
// real start-up (ntdll's entry, every module entry, then a program entry
// that serves the test's commands), calls exports exactly as a Win32 caller
// would, and reports what reached the kernel.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/arch.h"
#include "host/common/protocol.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/modules.h"
#include "native/kernel_calls/statuses.h"

namespace vantu::test {

using vantu::Arch; // the architecture of a guest, from host/common/arch.h

// One argument as the caller passes it. On i386 a Word or Pointer takes 4
// bytes of stack and a Wide value 8 (low half first); on x86-64 every
// argument takes one register or stack slot.
struct Arg {
    using Width = protocol::ArgWidth;
    Width width;
    uint64_t value;
    static Arg ptr(uint64_t v) { return {Width::Pointer, v}; }
    static Arg u32(uint32_t v) { return {Width::Word, v}; }
    static Arg i32(int32_t v) { return {Width::Word, static_cast<uint32_t>(v)}; }
    static Arg u64(uint64_t v) { return {Width::Wide, v}; }
};

enum class CallConv { Stdcall, Cdecl }; // on x86-64 both mean the x64 convention

// One kernel call as the stand-in kernel saw it.
struct KernelCall {
    uint32_t number = 0;
    uint64_t argument = 0;           // edx / rdx
    uint64_t result = 0;             // what the kernel put in eax / rax
    std::vector<uint8_t> record;     // the record's bytes as the kernel read them
    std::string text;                // callDebugLog: the line with placeholders filled (UTF-8)
    std::u16string rawText;          // callDebugLog: the text as read, placeholders kept (withRawLogText)
    template <class T> T as() const; // the record's bytes as a record type

    // The texts that the record's text fields point at.
    std::vector<protocol::RecordText> texts;
};

// A call of one of the guest's recording callbacks (module entry, program
// entry or window procedure) made by the system's code.
struct Callback {
    uint32_t recorder = 0;
    std::vector<uint64_t> args;
};

// Observations interleaved in the order they happened.
struct Event {
    enum class Type { Kernel, Callback } type;
    KernelCall kernel;
    Callback callback;
};

struct Trace {
    std::vector<Event> events;
    // Through call thunks: each call's report as it entered and returned.
    std::vector<protocol::event::ApiCall> apiCalls;
    std::vector<protocol::event::ApiReturn> apiReturns;
    // What the kernel said of its windows, in order.
    std::vector<protocol::event::WindowCreated> windowsCreated;
    std::vector<protocol::event::WindowShown> windowsShown;
    std::vector<KernelCall> kernelCalls() const;
    std::vector<KernelCall> kernelCalls(uint32_t number) const;
    std::vector<std::string> logLines() const; // formatted callDebugLog texts in order
    std::vector<Callback> callbacks() const;
};

struct CallResult {
    uint64_t value = 0;                                         // eax (zero-extended) / rax
    uint64_t valueHigh = 0;                                     // i386: edx
    uint64_t wide() const { return value | (valueHigh << 32); } // i386 edx:eax; x86-64 rax
    double floatValue = 0;                                      // st(0) on i386 when asked for, xmm0 on x86-64
    int64_t bytesRemoved = 0;                                   // i386: stack bytes the callee removed (x86-64: 0)
    bool calleeSavedKept = true;                                // callee-saved registers as they were
    Trace trace;
};

// How the process ended.
struct ExitResult {
    enum class How { Exited, Fault, Deadlock } how = How::Exited;
    uint32_t exitCode = 0; // from callExitProcess
    std::string message;   // the guest's one-line report for a fault or deadlock
    Trace trace;
};

// What the StartupRecord that ntdll's entry receives holds.
struct StartupSpec {
    uint64_t processId = 42;

    // CommandLoop: the test's commands run inside the program entry; Null:
    // program entry address 0; Returns: a recording entry that returns
    // programResult.
    using Program = protocol::ProgramKind;
    Program program = Program::CommandLoop;
    uint32_t programResult = 0;

    struct Slot {
        using Kind = protocol::SlotKind;
        Kind kind;
        std::string module;  // Module: "kernel32", ...
        uint32_t result = 0; // Recorder: what the entry returns
        static Slot of(std::string name) { return {Kind::Module, std::move(name), 0}; }
        static Slot zero() { return {Kind::Zero, {}, 0}; }
        static Slot recorder(uint32_t result = 0) { return {Kind::Recorder, {}, result}; }
    };
    bool nullTable = false;                 // table address 0
    std::optional<std::vector<Slot>> slots; // default: every module's entry, kernel32 first
    std::optional<uint64_t> slotCount;      // default: the number of slots
    uint64_t tableAddressHigh = 0;          // upper 32 bits put into the table address slot
};

// A loaded image and its sections, as the guest reports them.
using SectionInfo = protocol::SectionReport;
struct ImageInfo : protocol::ImageReport {
    const SectionInfo* section(std::string_view name) const;
};

// Set by the benchmarks alone: the guests they start may raise the
// floor's signal (GuestSandbox::benchmarkSignal); a test's guest has the
// policy of a real run.
inline bool benchmarkSignals = false;

class Guest {
public:
    // withCompatibility also loads the compatibility module, whose entry
    // then runs last. throughCallThunks gives every function export a call
    // thunk, as a traced program's imports have, and call() and
    // exportAddress() use the thunk instead of the export. withRawLogText
    // has debug-log calls bring their text as read (rawText); the runner
    // goes without it.
    explicit Guest(Arch arch, bool withCompatibility = false, bool throughCallThunks = false,
                   bool withRawLogText = true);
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    Arch arch() const { return arch_; }
    bool is64() const { return arch_ == Arch::x86_64; }
    unsigned pointerSize() const { return is64() ? 8 : 4; }

    // Before and after start-up.
    const ImageInfo& image(std::string_view module) const;
    const std::vector<ImageInfo>& images() const { return images_; }
    pid_t pid() const; // the guest process, as this process sees it
    uint64_t exportAddress(std::string_view module, std::string_view exportName) const;
    std::vector<uint8_t> read(uint64_t address, size_t size);
    void write(uint64_t address, const std::vector<uint8_t>& bytes);
    uint64_t readPointer(uint64_t address);
    uint64_t readU64(uint64_t address);
    void writePointer(uint64_t address, uint64_t value);
    // Zeroed scratch memory in the guest for the test's buffers.
    uint64_t allocate(size_t size);
    uint64_t allocateString(std::u16string_view text); // zero-terminated UTF-16
    // Address of recording callback n (0 to 7) of each shape. Window
    // procedures return `result` (set with setRecorderResult).
    uint64_t windowProcedure(uint32_t n);
    void setRecorderResult(uint32_t n, uint64_t result);
    // An address whose page is mapped with no access at all.
    uint64_t unmappedAddress();
    // Puts a message at the end of the kernel's queue, as if the kernel had
    // generated it; GetMessageW receives it in order.
    void queueMessage(const MessageRecord& message);

    // Runs ntdll's entry with the StartupRecord that `startup` describes. For the
    // command-loop program it returns once the program entry is serving
    // commands; otherwise once the process has ended (see ended()).
    Trace start(const StartupSpec& startup = {});
    // The process end seen by start() or finish().
    const std::optional<ExitResult>& ended() const { return ended_; }

    // Calls an export or an address with the given arguments. With
    // floatResult, on i386 the call pops st(0) into floatValue.
    CallResult call(std::string_view module, std::string_view exportName, std::vector<Arg> args,
                    CallConv conv = CallConv::Stdcall, bool floatResult = false);
    CallResult callAddress(uint64_t address, std::vector<Arg> args, CallConv conv = CallConv::Stdcall,
                           bool floatResult = false);

    // Nanoseconds that `iterations` repetitions take inside the guest, the
    // kernel reporting nothing meanwhile: a call of `address` (Measure::Call)
    // or one of the floors measured the same way.
    using Measure = protocol::MeasureKind;
    uint64_t measure(Measure what, uint32_t iterations, uint64_t address = 0, std::vector<Arg> args = {},
                     uint64_t size = 0, CallConv conv = CallConv::Stdcall);

    // Returns `code` from the command-loop program entry and waits for the
    // process to end.
    ExitResult finish(uint32_t code);

private:
    struct Channel;
    Arch arch_;
    Channel* channel_;
    std::vector<ImageInfo> images_;
    std::optional<ExitResult> ended_;
};

template <class T> T KernelCall::as() const
{
    T value{};
    std::memcpy(&value, record.data(), record.size() < sizeof(T) ? record.size() : sizeof(T));
    return value;
}

// A record's bytes, as the test writes them into guest memory.
template <class T> std::vector<uint8_t> bytesOf(const T& value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Both architectures as a GoogleTest parameter.
#define VANTU_BOTH_ARCHS(suite)                                               \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(::vantu::allArchs), \
                             [](const auto& info) { return ::vantu::archName(info.param); })

} // namespace vantu::test
