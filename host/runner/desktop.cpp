#include "host/runner/desktop.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <cstring>

#include "host/guest/kernel.h"
#include "host/runner/desktop_x11.h"
#include "host/runner/keyboard_map.h"
#include "host/runner/text_repair.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/records.h"

namespace vantu::runner {

namespace {

// Pending input beyond this is dropped: a program that does not ask for
// its messages cannot make the runner hold more.
constexpr size_t maxPending = 4096;
// Windows beyond this are not put on the desktop: a program cannot flood it.
constexpr size_t maxWindows = 64;
constexpr auto pumpInterval = std::chrono::milliseconds(5);

template <class T> bool recordOf(const protocol::event::KernelCall& call, T& out)
{
    if (call.record.size() < sizeof out)
        return false;
    std::memcpy(&out, call.record.data(), sizeof out);
    return true;
}

// The UTF-16 code units of UTF-8 text; a malformed byte is skipped.
std::u16string utf16(const char* text)
{
    std::u16string out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t c = *p;
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        ++p;
        if (more < 0)
            continue;
        if (more > 0)
            c &= 0x3F >> more;
        for (int i = 0; i < more && (*p & 0xC0) == 0x80; ++i, ++p)
            c = c << 6 | (*p & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | c >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The one desktop of the process, for Xlib's handler of a lost display.
Desktop* theDesktop = nullptr;

} // namespace

Desktop::~Desktop()
{
    theDesktop = nullptr;
    for (WindowRecord& w : windows_)
        if (w.sdl)
            SDL_DestroyWindow(w.sdl);
    if (opened_)
        SDL_Quit();
}

bool Desktop::open(std::string& error)
{
    // The runner keeps its own signals, and frames reach the window
    // without any scaling or colour change: no accelerated path.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    theDesktop = this;
    x11::installErrorHandlers([](const std::string& why) {
        if (theDesktop && theDesktop->displayLost_)
            theDesktop->displayLost_(why);
    });
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return false;
    }
    opened_ = true;
    // X's own events, for a window that another client destroys.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_StartTextInput();
    return true;
}

Desktop::WindowRecord* Desktop::record(uint64_t id)
{
    for (WindowRecord& w : windows_)
        if (w.id == id)
            return &w;
    if (windows_.size() == maxWindows)
        return nullptr;
    windows_.push_back({});
    windows_.back().id = id;
    return &windows_.back();
}

Desktop::WindowRecord* Desktop::bySdlId(uint32_t sdlId)
{
    for (WindowRecord& w : windows_)
        if (w.sdl && SDL_GetWindowID(w.sdl) == sdlId)
            return &w;
    return nullptr;
}

// Opens, shows or hides the desktop window as the program last said.
void Desktop::update(WindowRecord& w)
{
    bool wanted = w.shown && !w.hidden && !w.closed && w.width > 0 && w.height > 0;
    if (wanted && !w.sdl) {
        w.sdl = SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w.width, w.height,
                                 SDL_WINDOW_SHOWN);
        w.x11Window = x11::windowOf(w.sdl);
        return;
    }
    if (!w.sdl)
        return;
    if (wanted)
        SDL_ShowWindow(w.sdl);
    else
        SDL_HideWindow(w.sdl);
}

void Desktop::kernelCall(const protocol::event::KernelCall& call)
{
    if (call.number == callCreateWindow && call.result != 0) {
        CreateWindowRecord r;
        if (!recordOf(call, r))
            return;
        WindowRecord* w = record(call.result);
        if (!w)
            return;
        w->title = oneLine(repairUtf8(call.text));
        w->width = static_cast<int>(guest::framebufferSide(r.width, guest::defaultFramebufferWidth));
        w->height = static_cast<int>(guest::framebufferSide(r.height, guest::defaultFramebufferHeight));
    } else if (call.number == callShowWindow && call.result == 1) {
        ShowWindowRecord r;
        if (!recordOf(call, r))
            return;
        WindowRecord* w = record(r.windowId);
        if (!w)
            return;
        w->hidden = r.command == SW_HIDE;
        w->shown = w->shown || !w->hidden;
        update(*w);
    }
}

void Desktop::frame(const protocol::event::Frame& frame, std::span<const uint8_t> pixels)
{
    WindowRecord* found = record(frame.windowId);
    if (!found)
        return;
    WindowRecord& w = *found;
    w.shown = true;
    if (w.width != static_cast<int>(frame.width) || w.height != static_cast<int>(frame.height)) {
        w.width = static_cast<int>(frame.width);
        w.height = static_cast<int>(frame.height);
        if (w.sdl)
            SDL_SetWindowSize(w.sdl, w.width, w.height);
    }
    update(w);
    if (!w.sdl || w.hidden)
        return;
    SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
    if (!surface || surface->w != w.width || surface->h != w.height)
        return;
    // The frame's words are 0x00RRGGBB: SDL's RGB888.
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    SDL_ConvertPixels(w.width, w.height, SDL_PIXELFORMAT_RGB888, pixels.data(), w.width * 4, surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(w.sdl);
}

void Desktop::pump()
{
    auto now = protocol::Clock::now();
    if (now - lastPump_ < pumpInterval)
        return;
    lastPump_ = now;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle(e);
}

bool Desktop::anyOpen() const
{
    for (const WindowRecord& w : windows_)
        if (w.sdl && !w.hidden && !w.closed)
            return true;
    return false;
}

std::vector<protocol::InputMessage> Desktop::wait(protocol::Deadline until, bool& noWindows)
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle(e);
    while (pending_.empty() && anyOpen()) {
        int timeout = 100; // looks again now and then, however long the wait
        if (until) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - protocol::Clock::now()).count();
            if (left <= 0)
                break;
            timeout = static_cast<int>(std::min<long long>(left, timeout));
        }
        if (SDL_WaitEventTimeout(&e, timeout)) {
            handle(e);
            while (SDL_PollEvent(&e))
                handle(e);
        }
    }
    noWindows = pending_.empty() && !anyOpen();
    std::vector<protocol::InputMessage> out;
    while (!pending_.empty() && out.size() < protocol::maxInputMessages) {
        out.push_back(pending_.front());
        pending_.pop_front();
    }
    return out;
}

