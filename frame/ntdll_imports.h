// ntdll's kernel-service exports as the other modules import them.
#pragma once

#include "frame/win32.h"

IMPORT uintptr_t WINAPI vantuDebugLog(const char16_t* text, uint64_t value1, uint64_t value2);
IMPORT void WINAPI vantuExitProcess(uint32_t exitCode);
IMPORT uint64_t WINAPI vantuCreateWindowEx(void* createWindowRecord);
IMPORT uintptr_t WINAPI vantuShowWindow(uint64_t windowId, int32_t command);
IMPORT uintptr_t WINAPI vantuGetMessage(void* getMessageRecord);
IMPORT uintptr_t WINAPI vantuPostMessage(void* postMessageRecord);
IMPORT uintptr_t WINAPI peldoGetOrCreateWindowFramebuffer(uint64_t windowId, void* framebufferInfo);
IMPORT uintptr_t WINAPI peldoSwapWindowFramebuffer(uint64_t windowId, void* framebufferInfo);
