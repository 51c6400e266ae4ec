// The channel between a guest process and the program driving it (the
// runner or the test harness). Each message is a 32-bit type, a 32-bit
// payload size and the payload; payloads are little-endian fields written
// and read in order with Writer and Reader. The guest side is built for
// i386 and x86-64, so every field has a fixed width.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantu::protocol {

// Driver -> guest.
enum class Command : uint32_t {
    Load = 1,          // string modulesDir, string programPath ("" for none), u32 loadFlags,
                       //   u32 ruleCount, each a FrameRule (below)
    Read = 2,          // u64 address, u32 size               -> Bytes or Error
    Write = 3,         // u64 address, bytes                  -> Done or Error
    Allocate = 4,      // u32 size                            -> Value (address)
    Start = 5,         // StartSpec (below)                   -> events, then Ready or an end
    Call = 6,          // u64 target, u32 flags, u32 count, count x (u32 width, u64 value) -> events, CallDone
    Finish = 7,        // u32 exitCode: the command-loop program entry returns it
    QueueMessage = 8,  // 48-byte MessageRecord               -> Done
    SetRecorderResult = 9, // u32 recorder, u64 result        -> Done
    Unmapped = 10,     //                                     -> Value (an inaccessible address)
    Measure = 11,      // u32 MeasureKind, u64 target, u32 flags, u32 count, count x (u32 width, u64 value),
                       //   u32 iterations, u64 size          -> Value (nanoseconds for all iterations)
};

// What Measure times inside the guest. The kernel reports no calls while
// it runs, so the figures are the gate's and the modules' own cost.
enum class MeasureKind : uint32_t {
    Call = 0,        // the target, called as a Win32 caller would
    Signal = 1,      // a signal raised and handled on the same thread: the floor of a trapping gate
    BumpPointer = 2, // an inline bump allocation of `size` bytes
    EmptyCall = 3,   // an empty function called through the same thunk
    Memset = 4,      // memset of `size` bytes
};

// Guest -> driver.
enum class Event : uint32_t {
    Loaded = 100,   // u32 imageCount, each: string name, string path, u64 base, u32 size, u64 entry,
                    //   u32 sectionCount, each: string name, u64 address, u32 vsize, u32 rawSize, u32 characteristics
                    // then u32 exportCount, each: string module, string name, u64 address
                    // then u64 windowProcedure[8]
    Error = 101,    // u32 ErrorKind, string message: the command failed; the guest goes on
    Bytes = 102,    // bytes
    Value = 103,    // u64
    Done = 104,
    KernelCall = 105, // u32 number, u64 argument, u64 result, bytes record, string text, bytes rawText
    Callback = 106,   // u32 recorder, u32 count, count x u64
    Ready = 107,      // the command-loop program entry is serving commands
    CallDone = 108,   // u64 value, f64 floatValue, i64 bytesRemoved, u32 calleeSavedKept
    Exit = 109,       // u32 exitCode (callExitProcess); the process ends
    Fault = 110,      // u32 FaultKind, string message; the process ends
    Frame = 111,      // u64 windowId, u32 frameNumber, u32 width, u32 height, bytes pixels
    Note = 112,       // string: one line about the end that follows, for the user
};

