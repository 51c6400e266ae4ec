// Windows' own encoding of input messages' parameters, as a program reads
// them: the keyboard's lParam (repeat count, scan code, extended key,
// context code, previous state, transition state), a mouse message's
// client point in lParam and its MK_* key state in wParam.
#pragma once

#include <cstdint>

#include "native/kernel_calls/messages.h"

namespace vantu::runner::win32 {

// MK_* bits of a mouse message's wParam.
inline constexpr uint32_t mkLeftButton = 0x0001;
inline constexpr uint32_t mkRightButton = 0x0002;
inline constexpr uint32_t mkShift = 0x0004;
inline constexpr uint32_t mkControl = 0x0008;
inline constexpr uint32_t mkMiddleButton = 0x0010;

// The virtual-key codes the runner gives keys that have no letter or digit.
inline constexpr uint8_t vkBack = 0x08, vkTab = 0x09, vkReturn = 0x0D, vkShift = 0x10, vkControl = 0x11, vkMenu = 0x12,
                         vkEscape = 0x1B, vkF10 = 0x79;

struct KeyCode {
    uint8_t virtualKey = 0;
    uint8_t scanCode = 0;  // set 1, without the 0xE0 prefix
    bool extended = false; // the prefix: right-hand Ctrl and Alt, the arrows, ...
};

// WM_KEYDOWN and its kin: repeat count 1 in bits 0-15, the scan code in
// 16-23, the extended flag in 24, the context code (Alt held) in 29, the
// previous key state in 30 (1 when the key was already down: a repeat,
// and always for a release) and the transition state in 31 (1: released).
inline uint64_t keyLParam(const KeyCode& key, bool down, bool wasDown, bool altHeld)
{
    uint32_t value = 1u | uint32_t{key.scanCode} << 16 | (key.extended ? 1u << 24 : 0) | (altHeld ? 1u << 29 : 0) |
                     (wasDown || !down ? 1u << 30 : 0) | (down ? 0 : 1u << 31);
    return value;
}

// A key with Alt held, and F10, make system-key messages.
inline uint32_t keyMessage(bool down, bool system)
{
    return system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
}

// The client point: x in the low 16 bits, y in the high, each signed.
inline uint64_t pointLParam(int32_t x, int32_t y)
{
    return uint64_t{(static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF)};
}

} // namespace vantu::runner::win32
