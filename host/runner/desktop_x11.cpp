/*
 * Goes through SDL's window-manager data to Xlib itself, for error handling, window ids and the
 * pointer. The queries first check that SDL runs on X11 and otherwise answer 0 or false, since the
 * x11 members are valid only then.
 */
#include "host/runner/desktop_x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <cstdio>
#include <cstdlib>

#include "host/runner/exit_status.h"

namespace vantu::runner::x11 {

namespace {

// Xlib hands its I/O error handler just the Display, so the callback has to be kept outside it.
DisplayLostHandler lostHandler = nullptr;

int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

int connectionLost(Display* display)
{
    const char* name = display ? XDisplayString(display) : nullptr;
    std::string why = "the connection to the display " + std::string(name ? name : "") + " was lost";
    if (lostHandler)
        lostHandler(why);
    // Only when no run is left to end: returning would let Xlib exit with 1.
    std::fflush(stdout);
    std::fprintf(stderr, "vantu: %s\n", why.c_str());
    std::_Exit(displayLost);
}

} // namespace

void installErrorHandlers(DisplayLostHandler lost)
{
    lostHandler = lost;
    XSetErrorHandler(ignoreProtocolError);
    XSetIOErrorHandler(connectionLost);
}

uint64_t windowOf(SDL_Window* window)
{
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version the caller was built with and fails when it is not
    // filled in.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

bool pointerOnScreen(SDL_Window* window, int& x, int& y)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    Window root, child;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    // x and y are relative to the root window; the result is also false when the pointer is on
    // another X screen.
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
}

uint64_t destroyedWindow(const SDL_SysWMmsg& message)
{
    // The event is a union: xdestroywindow may be read only after the type says DestroyNotify.
    if (message.subsystem != SDL_SYSWM_X11 || message.msg.x11.event.type != DestroyNotify)
        return 0;
    return message.msg.x11.event.xdestroywindow.window;
}

} // namespace vantu::runner::x11