void Desktop::onDisplayLost(std::function<void(const std::string& why)> handler) { displayLost_ = std::move(handler); }

// The user closed the window (its close button, or another client destroyed
// it): the program hears WM_CLOSE, and the window is gone from the desktop
// for good.
void Desktop::closedByUser(WindowRecord& w)
{
    queue(w, WM_CLOSE, 0, 0);
    w.closed = true;
    SDL_DestroyWindow(w.sdl);
    w.sdl = nullptr;
    w.x11Window = 0;
}

void Desktop::queue(const WindowRecord& w, uint32_t message, uint64_t wParam, uint64_t lParam)
{
    protocol::InputMessage m{w.id, message, wParam, lParam, cursorX_, cursorY_};
    // As on Windows, moves not yet taken are one move to the latest place.
    if (message == WM_MOUSEMOVE && !pending_.empty() && pending_.back().message == WM_MOUSEMOVE &&
        pending_.back().windowId == w.id) {
        pending_.back() = m;
        return;
    }
    if (pending_.size() < maxPending)
        pending_.push_back(m);
}

uint64_t Desktop::mouseKeyState() const
{
    SDL_Keymod mod = SDL_GetModState();
    return buttons_ | (mod & KMOD_SHIFT ? win32::mkShift : 0) | (mod & KMOD_CTRL ? win32::mkControl : 0);
}

void Desktop::handle(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (WindowRecord* w = bySdlId(e.window.windowID)) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                closedByUser(*w);
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
                SDL_UpdateWindowSurface(w->sdl);
        }
        break;
    case SDL_SYSWMEVENT:
        if (uint64_t destroyed = e.syswm.msg ? x11::destroyedWindow(*e.syswm.msg) : 0)
            for (WindowRecord& w : windows_)
                if (w.sdl && w.x11Window == destroyed)
                    closedByUser(w);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key(e.key); break;
    case SDL_TEXTINPUT: text(e.text); break;
    case SDL_MOUSEMOTION:
        if (WindowRecord* w = bySdlId(e.motion.windowID)) {
            int x = 0, y = 0;
            SDL_GetWindowPosition(w->sdl, &x, &y);
            cursorX_ = x + e.motion.x;
            cursorY_ = y + e.motion.y;
            queue(*w, WM_MOUSEMOVE, mouseKeyState(), win32::pointLParam(e.motion.x, e.motion.y));
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: mouseButton(e.button); break;
    default: break;
    }
}

void Desktop::key(const SDL_KeyboardEvent& e)
{
    WindowRecord* w = bySdlId(e.windowID);
    auto code = windowsKey(e.keysym.scancode, e.keysym.sym, (e.keysym.mod & KMOD_NUM) != 0);
    if (!w || !code)
        return;
    bool down = e.type == SDL_KEYDOWN;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    bool isAlt = code->virtualKey == win32::vkMenu;
    // Alt held (without Ctrl, which makes AltGr) and F10 make system keys;
    // Alt's own release is one when no other key came in between.
    bool system = (alt && !ctrl) || code->virtualKey == win32::vkF10 || (isAlt && !down && altAlone_);
    if (isAlt && down && !e.repeat)
        altAlone_ = true;
    else if (!isAlt && down)
        altAlone_ = false;
    uint64_t lParam = win32::keyLParam(*code, down, e.repeat != 0, alt && !ctrl);
    queue(*w, win32::keyMessage(down, system), code->virtualKey, lParam);
    if (!down)
        return;
    lastKeyLParam_ = lParam;
    // The characters of keys that type no text: Enter, Backspace, Tab,
    // Escape and Ctrl with a letter, as Windows makes them (with Ctrl,
    // Enter is a line feed and Backspace is DEL).
    uint32_t character = 0;
    switch (code->virtualKey) {
    case win32::vkReturn: character = ctrl ? 0x0A : 0x0D; break;
    case win32::vkBack: character = ctrl ? 0x7F : 0x08; break;
    case win32::vkTab:
    case win32::vkEscape: character = code->virtualKey; break;
    default:
        if (ctrl && !alt && code->virtualKey >= 'A' && code->virtualKey <= 'Z')
            character = code->virtualKey - 'A' + 1;
    }
    if (character != 0)
        queue(*w, system ? WM_SYSCHAR : WM_CHAR, character, lParam);
}

void Desktop::text(const SDL_TextInputEvent& e)
{
    WindowRecord* w = bySdlId(e.windowID);
    if (!w)
        return;
    bool system = (lastKeyLParam_ & (1u << 29)) != 0;
    for (char16_t unit : utf16(e.text))
        queue(*w, system ? WM_SYSCHAR : WM_CHAR, unit, lastKeyLParam_);
}

void Desktop::mouseButton(const SDL_MouseButtonEvent& e)
{
    WindowRecord* w = bySdlId(e.windowID);
    if (!w)
        return;
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    uint32_t bit = 0, message = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT: bit = win32::mkLeftButton, message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case SDL_BUTTON_RIGHT: bit = win32::mkRightButton, message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case SDL_BUTTON_MIDDLE: bit = win32::mkMiddleButton, message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default: return;
    }
    buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
    queue(*w, message, mouseKeyState(), win32::pointLParam(e.x, e.y));
}

} // namespace vantu::runner
