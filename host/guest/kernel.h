// The stand-in host kernel: the eight calls behind ntdll's gate, with the
// debug log, windows, the message queue and framebuffers. Every call is
// reported to the driver with the record as the kernel read it.
#pragma once

#include <cstdint>

#include <vector>

#include "host/common/protocol.h"
#include "native/kernel_calls/records.h"

namespace vantu::guest {

struct KernelSettings {
    // The input script: messages queued when a window presents a frame.
    std::vector<protocol::FrameRule> frameRules;
};

void configureKernel(const KernelSettings& settings);
// While off, calls are answered but not reported (for measurements).
void setKernelReporting(bool on);
// Handles one call from the gate; returns the value for eax / rax.
uint64_t kernelCall(uint32_t number, uint64_t argument);
// The driver's way to put a message into the queue.
void queueKernelMessage(const MessageRecord& message);

// Sizes a framebuffer gets when the window asks for none that is usable.
inline constexpr uint32_t defaultFramebufferWidth = 640;
inline constexpr uint32_t defaultFramebufferHeight = 480;
inline constexpr uint32_t maxFramebufferSide = protocol::maxFrameSide;

} // namespace vantu::guest
