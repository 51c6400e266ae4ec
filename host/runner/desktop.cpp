#include "host/runner/desktop.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/runner/desktop_x11.h"
#include "host/runner/keyboard_map.h"
#include "host/runner/text_repair.h"
#include "native/kernel_calls/messages.h"

namespace vantu::runner {

namespace {

// Pending input beyond this is dropped: a program that does not ask for
// its messages cannot make the runner hold more.
constexpr size_t maxPending = 4096;
// Windows beyond this are not put on the desktop: a program cannot flood it.
constexpr uint32_t maxWindows = 64;
constexpr auto pumpInterval = std::chrono::milliseconds(5);

// Windows' double-click: a second press of the same button on the same
// window within the double-click time (GetDoubleClickTime's default) and
// within the SM_CXDOUBLECLK x SM_CYDOUBLECLK rectangle centred on the first.
constexpr uint32_t doubleClickMs = 500;
constexpr int doubleClickWidth = 4, doubleClickHeight = 4;
// One notch of the wheel.
constexpr int wheelDelta = 120;

// The display servers a live window can appear on, each tried when its
// variable names one. SDL's own fallbacks (offscreen, dummy) would take the
// windows where nobody sees them, and the program would wait for input
// that can never come.
struct DisplayServer {
    const char* driver;
    const char* variable;
};
const DisplayServer displayServers[] = {{"x11", "DISPLAY"}, {"wayland", "WAYLAND_DISPLAY"}};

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
    for (DesktopWindow& w : windows_)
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
    // While a button is held the desktop sees the pointer everywhere, and
    // sends each move to the window under it, as Windows does without
    // SetCapture.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "1");
    theDesktop = this;
    x11::installErrorHandlers([](const std::string& why) {
        if (theDesktop && theDesktop->displayLost_)
            theDesktop->displayLost_(why);
    });
    for (const DisplayServer& server : displayServers) {
        const char* name = std::getenv(server.variable);
        if (!name || !*name)
            continue;
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, server.driver, SDL_HINT_OVERRIDE);
        if (SDL_Init(SDL_INIT_VIDEO) == 0) {
            opened_ = true;
            break;
        }
        SDL_Quit();
    }
    if (!opened_) {
        const char* display = std::getenv("DISPLAY");
        error = display && *display ? std::string("no X server answers at DISPLAY ") + display : "DISPLAY is not set";
        return false;
    }
    // X's own events, for a window that another client destroys.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_StartTextInput();
    return true;
}

Desktop::DesktopWindow* Desktop::find(uint32_t number)
{
    for (DesktopWindow& w : windows_)
        if (w.number == number)
            return &w;
    return nullptr;
}

Desktop::DesktopWindow* Desktop::bySdlId(uint32_t sdlId)
{
    for (DesktopWindow& w : windows_)
        if (w.sdl && SDL_GetWindowID(w.sdl) == sdlId)
            return &w;
    return nullptr;
}

Desktop::DesktopWindow* Desktop::under(int screenX, int screenY)
{
    for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
        DesktopWindow* w = find(*it);
        if (!w || !w->sdl || !w->wanted || w->closed)
            continue;
        int x = 0, y = 0;
        SDL_GetWindowPosition(w->sdl, &x, &y);
        if (screenX >= x && screenX < x + w->width && screenY >= y && screenY < y + w->height)
            return w;
    }
    return nullptr;
}

void Desktop::raise(const DesktopWindow& w)
{
    std::erase(stacking_, w.number);
    stacking_.push_back(w.number);
}

void Desktop::window(const WindowRecord& r)
{
    DesktopWindow* w = find(r.number);
    if (!w) {
        if (windows_.size() == maxWindows || !r.live)
            return;
        windows_.push_back({});
        w = &windows_.back();
        w->number = r.number;
        w->id = r.id;
        w->title = oneLine(repairUtf8(r.name));
        w->x = r.x;
        w->y = r.y;
        w->width = static_cast<int>(r.width);
        w->height = static_cast<int>(r.height);
        w->caption = (r.style & WS_CAPTION) == WS_CAPTION;
        w->doubleClicks = (r.classStyle & CS_DBLCLKS) != 0;
    }
    w->wanted = r.visible && r.live;
    update(*w);
    if (!r.live && w->sdl) {
        SDL_DestroyWindow(w->sdl);
        w->sdl = nullptr;
        w->x11Window = 0;
    }
}

