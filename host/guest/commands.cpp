#include "host/guest/commands.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "host/guest/arch.h"
#include "host/guest/call_frame.h"
#include "host/guest/channel.h"
#include "host/guest/faults.h"
#include "host/guest/gate_trap.h"
#include "host/guest/guest_memory.h"
#include "host/guest/kernel.h"
#include "host/guest/loader.h"

namespace vantu::guest {

extern "C" CallFrame vantuCallFrame;
CallFrame vantuCallFrame;

namespace {

using protocol::Event;
using protocol::Reader;
using protocol::Writer;

constexpr size_t guestStackSize = 1u << 20;
constexpr size_t guardSize = 64u << 10;

uint64_t recorderResults[protocol::windowProcedureCount];
uint64_t moduleEntryResults[protocol::windowProcedureCount];
uint32_t programResult = 0;

void sendCallback(uint32_t recorder, std::initializer_list<uint64_t> args)
{
    Writer w;
    w.u32(recorder);
    w.u32(static_cast<uint32_t>(args.size()));
    for (uint64_t a : args)
        w.u64(a);
    sendEvent(Event::Callback, w);
}

// Recording callbacks: window procedures and module entries that report
// each call with its arguments and return what the driver set.
template <uint32_t N>
GUEST_CALLBACK uintptr_t windowProcedure(uintptr_t hwnd, uint32_t message, uintptr_t wParam, uintptr_t lParam)
{
    sendCallback(N, {hwnd, message, wParam, lParam});
    return static_cast<uintptr_t>(recorderResults[N]);
}

template <uint32_t N> GUEST_CALLBACK uint32_t moduleEntry(uintptr_t module, uint32_t reason, uintptr_t reserved)
{
    sendCallback(protocol::moduleEntryRecorderBase + N, {module, reason, reserved});
    return static_cast<uint32_t>(moduleEntryResults[N]);
}

GUEST_CALLBACK uint32_t returningProgramEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    sendCallback(protocol::programEntryRecorder, {a, b, c, d});
    return programResult;
}

GUEST_CALLBACK uint32_t commandLoopProgramEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    sendCallback(protocol::programEntryRecorder, {a, b, c, d});
    sendEvent(Event::Ready);
    return serveCommands(true);
}

template <uint32_t... N> constexpr uintptr_t procedureAt(uint32_t i, std::integer_sequence<uint32_t, N...>)
{
    uintptr_t table[] = {reinterpret_cast<uintptr_t>(&windowProcedure<N>)...};
    return table[i];
}
template <uint32_t... N> uintptr_t entryAt(uint32_t i, std::integer_sequence<uint32_t, N...>)
{
    uintptr_t table[] = {reinterpret_cast<uintptr_t>(&moduleEntry<N>)...};
    return table[i];
}
using Eight = std::make_integer_sequence<uint32_t, protocol::windowProcedureCount>;

void sendError(protocol::ErrorKind kind, const std::string& message)
{
    Writer w;
    w.u32(static_cast<uint32_t>(kind));
    w.string(message);
    sendEvent(Event::Error, w);
}

void sendValue(uint64_t v)
{
    Writer w;
    w.u64(v);
    sendEvent(Event::Value, w);
}

