// What the desktop needs to know of X11 when SDL draws through it, kept
// out of the rest (Xlib's macros would rename the project's names).
//
// Xlib's own handlers end the process (status 1) on any protocol error and
// on a lost connection. The runner must end only in its own statuses, so
// the desktop installs its own: a protocol error (another client destroyed
// one of the windows, say) is ignored, and a lost connection calls the
// desktop's handler, which ends the run.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_SysWMmsg;

namespace vantu::runner::x11 {

// Called once the connection to the display is gone; it ends the process
// (Xlib would otherwise end it when it returns).
using DisplayLostHandler = void (*)(const std::string& why);

// Before SDL_Init: SDL keeps the handlers it finds and passes errors on to them.
void installErrorHandlers(DisplayLostHandler lost);

// The X window of an SDL window, or 0 when SDL does not draw through X11.
uint64_t windowOf(SDL_Window* window);

// Where the pointer is on the screen now, asked of the X server (SDL's
// own idea of it lags behind and is clamped into its windows); false when
// SDL does not draw the window through X11.
bool pointerOnScreen(SDL_Window* window, int& x, int& y);

// The window this X event says was destroyed, or 0.
uint64_t destroyedWindow(const SDL_SysWMmsg& message);

} // namespace vantu::runner::x11
