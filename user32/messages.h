// The message numbers and show commands user32 itself acts on.
#pragma once

#include <stdint.h>

inline constexpr uint32_t WM_DESTROY = 2;
inline constexpr uint32_t WM_PAINT = 15;
inline constexpr uint32_t WM_CLOSE = 16;
inline constexpr uint32_t WM_QUIT = 18;
inline constexpr uint32_t WM_NCDESTROY = 130;

inline constexpr int32_t SW_HIDE = 0;
inline constexpr int32_t SW_SHOWDEFAULT = 10;