void load(Reader& r)
{
    std::string modulesDir = r.string();
    std::string program = r.string();
    KernelSettings settings;
    settings.closeAfterFrames = r.u32();
    uint32_t flags = r.u32();
    configureKernel(settings);
    LoadError error;
    if (!loader().load(modulesDir, program, (flags & protocol::loadTrapMissingImports) != 0, error)) {
        sendError(error.kind, error.message);
        _exit(0);
    }
    Writer w;
    const auto& images = loader().images();
    w.u32(static_cast<uint32_t>(images.size()));
    for (const LoadedImage& image : images) {
        w.string(image.name);
        w.string(image.fileName);
        w.u64(image.base);
        w.u32(image.size);
        w.u64(image.entry);
        w.u32(static_cast<uint32_t>(image.pe.sections.size()));
        for (const pe::Section& s : image.pe.sections) {
            w.string(s.name);
            w.u64(image.base + s.virtualAddress);
            w.u32(s.virtualSize);
            w.u32(s.rawSize);
            w.u32(s.characteristics);
        }
    }
    uint32_t exportCount = 0;
    for (const LoadedImage& image : images)
        exportCount += static_cast<uint32_t>(image.pe.exports.size());
    w.u32(exportCount);
    for (const LoadedImage& image : images)
        for (const pe::ExportedFunction& e : image.pe.exports) {
            w.string(image.name);
            w.string(e.name);
            w.u64(image.base + e.rva);
        }
    for (uint32_t i = 0; i < protocol::windowProcedureCount; ++i)
        w.u64(procedureAt(i, Eight{}));
    sendEvent(Event::Loaded, w);
}

// Builds the StartupRecord and its table as the kernel hands them over.
[[noreturn]] void start(Reader& r)
{
    const LoadedImage* ntdll = loader().image("ntdll");
    const pe::Section* head = nullptr;
    if (ntdll)
        for (const pe::Section& s : ntdll->pe.sections)
            if (s.name == ".head")
                head = &s;
    if (!ntdll || !head || ntdll->entry == 0) {
        sendError(protocol::ErrorKind::BadCommand, "ntdll has no .head section or entry point");
        _exit(0);
    }

    uint64_t processId = r.u64();
    auto programKind = static_cast<protocol::ProgramKind>(r.u32());
    programResult = r.u32();
    auto tableKind = static_cast<protocol::TableKind>(r.u32());
    uint32_t slotCount = r.u32();
    std::vector<uint64_t> slots;
    uint32_t recorders = 0;
    for (uint32_t i = 0; i < slotCount && !r.failed(); ++i) {
        auto kind = static_cast<protocol::SlotKind>(r.u32());
        std::string module = r.string();
        uint32_t result = r.u32();
        if (kind == protocol::SlotKind::Module) {
            const LoadedImage* image = loader().image(module);
            slots.push_back(image ? image->entry : 0);
        } else if (kind == protocol::SlotKind::Recorder && recorders < protocol::windowProcedureCount) {
            moduleEntryResults[recorders] = result;
            slots.push_back(entryAt(recorders++, Eight{}));
        } else {
            slots.push_back(0);
        }
    }
    uint32_t hasCount = r.u32();
    uint64_t countOverride = r.u64();
    uint32_t tableHigh = r.u32();
    if (tableKind == protocol::TableKind::Modules) {
        slots.clear();
        for (const char* name : systemModules)
            if (std::string(name) != "ntdll")
                slots.push_back(loader().image(name)->entry);
    }

    uint64_t block = guestMemory().map(4096, "startup record");
    uint64_t table = block + 64;
    for (size_t i = 0; i < slots.size() && i < 400; ++i)
        guestMemory().write(table + i * arch::pointerSize, &slots[i], arch::pointerSize);
    StartupRecord record{};
    record.processId = processId;
    switch (programKind) {
    case protocol::ProgramKind::CommandLoop:
        record.programEntry = reinterpret_cast<uintptr_t>(&commandLoopProgramEntry);
        break;
    case protocol::ProgramKind::Returns:
        record.programEntry = reinterpret_cast<uintptr_t>(&returningProgramEntry);
        break;
    case protocol::ProgramKind::ImageEntry:
        record.programEntry = loader().program() ? loader().program()->entry : 0;
        break;
    case protocol::ProgramKind::Null:
        record.programEntry = 0;
        break;
    }
    record.moduleEntryTable = tableKind == protocol::TableKind::Null ? 0 : table;
    record.moduleEntryTable |= static_cast<uint64_t>(tableHigh) << 32;
    record.slotCount = hasCount ? countOverride : slots.size();
    guestMemory().write(block, &record, sizeof record);

    // The stack, with a guard region below it, and the thread block.
    void* stack = mmap(nullptr, guestStackSize + guardSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto stackBottom = reinterpret_cast<uintptr_t>(stack);
    mprotect(stack, guardSize, PROT_NONE);
    setStackGuard(stackBottom, stackBottom + guardSize);
    uint64_t stackLimit = stackBottom + guardSize;
    uint64_t stackTop = stackBottom + guardSize + guestStackSize;
    guestMemory().add(stackLimit, guestStackSize, true, "stack");

    uint64_t teb = guestMemory().map(4096, "thread block");
    uint64_t peb = guestMemory().map(4096, "process block");
    auto put = [&](unsigned offset, uint64_t value) { guestMemory().write(teb + offset, &value, arch::pointerSize); };
    put(arch::tebExceptionList, arch::noExceptionHandler);
    put(arch::tebStackBase, stackTop);
    put(arch::tebStackLimit, stackLimit);
    put(arch::tebSelf, teb);
    put(arch::tebProcessId, processId);
    put(arch::tebThreadId, 1);
    put(arch::tebPeb, peb);
    if (!arch::installThreadBlock(teb)) {
        sendError(protocol::ErrorKind::LoadFailed, "cannot install the thread block");
        _exit(0);
    }
    std::string error;
    if (!installGateTrap(ntdll->base + head->virtualAddress, error)) {
        sendError(protocol::ErrorKind::LoadFailed, error);
        _exit(0);
    }
    vantuEnterGuest(ntdll->entry, block, stackTop);
}

// Fills vantuCallFrame from a Call or Measure command's target and arguments.
void loadCallFrame(Reader& r)
{
    uint64_t target = r.u64();
    uint32_t flags = r.u32();
    uint32_t count = r.u32();
    CallFrame& f = vantuCallFrame;
    f = CallFrame{};
    f.target = target;
    f.flags = flags;
    auto* words32 = reinterpret_cast<uint32_t*>(f.words);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto width = static_cast<protocol::ArgWidth>(r.u32());
        uint64_t value = r.u64();
        if (arch::pointerSize == 8) {
            if (n < CALL_FRAME_MAX_WORDS)
                f.words[n++] = value;
        } else if (n + 2 <= CALL_FRAME_MAX_WORDS) {
            words32[n++] = static_cast<uint32_t>(value);
            if (width == protocol::ArgWidth::Wide)
                words32[n++] = static_cast<uint32_t>(value >> 32);
        }
    }
    f.count = n;
}

