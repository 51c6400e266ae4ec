// The message numbers and show commands user32 itself acts on.
#pragma once

#include <stdint.h>

#include "native/kernel_calls/messages.h"

using vantu::WM_CLOSE;
using vantu::WM_DESTROY;
using vantu::WM_PAINT;
using vantu::WM_QUIT;
// Sent to the window procedure directly, never through the kernel's queue.
inline constexpr uint32_t WM_NCDESTROY = 130;

using vantu::SW_HIDE;
using vantu::SW_SHOWDEFAULT;
