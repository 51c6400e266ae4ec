// The pixel rule of FillRect: every word of the rectangle inside the
// framebuffer gets the pattern word of its column and row, and the words on
// the rectangle's right and bottom edges and on the framebuffer's column 0
// and row 0 get the border word.
#pragma once

#include "frame/win32.h"
#include "native/kernel_calls/records.h"

inline constexpr uint32_t fillBorderWord = 0xAA0000;

// 65025 is 255 * 255; the sum wraps in 32 bits.
inline uint32_t fillPatternWord(uint32_t x, uint32_t y) { return y * 65025u + x * 256u + (x ^ y); }

// Draws into the framebuffer that info describes. The result is exactly
// that of visiting the pixels one by one, row by row, re-reading the
// rectangle's left and right at every row and the description at every
// pixel, even when the rectangle or the description lies in the pixel
// memory being written.
void fillRectangle(vantu::FramebufferInfo* info, const RECT* rect);