void call(Reader& r)
{
    loadCallFrame(r);
    CallFrame& f = vantuCallFrame;
    vantuCallGuest();
    Writer w;
    w.u64(arch::pointerSize == 8 ? f.result : static_cast<uint32_t>(f.result));
    w.u64(arch::pointerSize == 8 ? 0 : static_cast<uint32_t>(f.resultHigh));
    w.f64(f.floatValue);
    w.i64(static_cast<int64_t>(f.spAfter - f.spBefore));
    w.u32(f.broken == 0);
    sendEvent(Event::CallDone, w);
}

GUEST_CALLBACK void emptyFunction() {}

volatile sig_atomic_t signalsSeen = 0;
void onMeasureSignal(int, siginfo_t*, void*) { signalsSeen = signalsSeen + 1; }

uint64_t nanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Times `iterations` repetitions of one thing, entirely inside the guest.
void measure(Reader& r)
{
    auto kind = static_cast<protocol::MeasureKind>(r.u32());
    loadCallFrame(r);
    uint32_t iterations = r.u32();
    uint64_t size = r.u64();
    // The thunk writes only the result fields, so the frame's target and
    // arguments stay in place from one repetition to the next.
    CallFrame& f = vantuCallFrame;
    setKernelReporting(false);
    uint64_t begin = nanoseconds();
    switch (kind) {
    case protocol::MeasureKind::EmptyCall:
        f.target = reinterpret_cast<uintptr_t>(&emptyFunction);
        [[fallthrough]];
    case protocol::MeasureKind::Call:
        for (uint32_t i = 0; i < iterations; ++i)
            vantuCallGuest();
        break;
    case protocol::MeasureKind::Signal:
        arch::installSignalHandler(SIGUSR2, onMeasureSignal);
        for (uint32_t i = 0; i < iterations; ++i)
            raise(SIGUSR2);
        break;
    case protocol::MeasureKind::BumpPointer: {
        // The inline bump allocation a heap export does at best: one global,
        // rounding, no call.
        static uint8_t region[1 << 16];
        static volatile uint64_t offset = 0;
        for (uint32_t i = 0; i < iterations; ++i) {
            uint64_t at = offset;
            offset = (at + size + 7) & ~uint64_t{7} & 0xFFFF;
            __asm__ volatile("" ::"r"(region + at) : "memory");
        }
        break;
    }
    case protocol::MeasureKind::Memset: {
        std::vector<uint8_t> buffer(size);
        for (uint32_t i = 0; i < iterations; ++i) {
            std::memset(buffer.data(), static_cast<int>(i), buffer.size());
            __asm__ volatile("" ::"r"(buffer.data()) : "memory");
        }
        break;
    }
    }
    uint64_t elapsed = nanoseconds() - begin;
    setKernelReporting(true);
    sendValue(elapsed);
}

} // namespace

