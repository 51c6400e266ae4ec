// The live windows of `vantu run --window` (SDL2): one desktop window for
// each window the program shows, titled with its name and sized as its
// framebuffer, showing every presented frame as it comes, pixel for pixel;
// the keyboard, the mouse and the close button become the program's
// messages with Windows' parameter encoding (win32_input.h).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/runner/live_input.h"
#include "host/runner/win32_input.h"

// SDL's types, named only here: its header would rename main().
struct SDL_Window;
struct SDL_KeyboardEvent;
struct SDL_TextInputEvent;
struct SDL_MouseButtonEvent;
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

    void kernelCall(const protocol::event::KernelCall& call) override;
    void frame(const protocol::event::Frame& frame, std::span<const uint8_t> pixels) override;
    void pump() override;
    std::vector<protocol::InputMessage> wait(protocol::Deadline until, bool& noWindows) override;
    void onDisplayLost(std::function<void(const std::string& why)> handler) override;

private:
    struct WindowRecord {
        uint64_t id = 0; // the kernel's window id
        std::string title;
        int width = 0;
        int height = 0;
        bool hidden = false; // by the program (SW_HIDE)
        bool shown = false;  // by the program, or by its first frame
        bool closed = false; // by the user: it never opens again
        SDL_Window* sdl = nullptr;
        uint64_t x11Window = 0; // the X window SDL draws it in, when it draws through X11
    };

    WindowRecord* record(uint64_t id); // nullptr beyond the most the desktop shows
    WindowRecord* bySdlId(uint32_t sdlId);
    void update(WindowRecord& w);
    void handle(const SDL_Event& e);
    void key(const SDL_KeyboardEvent& e);
    void text(const SDL_TextInputEvent& e);
    void mouseButton(const SDL_MouseButtonEvent& e);
    void closedByUser(WindowRecord& w);
    void queue(const WindowRecord& w, uint32_t message, uint64_t wParam, uint64_t lParam);
    uint64_t mouseKeyState() const;
    bool anyOpen() const;

    bool opened_ = false;
    std::function<void(const std::string&)> displayLost_;
    std::deque<WindowRecord> windows_; // stable addresses
    std::deque<protocol::InputMessage> pending_;
    protocol::Clock::time_point lastPump_{};
    uint32_t buttons_ = 0;              // MK_ button bits held
    uint64_t lastKeyLParam_ = 0;        // for the characters the last key made
    bool altAlone_ = false;             // Alt went down and no other key since
    int32_t cursorX_ = 0, cursorY_ = 0; // on the screen, for MSG.pt
};

} // namespace vantu::runner