// Opens, shows or hides the desktop window as the program last said.
void Desktop::update(DesktopWindow& w)
{
    bool wanted = w.wanted && !w.closed;
    if (wanted && !w.sdl) {
        // Where the kernel put it, with its top-left corner on the screen
        // however large it is.
        SDL_Rect screen{0, 0, 0, 0};
        SDL_GetDisplayBounds(0, &screen);
        int x = std::clamp(w.x, 0, std::max(0, screen.w - 1));
        int y = std::clamp(w.y, 0, std::max(0, screen.h - 1));
        uint32_t flags = SDL_WINDOW_SHOWN | (w.caption ? 0 : SDL_WINDOW_BORDERLESS);
        w.sdl = SDL_CreateWindow(w.title.c_str(), screen.x + x, screen.y + y, w.width, w.height, flags);
        w.x11Window = x11::windowOf(w.sdl);
        raise(w);
        return;
    }
    if (!w.sdl)
        return;
    if (wanted) {
        SDL_ShowWindow(w.sdl);
        raise(w);
    } else {
        SDL_HideWindow(w.sdl);
    }
}

void Desktop::frame(const WindowRecord& r, std::span<const uint8_t> pixels)
{
    DesktopWindow* w = find(r.number);
    if (!w || !w->sdl || !w->wanted || w->closed)
        return;
    SDL_Surface* surface = SDL_GetWindowSurface(w->sdl);
    if (!surface || surface->w != w->width || surface->h != w->height ||
        pixels.size() < static_cast<size_t>(w->width) * w->height * 4)
        return;
    // The frame's words are 0x00RRGGBB: SDL's RGB888.
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    SDL_ConvertPixels(w->width, w->height, SDL_PIXELFORMAT_RGB888, pixels.data(), w->width * 4, surface->format->format,
                      surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(w->sdl);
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
    for (const DesktopWindow& w : windows_)
        if (w.sdl && w.wanted && !w.closed)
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
void Desktop::closedByUser(DesktopWindow& w)
{
    queue(w, WM_CLOSE, 0, 0);
    w.closed = true;
    SDL_DestroyWindow(w.sdl);
    w.sdl = nullptr;
    w.x11Window = 0;
}

void Desktop::queue(const DesktopWindow& w, uint32_t message, uint64_t wParam, uint64_t lParam)
{
    protocol::InputMessage m{w.id, message, wParam, lParam, cursorX_, cursorY_};
    // A move is a change of place: the pointer entering a window is
    // reported by SDL as a move where the next move lands too.
    if (message == WM_MOUSEMOVE) {
        if (lastMove_.window == w.number && lastMove_.lParam == lParam && lastMove_.wParam == wParam)
            return;
        lastMove_ = {w.number, wParam, lParam};
    }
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
        if (DesktopWindow* w = bySdlId(e.window.windowID)) {
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                closedByUser(*w);
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
                SDL_UpdateWindowSurface(w->sdl);
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
                raise(*w);
        }
        break;
    case SDL_SYSWMEVENT:
        if (uint64_t destroyed = e.syswm.msg ? x11::destroyedWindow(*e.syswm.msg) : 0)
            for (DesktopWindow& w : windows_)
                if (w.sdl && w.x11Window == destroyed)
                    closedByUser(w);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key(e.key); break;
    case SDL_TEXTINPUT: text(e.text); break;
    case SDL_MOUSEMOTION: motion(e.motion); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: mouseButton(e.button); break;
    case SDL_MOUSEWHEEL: wheel(e.wheel); break;
    default: break;
    }
}

void Desktop::key(const SDL_KeyboardEvent& e)
{
    DesktopWindow* w = bySdlId(e.windowID);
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
    DesktopWindow* w = bySdlId(e.windowID);
    if (!w)
        return;
    bool system = (lastKeyLParam_ & (1u << 29)) != 0;
    for (char16_t unit : utf16(e.text))
        queue(*w, system ? WM_SYSCHAR : WM_CHAR, unit, lastKeyLParam_);
}

// Where the pointer really is, on the screen: SDL's own coordinates of a
// mouse event are clamped into the window it last knew the pointer in
// (one last move on the edge when it leaves) and lag behind, so the X
// server is asked.
std::pair<int, int> Desktop::pointer(SDL_Window* window)
{
    int x = 0, y = 0;
    if (!x11::pointerOnScreen(window, x, y))
        SDL_GetGlobalMouseState(&x, &y);
    SDL_Rect screen{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &screen);
    cursorX_ = x - screen.x;
    cursorY_ = y - screen.y;
    return {x, y};
}

void Desktop::motion(const SDL_MouseMotionEvent& e)
{
    DesktopWindow* from = bySdlId(e.windowID);
    if (!from)
        return;
    auto [screenX, screenY] = pointer(from->sdl);
    DesktopWindow* to = under(screenX, screenY);
    if (!to) {
        lastMove_ = {};
        return; // over the host's desktop, which is no window of the program
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(to->sdl, &x, &y);
    queue(*to, WM_MOUSEMOVE, mouseKeyState(), win32::pointLParam(screenX - x, screenY - y));
}

void Desktop::mouseButton(const SDL_MouseButtonEvent& e)
{
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    uint32_t bit = 0, message = 0, doubleMessage = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT:
        bit = win32::mkLeftButton, message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, doubleMessage = WM_LBUTTONDBLCLK;
        break;
    case SDL_BUTTON_RIGHT:
        bit = win32::mkRightButton, message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, doubleMessage = WM_RBUTTONDBLCLK;
        break;
    case SDL_BUTTON_MIDDLE:
        bit = win32::mkMiddleButton, message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, doubleMessage = WM_MBUTTONDBLCLK;
        break;
    default: return;
    }
    buttons_ = down ? buttons_ | bit : buttons_ & ~bit;
    DesktopWindow* from = bySdlId(e.windowID);
    if (!from)
        return;
    auto [screenX, screenY] = pointer(from->sdl);
    DesktopWindow* to = under(screenX, screenY);
    if (!to)
        return;
    int x = 0, y = 0;
    if (down && to->doubleClicks) {
        bool second = lastClick_.window == to->number && lastClick_.button == e.button &&
                      e.timestamp - lastClick_.time <= doubleClickMs &&
                      std::abs(screenX - lastClick_.x) <= doubleClickWidth / 2 &&
                      std::abs(screenY - lastClick_.y) <= doubleClickHeight / 2;
        if (second) {
            message = doubleMessage;
            lastClick_ = {}; // a third press starts over
        } else {
            lastClick_ = {to->number, e.button, e.timestamp, screenX, screenY};
        }
    }
    SDL_GetWindowPosition(to->sdl, &x, &y);
    queue(*to, message, mouseKeyState(), win32::pointLParam(screenX - x, screenY - y));
}

// WM_MOUSEWHEEL and WM_MOUSEHWHEEL go to the window with the keyboard
// focus: wParam has the distance in WHEEL_DELTA steps (positive away from
// the user, or to the right) in its high word and the MK_ keys in its
// low; lParam has the pointer's screen point.
void Desktop::wheel(const SDL_MouseWheelEvent& e)
{
    DesktopWindow* w = nullptr;
    if (SDL_Window* focus = SDL_GetKeyboardFocus())
        w = bySdlId(SDL_GetWindowID(focus));
    if (!w || !w->wanted || w->closed)
        return;
    pointer(w->sdl);
    int sign = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
    auto send = [&](uint32_t message, int notches) {
        if (notches == 0)
            return;
        auto delta = static_cast<uint16_t>(static_cast<int16_t>(notches * sign * wheelDelta));
        queue(*w, message, uint64_t{delta} << 16 | mouseKeyState(), win32::pointLParam(cursorX_, cursorY_));
    };
    send(WM_MOUSEWHEEL, e.y);
    send(WM_MOUSEHWHEEL, e.x);
}

} // namespace vantu::runner
