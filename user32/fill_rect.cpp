// FillRect's pixel loop. The rule is stated pixel by pixel (see
// fill_rect.h); this follows it a row at a time, which gives the same words
// as long as the row being written does not hold the framebuffer
// description: the rectangle's top and bottom are read once and its left
// and right once per row, before any word of the row is written, and the
// row's words are distinct, so within a row the order of the stores cannot
// change what ends up in memory. Only the description is read per pixel, so
// only a row that would overwrite it is drawn in the exact per-pixel order.
#include "user32/fill_rect.h"

namespace {

struct Description {
    uintptr_t pixels;
    uint32_t width;
    uint32_t height;
};

// Volatile: the exact path must see what its own stores did to it.
Description readDescription(const volatile vantu::FramebufferInfo* info)
{
    return {static_cast<uintptr_t>(info->pixels), info->width, info->height};
}

inline constexpr uintptr_t descriptionBytes = 16; // pixels, width, height

// Whether [start, start + bytes) and [other, other + otherBytes) share a
// byte, with addresses wrapping as the build's address space does.
bool rangesOverlap(uintptr_t start, uint64_t bytes, uintptr_t other, uintptr_t otherBytes)
{
    if (bytes > UINTPTR_MAX - otherBytes)
        return true;
    return other - start < bytes || start - other < otherBytes;
}

// One row, clipped to [xBegin, xEnd) inside the framebuffer: plain store
// loops that the compiler turns into vector stores of the instruction set
// of the function it is inlined into, then the two possible border words of
// an inner row.
__attribute__((always_inline)) inline void fillRowWords(uint32_t* row, uint32_t xBegin, uint32_t xEnd, uint32_t y,
                                                        bool borderRow, bool rightEdgeInside, uint32_t rightEdge)
{
    uint32_t* word = row + xBegin;
    const uint32_t count = xEnd - xBegin;
    if (borderRow) {
        for (uint32_t i = 0; i < count; ++i)
            word[i] = fillBorderWord;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        word[i] = fillPatternWord(xBegin + i, y);
    if (xBegin == 0)
        row[0] = fillBorderWord;
    if (rightEdgeInside)
        row[rightEdge] = fillBorderWord;
}

// SSE2 is named explicitly because the i386 build otherwise targets a
// processor without it; every processor that runs x86-64 code has it.
__attribute__((target("sse2"))) void fillRowSse2(uint32_t* row, uint32_t xBegin, uint32_t xEnd, uint32_t y,
                                                 bool borderRow, bool rightEdgeInside, uint32_t rightEdge)
{
    fillRowWords(row, xBegin, xEnd, y, borderRow, rightEdgeInside, rightEdge);
}

// Twice the words per store, where the processor and the host's kernel
// support it (hasAvx2).
__attribute__((target("avx2"))) void fillRowAvx2(uint32_t* row, uint32_t xBegin, uint32_t xEnd, uint32_t y,
                                                 bool borderRow, bool rightEdgeInside, uint32_t rightEdge)
{
    fillRowWords(row, xBegin, xEnd, y, borderRow, rightEdgeInside, rightEdge);
}

using RowFiller = void (*)(uint32_t*, uint32_t, uint32_t, uint32_t, bool, bool, uint32_t);

// AVX2 needs the processor's support (cpuid leaf 7) and the kernel's: it
// must save the 256-bit registers on a switch (OSXSAVE, and XCR0 with the
// SSE and AVX state bits).
bool hasAvx2()
{
    uint32_t a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
    if (a < 7)
        return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    const uint32_t osxsave = 1u << 27, avx = 1u << 28;
    if ((c & (osxsave | avx)) != (osxsave | avx))
        return false;
    uint32_t xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6)
        return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
    return (b & (1u << 5)) != 0;
}

// Chosen at the first fill; 0 until then.
RowFiller rowFiller;

RowFiller chooseRowFiller()
{
    if (!rowFiller)
        rowFiller = hasAvx2() ? fillRowAvx2 : fillRowSse2;
    return rowFiller;
}

// One row in the rule's own order, for a row whose stores may change the
// description. Returns once no further word of the row can be written: a
// pixel outside the bounds writes nothing, so the description stays as it
// is and every later column of the row is outside too.
void fillRowExact(volatile vantu::FramebufferInfo* info, int64_t y, int32_t left, int32_t right, int32_t bottom)
{
    for (int64_t x = left < 0 ? 0 : left; x < right; ++x) {
        Description now = readDescription(info);
        if (x >= now.width || y >= now.height)
            return;
        uintptr_t index = static_cast<uintptr_t>(y) * now.width + static_cast<uintptr_t>(x);
        auto* word = reinterpret_cast<volatile uint32_t*>(now.pixels + index * 4);
        *word = fillPatternWord(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        if (x == 0 || y == 0 || y == int64_t{bottom} - 1 || x == int64_t{right} - 1) {
            now = readDescription(info);
            if (x < now.width && y < now.height)
                *word = fillBorderWord;
        }
    }
}

} // namespace

void fillRectangle(vantu::FramebufferInfo* info, const RECT* rect)
{
    const volatile RECT* bounds = rect;
    const int32_t top = bounds->top;
    const int32_t bottom = bounds->bottom;
    bool exact = false;
    const RowFiller fillRow = chooseRowFiller();
    // Rows above 0 write nothing; reading their left and right has no effect.
    for (int64_t y = top < 0 ? 0 : top; y < bottom; ++y) {
        const int32_t left = bounds->left;
        const int32_t right = bounds->right;
        Description now = readDescription(info);
        // Nothing below the last row is written, so nothing can change any more.
        if (y >= now.height)
            return;
        if (!exact) {
            int64_t xBegin = left < 0 ? 0 : left;
            int64_t xEnd = right < int64_t{now.width} ? right : int64_t{now.width};
            if (xBegin >= xEnd)
                continue;
            uintptr_t rowAddress = now.pixels + static_cast<uintptr_t>(y) * now.width * 4;
            uintptr_t spanStart = rowAddress + static_cast<uintptr_t>(xBegin) * 4;
            uint64_t spanBytes = static_cast<uint64_t>(xEnd - xBegin) * 4;
            if (!rangesOverlap(spanStart, spanBytes, reinterpret_cast<uintptr_t>(info), descriptionBytes)) {
                bool borderRow = y == 0 || y == int64_t{bottom} - 1;
                bool rightEdgeInside = right <= int64_t{now.width};
                fillRow(reinterpret_cast<uint32_t*>(rowAddress), static_cast<uint32_t>(xBegin),
                        static_cast<uint32_t>(xEnd), static_cast<uint32_t>(y), borderRow, rightEdgeInside,
                        static_cast<uint32_t>(right - 1));
                continue;
            }
            // From here on the description may change under the stores.
            exact = true;
        }
        fillRowExact(info, y, left, right, bottom);
    }
}
