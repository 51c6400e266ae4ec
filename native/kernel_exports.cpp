// The kernel-service exports: each puts its arguments into the register or
// the stack record the kernel expects, enters the gate and hands back the
// kernel's result unchanged. They check nothing and touch no shared state.
#include "frame/win32.h"
#include "native/debug_log.h"
#include "native/kernel_calls/records.h"
#include "native/kernel_gate.h"

using native::addressSlot;
using native::kernelCall;

extern "C" uintptr_t WINAPI vantuDebugLog(const char16_t* text, uint64_t value1, uint64_t value2)
{
    return native::debugLog(text, value1, value2);
}

// Enters the gate with exactly the caller's two values.
extern "C" uintptr_t WINAPI vantuFastSystemCall(uintptr_t number, uintptr_t argument)
{
    return arch::enterGate(number, argument);
}

// Returns only if the kernel does not honour the call.
extern "C" void WINAPI vantuExitProcess(uint32_t exitCode) { kernelCall<vantu::callExitProcess>(uintptr_t{exitCode}); }

// The window id is eax on i386, widened here so that edx is always 0.
extern "C" uint64_t WINAPI vantuCreateWindowEx(void* createWindowRecord)
{
    return kernelCall<vantu::callCreateWindow>(static_cast<const vantu::CreateWindowRecord*>(createWindowRecord));
}

extern "C" uintptr_t WINAPI vantuShowWindow(uint64_t windowId, int32_t command)
{
    vantu::ShowWindowRecord record;
    record.command = command;
    record.zero = 0;
    record.windowId = windowId;
    return kernelCall<vantu::callShowWindow>(&record);
}

extern "C" uintptr_t WINAPI vantuGetMessage(void* getMessageRecord)
{
    return kernelCall<vantu::callGetMessage>(static_cast<const vantu::GetMessageRecord*>(getMessageRecord));
}

extern "C" uintptr_t WINAPI vantuPostMessage(void* postMessageRecord)
{
    return kernelCall<vantu::callPostMessage>(static_cast<const vantu::PostMessageRecord*>(postMessageRecord));
}

namespace {

template <vantu::KernelCallNumber number> uintptr_t framebufferCall(uint64_t windowId, void* framebufferInfo)
{
    vantu::WindowFramebufferRecord record;
    record.windowId = windowId;
    record.framebufferInfo = addressSlot(framebufferInfo);
    return kernelCall<number>(&record);
}

} // namespace

extern "C" uintptr_t WINAPI peldoGetOrCreateWindowFramebuffer(uint64_t windowId, void* framebufferInfo)
{
    return framebufferCall<vantu::callGetOrCreateWindowFramebuffer>(windowId, framebufferInfo);
}

extern "C" uintptr_t WINAPI peldoSwapWindowFramebuffer(uint64_t windowId, void* framebufferInfo)
{
    return framebufferCall<vantu::callSwapWindowFramebuffer>(windowId, framebufferInfo);
}
