/* Presents a frame of one colour and at once paints the next frame over it
 * in another, ten times: each frame file must hold only its own colour. */
#include <stdint.h>

#include "vantu.h"

uint32_t __stdcall programEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    CreateWindowRecord window = {0};
    window.window = 0x1000;
    uint64_t id = vantuFastSystemCall(VANTU_CALL_CREATE_WINDOW, (uintptr_t)&window);
    FramebufferInfo info = {0};
    WindowFramebufferRecord r = {id, (uintptr_t)&info};
    vantuFastSystemCall(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, (uintptr_t)&r);
    volatile uint32_t* pixels = (volatile uint32_t*)(uintptr_t)info.pixels;
    for (uint32_t frame = 0; frame < 10; ++frame) {
        uint32_t colour = (frame & 1) ? 0x0000FF : 0xFF0000;
        for (uint32_t i = 0; i < info.width * info.height; ++i)
            pixels[i] = colour;
        vantuFastSystemCall(VANTU_CALL_SWAP_WINDOW_FRAMEBUFFER, (uintptr_t)&r);
    }
    return 0;
}