uint32_t serveCommands(bool started)
{
    for (;;) {
        auto message = protocol::receive(commandFd());
        if (!message)
            _exit(0);
        Reader r(message->payload);
        switch (static_cast<protocol::Command>(message->type)) {
        case protocol::Command::Load:
            if (started || !loader().images().empty())
                sendError(protocol::ErrorKind::BadCommand, "already loaded");
            else
                load(r);
            break;
        case protocol::Command::Read: {
            uint64_t address = r.u64();
            uint32_t size = r.u32();
            std::vector<uint8_t> bytes(size);
            if (guestMemory().read(address, bytes.data(), size)) {
                Writer w;
                w.bytes(bytes.data(), bytes.size());
                sendEvent(Event::Bytes, w);
            } else {
                sendError(protocol::ErrorKind::BadCommand, "cannot read guest memory at " + hex(address));
            }
            break;
        }
        case protocol::Command::Write: {
            uint64_t address = r.u64();
            std::vector<uint8_t> bytes = r.bytes();
            if (guestMemory().write(address, bytes.data(), bytes.size()))
                sendEvent(Event::Done);
            else
                sendError(protocol::ErrorKind::BadCommand, "cannot write guest memory at " + hex(address));
            break;
        }
        case protocol::Command::Allocate:
            sendValue(guestMemory().map(r.u32(), "scratch"));
            break;
        case protocol::Command::Unmapped:
            sendValue(guestMemory().mapInaccessible());
            break;
        case protocol::Command::QueueMessage: {
            MessageRecord m{};
            r.raw(&m, sizeof m);
            queueKernelMessage(m);
            sendEvent(Event::Done);
            break;
        }
        case protocol::Command::SetRecorderResult: {
            uint32_t n = r.u32();
            uint64_t result = r.u64();
            if (n < protocol::windowProcedureCount)
                recorderResults[n] = result;
            sendEvent(Event::Done);
            break;
        }
        case protocol::Command::Start:
            if (started || loader().images().empty())
                sendError(protocol::ErrorKind::BadCommand, "start needs a loaded, not yet started process");
            else
                start(r);
            break;
        case protocol::Command::Call:
            if (!started)
                sendError(protocol::ErrorKind::BadCommand, "calls are served inside the program entry");
            else
                call(r);
            break;
        case protocol::Command::Measure:
            if (!started)
                sendError(protocol::ErrorKind::BadCommand, "measurements run inside the program entry");
            else
                measure(r);
            break;
        case protocol::Command::Finish:
            if (started)
                return r.u32();
            sendError(protocol::ErrorKind::BadCommand, "nothing to finish before start-up");
            break;
        default:
            sendError(protocol::ErrorKind::BadCommand, "unknown command " + std::to_string(message->type));
        }
    }
}

} // namespace vantu::guest
