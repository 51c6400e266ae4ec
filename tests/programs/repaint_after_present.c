/* Presents a frame of one colour and at once paints the next frame over it
 * in another, ten times: each frame file must hold only its own colour. */
#include <stdint.h>

#include "vantu/kernel_calls.h"

#if defined(__i386__)
typedef uintptr_t(__stdcall* FastSystemCall)(uintptr_t number, uintptr_t argument);
extern const FastSystemCall importedFastSystemCall __asm__("__imp_@vantuFastSystemCall@8");
#else
typedef uintptr_t (*FastSystemCall)(uintptr_t number, uintptr_t argument);
extern const FastSystemCall importedFastSystemCall __asm__("__imp_vantuFastSystemCall");
#endif

uint32_t __stdcall programEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    CreateWindowRecord window = {0};
    window.window = 0x1000;
    uint64_t id = importedFastSystemCall(VANTU_CALL_CREATE_WINDOW, (uintptr_t)&window);
    FramebufferInfo info = {0};
    WindowFramebufferRecord r = {id, (uintptr_t)&info};
    importedFastSystemCall(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, (uintptr_t)&r);
    volatile uint32_t* pixels = (volatile uint32_t*)(uintptr_t)info.pixels;
    for (uint32_t frame = 0; frame < 10; ++frame) {
        uint32_t colour = (frame & 1) ? 0x0000FF : 0xFF0000;
        for (uint32_t i = 0; i < info.width * info.height; ++i)
            pixels[i] = colour;
        importedFastSystemCall(VANTU_CALL_SWAP_WINDOW_FRAMEBUFFER, (uintptr_t)&r);
    }
    return 0;
}
