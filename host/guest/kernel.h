// The stand-in host kernel: the eight calls behind ntdll's gate, with the
// debug log, windows, the message queue and framebuffers. Every call is
// reported to the driver with the record as the kernel read it.
#pragma once

#include <cstdint>
#include <ucontext.h>

#include <vector>

#include "host/common/protocol.h"
#include "host/common/shared_area.h"
#include "native/kernel_calls/records.h"

namespace vantu::guest {

struct KernelSettings {
    // The input script: messages queued when a window presents a frame,
    // after a delay, or when the program first waits.
    std::vector<protocol::InputRule> rules;
    // An empty queue asks the driver for input (WaitingForInput) instead
    // of ending the process as a deadlock; a queue that never runs dry
    // asks for it without waiting every few milliseconds.
    bool waitForInput = false;
    // Debug-log calls report the text as read besides the filled line.
    bool rawLogText = false;
    bool framesTaken = false; // a presented frame waits for the driver's FrameTaken
    bool logMakers = false;   // a debug-log call names the image that made it
};

void configureKernel(const KernelSettings& settings);
// Handles one call from the gate; returns the value for eax / rax. The
// registers at the gate tell who made a debug-log line.
uint64_t kernelCall(uint32_t number, uint64_t argument, const ucontext_t* uc);
// The driver's way to put a message into the queue.
void queueKernelMessage(const MessageRecord& message);

// Sizes a framebuffer gets when the window asks for none that is usable.
inline constexpr uint32_t defaultFramebufferWidth = shared::defaultFramebufferWidth;
inline constexpr uint32_t defaultFramebufferHeight = shared::defaultFramebufferHeight;
inline constexpr uint32_t maxFramebufferSide = protocol::maxFrameSide;

// A framebuffer's width or height for the size a window asked for: the
// fallback for none that is usable (CW_USEDEFAULT is INT_MIN), never above
// the largest side. WindowCreated tells the driver the size it gave.
constexpr uint32_t framebufferSide(int32_t requested, uint32_t fallback)
{
    if (requested <= 0)
        return fallback;
    return static_cast<uint32_t>(requested) > maxFramebufferSide ? maxFramebufferSide
                                                                 : static_cast<uint32_t>(requested);
}

} // namespace vantu::guest
