// The live windows of `vantu run --window` (SDL2), following the session's
// window table: a desktop window appears when the program shows its
// window and goes when it hides or destroys it, at the position the kernel
// gave (its top-left corner kept on the screen), with a title bar when its
// style has WS_CAPTION, and shows every presented frame as it comes, pixel
// for pixel. The system defines no non-client sizes (GetSystemMetrics
// reads 0), so a window's outer size is its framebuffer's. The keyboard,
// the mouse and the close button become the program's messages with
// Windows' parameter encoding (win32_input.h): mouse messages go to the
// window under the pointer, the wheel to the window with the keyboard
// focus, double-clicks to classes with CS_DBLCLKS.
//
// Its surfaces are bounded by what the session lets through: a frame only
// for a live window, of that window's size, each window's in its own part
// of the shared arena, which is the guest's --memory. So all windows'
// surfaces together take at most --memory (and at most maxWindows windows
// go on the desktop).
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/runner/live_input.h"
#include "host/runner/win32_input.h"

// SDL's types, named only here: its header would rename main().
struct SDL_Window;
struct SDL_KeyboardEvent;
struct SDL_TextInputEvent;
struct SDL_MouseButtonEvent;
struct SDL_MouseMotionEvent;
struct SDL_MouseWheelEvent;
union SDL_Event;

namespace vantu::runner {

class Desktop : public LiveInput {
public:
    Desktop() = default;
    ~Desktop() override;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Connects to the display; false with the reason.
    bool open(std::string& error);

    void window(const WindowRecord& window) override;
    void frame(const WindowRecord& window, std::span<const uint8_t> pixels) override;
    void pump() override;
    std::vector<protocol::InputMessage> wait(protocol::Deadline until, bool& noWindows) override;
    void onDisplayLost(std::function<void(const std::string& why)> handler) override;

private:
    struct DesktopWindow {
        uint32_t number = 0; // in the session's window table
        uint64_t id = 0;     // the kernel's window id
        std::string title;
        int x = 0, y = 0; // where the kernel put it, on the screen
        int width = 0;
        int height = 0;
        bool caption = false;      // WS_CAPTION: a title bar
        bool doubleClicks = false; // its class has CS_DBLCLKS
        bool wanted = false;       // shown by the program and live
        bool closed = false;       // by the user: it never opens again
        SDL_Window* sdl = nullptr;
        uint64_t x11Window = 0; // the X window SDL draws it in, when it draws through X11
    };
    // The last button press, for double-clicks.
    struct Click {
        uint32_t window = 0;
        uint8_t button = 0;
        uint32_t time = 0; // ms
        int x = 0, y = 0;  // on the screen
    };

    DesktopWindow* find(uint32_t number);
    DesktopWindow* bySdlId(uint32_t sdlId);
    DesktopWindow* under(int screenX, int screenY); // the top window at a screen point
    void raise(const DesktopWindow& w);
    void update(DesktopWindow& w);
    void handle(const SDL_Event& e);
    void key(const SDL_KeyboardEvent& e);
    void text(const SDL_TextInputEvent& e);
    std::pair<int, int> pointer(SDL_Window* window); // on the screen; sets cursorX_, cursorY_
    void motion(const SDL_MouseMotionEvent& e);
    void mouseButton(const SDL_MouseButtonEvent& e);
    void wheel(const SDL_MouseWheelEvent& e);
    void closedByUser(DesktopWindow& w);
    void queue(const DesktopWindow& w, uint32_t message, uint64_t wParam, uint64_t lParam);
    uint64_t mouseKeyState() const;
    bool anyOpen() const;

    bool opened_ = false;
    std::function<void(const std::string&)> displayLost_;
    std::deque<DesktopWindow> windows_; // stable addresses
    std::vector<uint32_t> stacking_;    // window numbers, bottom to top
    std::deque<protocol::InputMessage> pending_;
    protocol::Clock::time_point lastPump_{};
    uint32_t buttons_ = 0;              // MK_ button bits held
    uint64_t lastKeyLParam_ = 0;        // for the characters the last key made
    bool altAlone_ = false;             // Alt went down and no other key since
    int32_t cursorX_ = 0, cursorY_ = 0; // on the screen, for MSG.pt
    Click lastClick_;
    struct {
        uint32_t window = 0;
        uint64_t wParam = 0, lParam = 0;
    } lastMove_; // the last move sent
};

} // namespace vantu::runner
