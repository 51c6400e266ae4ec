// Which Windows key a desktop key is: its virtual-key code and its scan
// code (set 1, as a PC keyboard sends it), by SDL's scancode, which names
// the key's place on a US keyboard. Letters take their virtual-key code
// from the layout's character, as Windows does; with NumLock off the
// keypad's digits and point are the navigation keys printed on them.
#pragma once

#include <SDL2/SDL_keyboard.h>
#include <optional>

#include "host/runner/win32_input.h"

namespace vantu::runner {

std::optional<win32::KeyCode> windowsKey(SDL_Scancode scancode, SDL_Keycode keycode, bool numLock);

} // namespace vantu::runner
