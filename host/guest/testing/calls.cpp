#include "host/guest/testing/calls.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/gate_trap.h"
#include "host/guest/kernel.h"
#include "host/guest/testing/call_frame.h"

namespace vantu::guest {

extern "C" CallFrame vantuCallFrame;
CallFrame vantuCallFrame;

namespace {

// Fills vantuCallFrame from a Call or Measure command's target and arguments.
void loadCallFrame(const protocol::CallTarget& target)
{
    CallFrame& f = vantuCallFrame;
    f = CallFrame{};
    f.target = target.address;
    f.flags = target.flags;
    auto* words32 = reinterpret_cast<uint32_t*>(f.words);
    uint32_t n = 0;
    for (const protocol::Argument& argument : target.arguments) {
        protocol::ArgWidth width = argument.width;
        uint64_t value = argument.value;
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

GUEST_CALLBACK void emptyFunction() { }

volatile sig_atomic_t signalsSeen = 0;
void onMeasureSignal(int, siginfo_t*, void*) { signalsSeen = signalsSeen + 1; }

// The process and thread the floor's signal goes to, named before sealing
// (the sealed guest may not ask).
long measureProcess = 0;
long measureThread = 0;

uint64_t nanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

// Before sealing: the sealed guest may raise SIGUSR2 but not install
// handlers or ask who it is.
void prepareMeasurements()
{
    arch::installSignalHandler(SIGUSR2, onMeasureSignal);
    measureProcess = getpid();
    measureThread = gettid();
}

void callForDriver(const protocol::CallTarget& target)
{
    loadCallFrame(target);
    CallFrame& f = vantuCallFrame;
    vantuCallGuest();
    protocol::event::CallDone done;
    done.value = arch::pointerSize == 8 ? f.result : static_cast<uint32_t>(f.result);
    done.valueHigh = arch::pointerSize == 8 ? 0 : static_cast<uint32_t>(f.resultHigh);
    done.floatValue = f.floatValue;
    done.bytesRemoved = static_cast<int64_t>(f.spAfter - f.spBefore);
    done.calleeSavedKept = f.broken == 0;
    sendEvent(done);
}

// Times `iterations` repetitions of one thing, entirely inside the guest.
void measureForDriver(const protocol::command::Measure& measure)
{
    protocol::MeasureKind kind = measure.kind;
    loadCallFrame(measure.target);
    uint32_t iterations = measure.iterations;
    uint64_t size = measure.size;
    // The thunk writes only the result fields, so the frame's target and
    // arguments stay in place from one repetition to the next.
    CallFrame& f = vantuCallFrame;
    uint64_t begin = nanoseconds();
    switch (kind) {
    case protocol::MeasureKind::EmptyCall: f.target = reinterpret_cast<uintptr_t>(&emptyFunction); [[fallthrough]];
    case protocol::MeasureKind::Call:
        for (uint32_t i = 0; i < iterations; ++i)
            vantuCallGuest();
        break;
    case protocol::MeasureKind::Signal:
        // One system call each, through the guest's own entry to the
        // kernel (the vDSO's on i386), as the gate's trap is one; raise()
        // would add two more to mask signals around it. The handler
        // returns the way `size` names.
        if (!arch::useSignalReturn(static_cast<protocol::SignalReturn>(size))) {
            sendValue(0);
            return;
        }
        begin = nanoseconds();
        for (uint32_t i = 0; i < iterations; ++i)
            syscall(SYS_tgkill, measureProcess, measureThread, SIGUSR2);
        arch::useSignalReturn(protocol::SignalReturn::Chosen);
        break;
    case protocol::MeasureKind::TrappedGate:
        // The gate's own int 0x80, called as ntdll calls it, trapped as
        // every kernel call is and answered before the stand-in kernel.
        f.target = gateAddress();
        answerGateAtOnce = true;
        begin = nanoseconds();
        for (uint32_t i = 0; i < iterations; ++i)
            vantuCallGuest();
        answerGateAtOnce = false;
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
    sendValue(elapsed);
}

} // namespace vantu::guest