// Why a Load or a process failed; the runner turns each into its own exit status.
enum class ErrorKind : uint32_t {
    None = 0,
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

enum class FaultKind : uint32_t {
    Crash = 1,             // memory access fault, illegal instruction, arithmetic fault
    StackOverflow = 2,
    StraySystemCall = 3,   // a system call outside the gate: refused
    Deadlock = 4,          // waits for a message that can never come
    BadKernelCall = 5,     // an unknown call number at the gate
    MissingImportCalled = 6, // a call of an import that no module exports (trapped imports only)
    MemoryLimit = 7,       // the guest's address space (--memory) is used up
    FileSizeLimit = 8,     // a write to a file: the guest may write no files
};

// An input event of the kernel's script: when window number `window`
// (counted from 1 in creation order; 0: any window) presents its frame
// number `frame`, the kernel queues `message` for that window.
struct FrameRule {
    uint32_t frame = 0;
    uint32_t window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
    bool operator==(const FrameRule&) const = default;
};

// Load flags.
inline constexpr uint32_t loadTrapMissingImports = 1; // bind them to traps instead of refusing the program
inline constexpr uint32_t loadCompatibility = 2;      // let imports the named modules lack bind to the compatibility module

// Call flags.
inline constexpr uint32_t callCdecl = 1;       // i386: the caller removes the arguments
inline constexpr uint32_t callFloatResult = 2; // i386: pop st(0) into floatValue

// Argument widths in a Call: as the harness's Arg::Width.
enum class ArgWidth : uint32_t { Pointer = 0, Word = 1, Wide = 2 };

// Start: u64 processId, u32 programKind, u32 programResult, u32 tableKind,
// u32 slotCount, each slot: u32 slotKind, string module, u32 result;
// u32 hasCountOverride, u64 countOverride, u32 tableAddressHigh.
enum class ProgramKind : uint32_t { CommandLoop = 0, Null = 1, Returns = 2, ImageEntry = 3 };
enum class TableKind : uint32_t { Modules = 0, Null = 1, Custom = 2 };
enum class SlotKind : uint32_t { Module = 0, Zero = 1, Recorder = 2 };

// Recorder ids in Callback events.
inline constexpr uint32_t windowProcedureCount = 8;
inline constexpr uint32_t moduleEntryRecorderBase = 100;
inline constexpr uint32_t programEntryRecorder = 200;

class Writer {
public:
    void u32(uint32_t v) { raw(&v, 4); }
    void u64(uint64_t v) { raw(&v, 8); }
    void i64(int64_t v) { raw(&v, 8); }
    void f64(double v) { raw(&v, 8); }
    void bytes(const void* data, size_t size)
    {
        u32(static_cast<uint32_t>(size));
        raw(data, size);
    }
    void string(std::string_view s) { bytes(s.data(), s.size()); }
    void raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + size);
    }
    const std::vector<uint8_t>& buffer() const { return buffer_; }

private:
    std::vector<uint8_t> buffer_;
};

// Reads fields in order; a read past the end sets failed() and yields zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}
    uint32_t u32() { return scalar<uint32_t>(); }
    uint64_t u64() { return scalar<uint64_t>(); }
    int64_t i64() { return scalar<int64_t>(); }
    double f64() { return scalar<double>(); }
    std::vector<uint8_t> bytes()
    {
        uint32_t n = u32();
        if (n > size_ - offset_) {
            failed_ = true;
            return {};
        }
        std::vector<uint8_t> out(data_ + offset_, data_ + offset_ + n);
        offset_ += n;
        return out;
    }
    std::string string()
    {
        auto b = bytes();
        return std::string(b.begin(), b.end());
    }
    void raw(void* out, size_t n)
    {
        if (n > size_ - offset_) {
            failed_ = true;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, data_ + offset_, n);
        offset_ += n;
    }
    bool failed() const { return failed_; }

private:
    template <class T> T scalar()
    {
        T v{};
        raw(&v, sizeof v);
        return v;
    }
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool failed_ = false;
};

inline void writeFrameRules(Writer& w, const std::vector<FrameRule>& rules)
{
    w.u32(static_cast<uint32_t>(rules.size()));
    for (const FrameRule& rule : rules) {
        w.u32(rule.frame);
        w.u32(rule.window);
        w.u32(rule.message);
        w.u64(rule.wParam);
        w.u64(rule.lParam);
    }
}

inline std::vector<FrameRule> readFrameRules(Reader& r)
{
    std::vector<FrameRule> rules;
    uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && !r.failed(); ++i) {
        FrameRule rule;
        rule.frame = r.u32();
        rule.window = r.u32();
        rule.message = r.u32();
        rule.wParam = r.u64();
        rule.lParam = r.u64();
        rules.push_back(rule);
    }
    return rules;
}

struct Message {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

// Blocking framed I/O on a file descriptor. send() returns false once the
// peer is gone; receive() returns nullopt at end of stream or on a frame
// larger than maxPayload.
// The largest frame (8192 x 8192 words) with its header fits.
inline constexpr uint32_t maxPayload = (256u << 20) + 4096;
bool send(int fd, uint32_t type, const std::vector<uint8_t>& payload);
inline bool send(int fd, uint32_t type, const Writer& w) { return send(fd, type, w.buffer()); }
std::optional<Message> receive(int fd);

} // namespace vantu::protocol
