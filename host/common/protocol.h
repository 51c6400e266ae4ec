// The channel between a guest process and the program driving it (the
// runner or the test harness): every message kind, declared once as a list
// of its fields with their limits (host/common/message_fields.h). A
// message travels as a u32 kind, a u32 payload size and the payload its
// fields() encode (host/common/wire.h). The commands go from the driver to
// the guest, the events back; the driver decodes events as hostile data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/common/message_fields.h"
#include "host/common/wire.h"
#include "host/pe/limits.h"
#include "native/kernel_calls/records.h"

namespace vantu::protocol {

using wire::Bytes;
using wire::Max;

// What the PE parser accepts, so that every image it reads fits a Loaded event.
inline constexpr uint64_t maxName = pe::maxNameLength; // bytes of a module, section or export name
inline constexpr uint64_t maxSections = pe::maxSections;

// Limits every encoder keeps to and every decoder checks.
inline constexpr uint64_t maxPath = 4096;         // bytes of a file or folder name
inline constexpr uint64_t maxReport = 1u << 20;   // bytes of an error or fault message
inline constexpr uint64_t maxLogUnits = 4096;     // UTF-16 code units of a debug-log text as read
inline constexpr uint64_t maxLogLine = 64u << 10; // bytes of a debug-log line with its placeholders filled
inline constexpr uint64_t maxRecord = 256;        // bytes of a kernel record
inline constexpr uint64_t maxImages = 64;
inline constexpr uint64_t maxExports = 1u << 20; // of all images together
inline constexpr uint64_t maxInputRules = 4096;
inline constexpr uint64_t maxLoadFiles = 24; // the eight modules, the compatibility module, the program, their maps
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
inline constexpr uint32_t maxWindows = 4096; // a process's windows: the kernel makes no more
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

// Who made a debug-log line: the image whose code called into ntdll for it
// (ntdll itself for its own start-up's lines).
enum class LogMaker : uint32_t {
    None = 0,          // not a debug-log call
    Program = 1,       // the program's own image
    System = 2,        // one of the system's modules
    Compatibility = 3, // the compatibility module
};
constexpr bool known(LogMaker m) { return m <= LogMaker::Compatibility; }

// How an i386 signal handler returns to the kernel (rt_sigreturn).
enum class SignalReturn : uint32_t {
    Chosen = 0,         // the way the guest chose for its handlers
    IntInstruction = 1, // int 0x80 in the host's own code
    Syscall = 2,        // the syscall instruction, where the kernel's vDSO enters with it
    Vdso = 3,           // the vDSO's __kernel_rt_sigreturn
};

// What Measure times inside the guest. The kernel reports its calls as
// always, so a kernel call's figure includes its event in the ring.
enum class MeasureKind : uint32_t {
    Call = 0,        // the target, called as a Win32 caller would
    Signal = 1,      // a signal raised (one tgkill) and handled on the same thread; i386: `size` names the
                     // handler's way back (SignalReturn), 0 when that way is not there
    BumpPointer = 2, // an inline bump allocation of `size` bytes
    EmptyCall = 3,   // an empty function called through the same thunk
    Memset = 4,      // memset of `size` bytes
    TrappedGate = 5, // the gate's int 0x80, trapped and answered at once: the floor of any gate at that instruction
};
constexpr bool known(MeasureKind k) { return k <= MeasureKind::TrappedGate; }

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
// After presenting a frame the kernel waits until the driver says it has
// taken it (FrameTaken): the framebuffer is the program's to draw into
// again only then, so a frame the driver reads is the one presented.
inline constexpr uint32_t loadFramesTaken = 32;
// Debug-log KernelCalls name the image that made the line (maker, module),
// which takes a walk up the stack per line: for a driver that traces or
// picks out the program's own lines, not for every run.
inline constexpr uint32_t loadLogMakers = 64;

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
#define VANTU_INPUT_RULE_FIELDS(F, L)                                              \
    F(uint32_t, when, 0) /* a frame number or milliseconds, as the trigger says */ \
    F(uint32_t, window, 0)                                                         \
    F(uint32_t, message, 0)                                                        \
    F(uint64_t, wParam, 0)                                                         \
    F(uint64_t, lParam, 0)                                                         \
    F(RuleTrigger, trigger, RuleTrigger::AfterFrame)
struct InputRule {
    VANTU_MESSAGE_FIELDS(VANTU_INPUT_RULE_FIELDS)
    bool operator==(const InputRule&) const = default;
};

// A message from the driver's live input (a desktop window's keyboard,
// mouse and close button) for the window with that kernel id; MSG's pt
// comes with it.
#define VANTU_INPUT_MESSAGE_FIELDS(F, L) \
    F(uint64_t, windowId, 0)             \
    F(uint32_t, message, 0)              \
    F(uint64_t, wParam, 0)               \
    F(uint64_t, lParam, 0)               \
    F(int32_t, ptX, 0)                   \
    F(int32_t, ptY, 0)
struct InputMessage {
    VANTU_MESSAGE_FIELDS(VANTU_INPUT_MESSAGE_FIELDS)
    bool operator==(const InputMessage&) const = default;
};

// WaitingForInput without a time at which the kernel's script needs it back.
inline constexpr uint32_t noWake = 0xFFFFFFFF;

#define VANTU_ARGUMENT_FIELDS(F, L)       \
    F(ArgWidth, width, ArgWidth::Pointer) \
    F(uint64_t, value, 0)
struct Argument {
    VANTU_MESSAGE_FIELDS(VANTU_ARGUMENT_FIELDS)
};

// A call's target, convention and arguments, as Call and Measure carry them.
#define VANTU_CALL_TARGET_FIELDS(F, L)                     \
    F(uint64_t, address, 0)                                \
    F(uint32_t, flags, 0) /* callCdecl, callFloatResult */ \
    L(std::vector<Argument>, arguments, maxArguments)
struct CallTarget {
    VANTU_MESSAGE_FIELDS(VANTU_CALL_TARGET_FIELDS)
};

#define VANTU_START_SLOT_FIELDS(F, L)                             \
    F(SlotKind, kind, SlotKind::Zero)                             \
    L(std::string, module, maxName) /* Module: "kernel32", ... */ \
    F(uint32_t, result, 0)          /* Recorder: what the entry returns */
struct StartSlot {
    VANTU_MESSAGE_FIELDS(VANTU_START_SLOT_FIELDS)
};

#define VANTU_SECTION_REPORT_FIELDS(F, L) \
    L(std::string, name, maxName)         \
    F(uint64_t, address, 0)               \
    F(uint32_t, virtualSize, 0)           \
    F(uint32_t, rawSize, 0)               \
    F(uint32_t, characteristics, 0)
struct SectionReport {
    VANTU_MESSAGE_FIELDS(VANTU_SECTION_REPORT_FIELDS)
};

#define VANTU_IMAGE_REPORT_FIELDS(F, L)                             \
    L(std::string, name, maxName)     /* "kernel32" */              \
    L(std::string, fileName, maxPath) /* as the loader opened it */ \
    F(uint64_t, base, 0)                                            \
    F(uint32_t, size, 0)                                            \
    F(uint64_t, entry, 0)                                           \
    L(std::vector<SectionReport>, sections, maxSections)
struct ImageReport {
    VANTU_MESSAGE_FIELDS(VANTU_IMAGE_REPORT_FIELDS)
};

#define VANTU_EXPORT_REPORT_FIELDS(F, L) \
    L(std::string, module, maxName)      \
    L(std::string, name, maxName)        \
    F(uint64_t, address, 0)
struct ExportReport {
    VANTU_MESSAGE_FIELDS(VANTU_EXPORT_REPORT_FIELDS)
};

// An import bound through a call thunk: the calls of `thunk` are reported
// with this entry's index in Loaded's list.
#define VANTU_TRACED_IMPORT_FIELDS(F, L)                                       \
    L(std::string, module, maxName) /* the module that exports it: "user32" */ \
    L(std::string, name, maxName)   /* its export name there */                \
    F(uint64_t, thunk, 0)
struct TracedImport {
    VANTU_MESSAGE_FIELDS(VANTU_TRACED_IMPORT_FIELDS)
};

// A text a kernel record points at, read by the kernel for the trace.
#define VANTU_RECORD_TEXT_FIELDS(F, L)                            \
    F(uint32_t, offset, 0) /* the field's offset in the record */ \
    F(bool, readable, false)                                      \
    L(std::string, text, maxRecordText) /* UTF-8 */
struct RecordText {
    VANTU_MESSAGE_FIELDS(VANTU_RECORD_TEXT_FIELDS)
};

// A file the driver opened for the guest, which opens nothing by path
// (host/common/load_files.h). Its descriptor travels with the Load
// (SCM_RIGHTS), in the order of the records that have one; a file the
// driver could not open travels as its path and why.
enum class FileRole : uint32_t {
    Module = 0,        // the system modules, in systemModules' order
    Compatibility = 1, // the compatibility module (loadCompatibility)
    Program = 2,       // the program, if any
    Map = 3,           // the linker map of the image before it
};
constexpr bool known(FileRole r) { return r <= FileRole::Map; }

#define VANTU_LOAD_FILE_FIELDS(F, L)                                \
    F(FileRole, role, FileRole::Module)                             \
    L(std::string, path, maxPath)      /* as the driver named it */ \
    L(std::string, openError, maxName) /* why it could not be opened, "" when its descriptor came */
struct LoadFile {
    VANTU_MESSAGE_FIELDS(VANTU_LOAD_FILE_FIELDS)
};

// What an import of a program is on this system (`vantu imports`).
enum class ImportClass : uint32_t { Real = 0, LoggingStub = 1, SilentStub = 2, Compatibility = 3, Missing = 4 };
constexpr bool known(ImportClass c) { return c <= ImportClass::Missing; }
inline constexpr uint64_t maxListedModules = 1024;    // as the PE parser allows
inline constexpr uint64_t maxListedFunctions = 65536; // of one module, as the PE parser allows

#define VANTU_LISTED_IMPORT_FIELDS(F, L)                                                        \
    L(std::string, name, 2 * maxName) /* the name, or "#ordinal" with the name it stands for */ \
    F(ImportClass, importClass, ImportClass::Missing)
struct ListedImport {
    VANTU_MESSAGE_FIELDS(VANTU_LISTED_IMPORT_FIELDS)
};

#define VANTU_LISTED_MODULE_FIELDS(F, L)                            \
    L(std::string, name, maxName) /* as the program spells it */    \
    F(bool, known, false)         /* one of the system's modules */ \
    L(std::vector<ListedImport>, functions, maxListedFunctions)
struct ListedModule {
    VANTU_MESSAGE_FIELDS(VANTU_LISTED_MODULE_FIELDS)
};

// Driver -> guest.
namespace command {

// A program's imports, parsed in the sealed guest: one Program file ->
// Imports or Error, then the guest ends.
#define VANTU_LIST_IMPORTS_FIELDS(F, L) \
    L(std::vector<LoadFile>, files, 1)  \
    F(bool, strict, false) /* without the compatibility module, as run --strict binds */
struct ListImports {
    VANTU_MESSAGE_FIELDS(VANTU_LIST_IMPORTS_FIELDS)
};

// -> Loaded or Error
#define VANTU_LOAD_FIELDS(F, L)                                                                         \
    L(std::vector<LoadFile>, files, maxLoadFiles) /* no Program: the driver calls the exports itself */ \
    F(uint32_t, flags, 0)                         /* the load flags above */                            \
    L(std::vector<InputRule>, rules, maxInputRules)
struct Load {
    VANTU_MESSAGE_FIELDS(VANTU_LOAD_FIELDS)
};

// -> Bytes or Error
#define VANTU_READ_FIELDS(F, L) \
    F(uint64_t, address, 0)     \
    F(uint32_t, size, 0)
struct Read {
    VANTU_MESSAGE_FIELDS(VANTU_READ_FIELDS)
    const char* check() const { return size > maxMemoryBytes ? "a read above the limit" : nullptr; }
};

// -> Done or Error
#define VANTU_WRITE_FIELDS(F, L) \
    F(uint64_t, address, 0)      \
    L(Bytes, bytes, maxMemoryBytes)
struct Write {
    VANTU_MESSAGE_FIELDS(VANTU_WRITE_FIELDS)
};

// -> Value (the address)
#define VANTU_ALLOCATE_FIELDS(F, L) F(uint32_t, size, 0)
struct Allocate {
    VANTU_MESSAGE_FIELDS(VANTU_ALLOCATE_FIELDS)
    const char* check() const { return size > maxMemoryBytes ? "an allocation above the limit" : nullptr; }
};

// The StartupRecord ntdll's entry receives -> events, then Ready or an end.
#define VANTU_START_FIELDS(F, L)                                                \
    F(uint64_t, processId, 0)                                                   \
    F(ProgramKind, program, ProgramKind::ImageEntry)                            \
    F(uint32_t, programResult, 0)                                               \
    F(TableKind, table, TableKind::Modules)                                     \
    L(std::vector<StartSlot>, slots, maxSlots)                                  \
    F(bool, hasSlotCount, false) /* slotCount instead of the number of slots */ \
    F(uint64_t, slotCount, 0)                                                   \
    F(uint32_t, tableAddressHigh, 0) /* upper 32 bits put into the table address slot */
struct Start {
    VANTU_MESSAGE_FIELDS(VANTU_START_FIELDS)
};

// -> events, then CallDone
#define VANTU_CALL_FIELDS(F, L) F(CallTarget, target, {})
struct Call {
    VANTU_MESSAGE_FIELDS(VANTU_CALL_FIELDS)
};

// The command-loop program entry returns exitCode.
#define VANTU_FINISH_FIELDS(F, L) F(uint32_t, exitCode, 0)
struct Finish {
    VANTU_MESSAGE_FIELDS(VANTU_FINISH_FIELDS)
};

// -> Done
#define VANTU_QUEUE_MESSAGE_FIELDS(F, L) F(MessageRecord, message, {})
struct QueueMessage {
    VANTU_MESSAGE_FIELDS(VANTU_QUEUE_MESSAGE_FIELDS)
};

// -> Done
#define VANTU_SET_RECORDER_RESULT_FIELDS(F, L) \
    F(uint32_t, recorder, 0)                   \
    F(uint64_t, result, 0)
struct SetRecorderResult {
    VANTU_MESSAGE_FIELDS(VANTU_SET_RECORDER_RESULT_FIELDS)
};

// -> Value (an inaccessible address)
#define VANTU_UNMAPPED_FIELDS(F, L)
struct Unmapped {
    VANTU_MESSAGE_FIELDS(VANTU_UNMAPPED_FIELDS)
};

// The answer to a Frame under loadFramesTaken: the driver is done with
// the frame's pixels. `read`: it read them (its view of the shared memory
// keeps their pages until its end, so the guest frees them as it exits).
#define VANTU_FRAME_TAKEN_FIELDS(F, L) F(bool, read, false)
struct FrameTaken {
    VANTU_MESSAGE_FIELDS(VANTU_FRAME_TAKEN_FIELDS)
};

// The answer to WaitingForInput: messages for the queue (perhaps none,
// when the kernel's script asked to be woken), or the end of all input.
#define VANTU_INPUT_FIELDS(F, L)                             \
    L(std::vector<InputMessage>, messages, maxInputMessages) \
    F(bool, ended, false) /* nothing can come any more: the wait is a deadlock */
struct Input {
    VANTU_MESSAGE_FIELDS(VANTU_INPUT_FIELDS)
};

// -> Value (nanoseconds for all iterations)
#define VANTU_MEASURE_FIELDS(F, L)          \
    F(MeasureKind, kind, MeasureKind::Call) \
    F(CallTarget, target, {})               \
    F(uint32_t, iterations, 0)              \
    F(uint64_t, size, 0)
struct Measure {
    VANTU_MESSAGE_FIELDS(VANTU_MEASURE_FIELDS)
    const char* check() const { return size > maxMemoryBytes ? "a size above the limit" : nullptr; }
};

} // namespace command

// Guest -> driver.
namespace event {

using WindowProcedures = std::array<uint64_t, windowProcedureCount>;
// exports: only for a Load without a program (the driver calls them itself).
#define VANTU_LOADED_FIELDS(F, L)                     \
    L(std::vector<ImageReport>, images, maxImages)    \
    L(std::vector<ExportReport>, exports, maxExports) \
    F(WindowProcedures, windowProcedures, {})         \
    L(std::vector<TracedImport>, tracedImports, maxTracedImports) /* loadTraceCalls */
struct Loaded {
    VANTU_MESSAGE_FIELDS(VANTU_LOADED_FIELDS)
};

#define VANTU_IMPORTS_FIELDS(F, L) \
    F(bool, is64, false)           \
    F(bool, isDll, false)          \
    L(std::vector<ListedModule>, modules, maxListedModules)
struct Imports {
    VANTU_MESSAGE_FIELDS(VANTU_IMPORTS_FIELDS)
};

// The command failed; the guest goes on.
#define VANTU_ERROR_FIELDS(F, L)              \
    F(ErrorKind, kind, ErrorKind::BadCommand) \
    L(std::string, message, maxReport)
struct Error {
    VANTU_MESSAGE_FIELDS(VANTU_ERROR_FIELDS)
};

#define VANTU_BYTES_FIELDS(F, L) L(wire::Bytes, bytes, maxMemoryBytes)
struct Bytes {
    VANTU_MESSAGE_FIELDS(VANTU_BYTES_FIELDS)
};

#define VANTU_VALUE_FIELDS(F, L) F(uint64_t, value, 0)
struct Value {
    VANTU_MESSAGE_FIELDS(VANTU_VALUE_FIELDS)
};

#define VANTU_DONE_FIELDS(F, L)
struct Done {
    VANTU_MESSAGE_FIELDS(VANTU_DONE_FIELDS)
};

#define VANTU_KERNEL_CALL_FIELDS(F, L)                                                                           \
    F(uint32_t, number, 0)                                                                                       \
    F(uint64_t, argument, 0)                                                                                     \
    F(uint64_t, result, 0)                                                                                       \
    L(wire::Bytes, record, maxRecord)       /* as the kernel read it */                                          \
    L(std::string, logLine, maxLogLine)     /* a debug log's line, placeholders filled (UTF-8) */                \
    L(std::u16string, rawText, maxLogUnits) /* the debug-log text as read, placeholders kept (loadRawLogText) */ \
    F(uint64_t, time, 0)                    /* the guest's CLOCK_MONOTONIC, nanoseconds */                       \
    L(std::vector<RecordText>, texts, maxRecordTexts) /* the record's text fields that point at text */          \
    F(LogMaker, maker, LogMaker::None)                /* a debug-log call's: who made the line */                \
    L(std::string, module, maxName)                   /* its image, "user32.dll", "hello.exe" */
struct KernelCall {
    VANTU_MESSAGE_FIELDS(VANTU_KERNEL_CALL_FIELDS)
};

// The kernel queued a message of its own: rule `rule` of Load's rules
// fired, or (queuedByInput) the driver's input brought it.
inline constexpr uint32_t queuedByInput = 0xFFFFFFFF;
#define VANTU_MESSAGE_QUEUED_FIELDS(F, L) \
    F(uint64_t, time, 0)                  \
    F(uint32_t, rule, 0)                  \
    F(MessageRecord, message, {})
struct MessageQueued {
    VANTU_MESSAGE_FIELDS(VANTU_MESSAGE_QUEUED_FIELDS)
};

// A call through the thunk of traced import `import`, as it enters.
#define VANTU_API_CALL_FIELDS(F, L)                                                                        \
    F(uint64_t, time, 0)                                                                                   \
    F(uint32_t, import, 0)                                                                                 \
    L(std::vector<uint64_t>, arguments, maxTracedArguments) /* as many as the export's surface row says */ \
    F(uint64_t, returnAddress, 0)                                                                          \
    L(std::string, caller, maxName) /* the return address named (symbols.h) */
struct ApiCall {
    VANTU_MESSAGE_FIELDS(VANTU_API_CALL_FIELDS)
};

// The call of traced import `import` returns.
#define VANTU_API_RETURN_FIELDS(F, L)           \
    F(uint64_t, time, 0)                        \
    F(uint32_t, import, 0)                      \
    F(uint64_t, result, 0)      /* eax / rax */ \
    F(int64_t, bytesRemoved, 0) /* i386: the stack bytes the export removed */
struct ApiReturn {
    VANTU_MESSAGE_FIELDS(VANTU_API_RETURN_FIELDS)
};

#define VANTU_CALLBACK_FIELDS(F, L) \
    F(uint32_t, recorder, 0)        \
    L(std::vector<uint64_t>, arguments, maxCallbackArguments)
struct Callback {
    VANTU_MESSAGE_FIELDS(VANTU_CALLBACK_FIELDS)
};

// The command-loop program entry is serving commands.
#define VANTU_READY_FIELDS(F, L)
struct Ready {
    VANTU_MESSAGE_FIELDS(VANTU_READY_FIELDS)
};

#define VANTU_CALL_DONE_FIELDS(F, L) \
    F(uint64_t, value, 0)            \
    F(uint64_t, valueHigh, 0)        \
    F(double, floatValue, 0)         \
    F(int64_t, bytesRemoved, 0)      \
    F(bool, calleeSavedKept, true)
struct CallDone {
    VANTU_MESSAGE_FIELDS(VANTU_CALL_DONE_FIELDS)
};

// callExitProcess; the process ends.
#define VANTU_EXIT_FIELDS(F, L) F(uint32_t, exitCode, 0)
struct Exit {
    VANTU_MESSAGE_FIELDS(VANTU_EXIT_FIELDS)
};

// The process ends.
#define VANTU_FAULT_FIELDS(F, L)         \
    F(FaultKind, kind, FaultKind::Crash) \
    L(std::string, message, maxReport)
struct Fault {
    VANTU_MESSAGE_FIELDS(VANTU_FAULT_FIELDS)
};

// One line about the end that follows, for the user.
#define VANTU_NOTE_FIELDS(F, L) L(std::string, line, maxReport)
struct Note {
    VANTU_MESSAGE_FIELDS(VANTU_NOTE_FIELDS)
};

// The program waits for a message with nothing in its queue (loadWaitForInput,
// or the script's timed rules pending): the kernel reads commands until an
// Input. wakeAfterMs: when the script's next timed rule falls due (noWake:
// none), after which an empty Input is wanted. With loadWaitForInput a
// queue that never runs dry also asks, with 0: the input so far, at once.
#define VANTU_WAITING_FOR_INPUT_FIELDS(F, L) F(uint32_t, wakeAfterMs, noWake)
struct WaitingForInput {
    VANTU_MESSAGE_FIELDS(VANTU_WAITING_FOR_INPUT_FIELDS)
};

// A window the kernel made. `window` numbers the process's windows from 1
// in creation order: frames, the input script's rules and the trace name a
// window by it. Asked: what the create-window record says (CW_USEDEFAULT
// among the values); given: where the kernel put it and its framebuffer's
// size, which every frame of the window has.
#define VANTU_WINDOW_CREATED_FIELDS(F, L)                                                                \
    F(uint64_t, time, 0) /* the guest's CLOCK_MONOTONIC, nanoseconds */                                  \
    F(uint32_t, window, 0)                                                                               \
    F(uint64_t, id, 0)                       /* the kernel's id, by which the program's calls name it */ \
    F(uint64_t, hwnd, 0)                     /* user32's handle, which its messages carry */             \
    L(std::string, className, maxRecordText) /* UTF-8; "#N" for an atom */                               \
    L(std::string, name, maxRecordText)                                                                  \
    F(uint32_t, style, 0)                                                                                \
    F(uint32_t, classStyle, 0) /* the class's CS_ bits */                                                \
    F(int32_t, askedX, 0)                                                                                \
    F(int32_t, askedY, 0)                                                                                \
    F(int32_t, askedWidth, 0)                                                                            \
    F(int32_t, askedHeight, 0)                                                                           \
    F(int32_t, x, 0)                                                                                     \
    F(int32_t, y, 0)                                                                                     \
    F(uint32_t, width, 0)                                                                                \
    F(uint32_t, height, 0)                                                                               \
    F(bool, visible, false) /* WS_VISIBLE: shown from the start */
struct WindowCreated {
    VANTU_MESSAGE_FIELDS(VANTU_WINDOW_CREATED_FIELDS)
    const char* check() const
    {
        if (window == 0 || window > maxWindows)
            return "a window numbered outside 1 to the most a process has";
        if (width == 0 || height == 0 || width > maxFrameSide || height > maxFrameSide)
            return "a window of impossible size";
        return nullptr;
    }
};

// The program showed or hid the window: visible says which the command
// made it (SW_HIDE hides, every other command shows).
#define VANTU_WINDOW_SHOWN_FIELDS(F, L) \
    F(uint64_t, time, 0)                \
    F(uint32_t, window, 0)              \
    F(int32_t, command, 0)              \
    F(bool, visible, false)
struct WindowShown {
    VANTU_MESSAGE_FIELDS(VANTU_WINDOW_SHOWN_FIELDS)
};

// The window is gone (its process ends): it presents no more frames.
#define VANTU_WINDOW_DESTROYED_FIELDS(F, L) \
    F(uint64_t, time, 0)                    \
    F(uint32_t, window, 0)
struct WindowDestroyed {
    VANTU_MESSAGE_FIELDS(VANTU_WINDOW_DESTROYED_FIELDS)
};

// A presented frame of window `window` (WindowCreated's number): width x
// height words 0x00RRGGBB, row by row, in the guest's framebuffer at
// pixelsOffset of the shared area (host/common/shared_area.h); the driver
// reads them there.
#define VANTU_FRAME_FIELDS(F, L) \
    F(uint32_t, window, 0)       \
    F(uint32_t, frameNumber, 0)  \
    F(uint32_t, width, 0)        \
    F(uint32_t, height, 0)       \
    F(uint64_t, pixelsOffset, 0)
struct Frame {
    VANTU_MESSAGE_FIELDS(VANTU_FRAME_FIELDS)
    const char* check() const
    {
        if (width == 0 || height == 0 || width > maxFrameSide || height > maxFrameSide)
            return "a frame of impossible size";
        if (frameNumber == 0)
            return "a frame numbered 0";
        if (window == 0)
            return "a frame of window 0";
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
    X(12, Input)            \
    X(13, FrameTaken)       \
    X(14, ListImports)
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
    X(116, ApiReturn)       \
    X(117, WindowCreated)   \
    X(118, WindowShown)     \
    X(119, WindowDestroyed) \
    X(120, Imports)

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
