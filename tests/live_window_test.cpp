// `vantu run --window` on a real X server (Xvfb, started by the test): the
// desktop window shows the presented frame pixel for pixel, and real X
// input (xdotool's key presses, typing and clicks, and the close message a
// window manager sends for the close button) reaches the program as the
// Win32 messages it would get on Windows. Skipped, saying why, where the
// machine has no Xvfb; no other test needs a display.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <png.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

// Last: Xlib's macros (None, Status, ...) would rename the project's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace vantu::test;
using namespace std::chrono_literals;

namespace {

// The program path's executable named `name`, or "" when there is none.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// An Xvfb server of its own, on the first free display.
class VirtualDisplay {
public:
    bool start(std::string& why)
    {
        std::string xvfb = findProgram("Xvfb");
        if (xvfb.empty() || findProgram("xdotool").empty()) {
            why = "no Xvfb or xdotool on this machine (Debian: xvfb, xdotool): the live window is not tested";
            return false;
        }
        // Two servers starting at once may both choose the same free
        // display, and the loser ends; it then tries again on the next.
        for (int attempt = 0; attempt < 5; ++attempt)
            if (startOn(xvfb))
                return true;
        why = "Xvfb did not start";
        return false;
    }
    ~VirtualDisplay() { stop(); }
    // Ends the server, and with it every client's connection.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& name() const { return name_; }

private:
    bool startOn(const std::string& xvfb)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        name_ = ":" + number;
        return true;
    }

    pid_t pid_ = -1;
    std::string name_;
};

// The runner, started in the background on the display.
class BackgroundRun {
public:
    BackgroundRun(const std::string& display, const std::vector<std::string>& arguments, const std::string& log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            if (!freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
                _exit(127);
            std::vector<char*> argv{const_cast<char*>("vantu")};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(runnerPath().c_str(), argv.data());
            _exit(127);
        }
    }
    ~BackgroundRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when the run did not end in time.
    int wait(std::chrono::milliseconds limit)
    {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// The viewable top-level window with this title, waiting for it a while.
Window findWindow(Display* display, const std::string& title, std::chrono::milliseconds wait = 15s)
{
    for (auto until = std::chrono::steady_clock::now() + wait;;) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes;
                if (XFetchName(display, children[i], &name) && name && title == name &&
                    XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
            XFree(children);
        }
        if (found || std::chrono::steady_clock::now() >= until)
            return found;
        std::this_thread::sleep_for(50ms);
    }
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
};

Picture readPng(const std::string& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture out;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return out;
    out.width = image.width;
    out.height = image.height;
    for (size_t i = 0; i < rgb.size(); i += 3)
        out.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    return out;
}

// What the X server shows of the window, read back from it.
Picture screenshot(Display* display, Window window)
{
    Picture out;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return out;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.width = static_cast<uint32_t>(attributes.width);
    out.height = static_cast<uint32_t>(attributes.height);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            out.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

// What a window manager sends when the user clicks the close button.
void clickCloseButton(Display* display, Window window)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
}

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class LiveWindow : public testing::TestWithParam<Arch> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!display_.start(why))
            GTEST_SKIP() << why;
    }
    VirtualDisplay display_;
};
VANTU_BOTH_ARCHS(LiveWindow);

TEST_P(LiveWindow, ShowsTheFrameExactlyAndGivesTheProgramRealInput)
{
    std::string arch = archName(GetParam());
    std::filesystem::path folder = scratchFile("live-window-" + arch);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string log = (folder / "run.log").string();
    BackgroundRun run(
        display_.name(),
        {"run", "--window", "--timeout", "60", "--frames", folder.string(), testProgramPath("input_echo", GetParam())},
        log);

    Display* x = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(x, nullptr);
    Window window = findWindow(x, "vantu input echo");
    ASSERT_NE(window, 0u) << "no window titled with the program's window name\n"
                          << testing::PrintToString(linesOf(log));

    // The window is the frame's size and shows it pixel for pixel (once
    // the runner has drawn it).
    std::string exe = is64(GetParam()) ? "input_echo.64" : "input_echo.32";
    std::string png = (folder / (exe + "-" + arch + "-window1-frame1.png")).string();
    Picture frame, shown;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        frame = readPng(png);
        shown = screenshot(x, window);
        if (!frame.pixels.empty() && shown.pixels == frame.pixels)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(frame.pixels.empty()) << "no frame " << png;
    EXPECT_EQ(shown.width, frame.width);
    EXPECT_EQ(shown.height, frame.height);
    EXPECT_TRUE(shown.pixels == frame.pixels) << "the window does not show the presented frame exactly";

    // Real input, as the X server delivers it to the focused window.
    std::string xdotool = "DISPLAY=" + display_.name() + " xdotool ";
    std::string id = std::to_string(window);
    ASSERT_EQ(std::system((xdotool + "mousemove --window " + id + " 10 20 sleep 0.2").c_str()), 0);
    ASSERT_EQ(std::system((xdotool + "type hi").c_str()), 0);
    std::string keys = "key shift+a alt+x Return ctrl+b ctrl+Return KP_Home click 1 click 3 sleep 0.3";
    ASSERT_EQ(std::system((xdotool + keys).c_str()), 0);
    clickCloseButton(x, window);
    int status = run.wait(20s);
    XCloseDisplay(x);
    std::vector<std::string> lines = linesOf(log);
    EXPECT_EQ(status, 0xFF) << "every kind of input reached the program\n" << testing::PrintToString(lines);

    // Each message with wParam, then lParam, from the move into the window
    // on: the key messages with their scan codes and transition bits,
    // Alt's as system keys, the characters typed (and Enter's and Ctrl's), the clicks
    // at the client point with their MK_ buttons, then the close.
    std::vector<std::string> got;
    for (const std::string& line : lines)
        if (line.rfind("input ", 0) == 0)
            got.push_back(line);
    auto into = std::find(got.begin(), got.end(), "input lParam 0x000000000014000a");
    ASSERT_NE(into, got.end()) << testing::PrintToString(got);
    std::vector<std::string> expected = {
        "input lParam 0x000000000014000a",
        // h, i
        "input 256 0x0000000000000048",
        "input lParam 0x0000000000230001",
        "input 258 0x0000000000000068",
        "input lParam 0x0000000000230001",
        "input 257 0x0000000000000048",
        "input lParam 0x00000000c0230001",
        "input 256 0x0000000000000049",
        "input lParam 0x0000000000170001",
        "input 258 0x0000000000000069",
        "input lParam 0x0000000000170001",
        "input 257 0x0000000000000049",
        "input lParam 0x00000000c0170001",
        // Shift+A (xdotool lets Shift go first)
        "input 256 0x0000000000000010",
        "input lParam 0x00000000002a0001",
        "input 256 0x0000000000000041",
        "input lParam 0x00000000001e0001",
        "input 258 0x0000000000000041",
        "input lParam 0x00000000001e0001",
        "input 257 0x0000000000000010",
        "input lParam 0x00000000c02a0001",
        "input 257 0x0000000000000041",
        "input lParam 0x00000000c01e0001",
        // Alt+X: system keys with the context code, WM_SYSCHAR; Alt's
        // release after another key is a plain key up
        "input 260 0x0000000000000012",
        "input lParam 0x0000000020380001",
        "input 260 0x0000000000000058",
        "input lParam 0x00000000202d0001",
        "input 262 0x0000000000000078",
        "input lParam 0x00000000202d0001",
        "input 257 0x0000000000000012",
        "input lParam 0x00000000c0380001",
        "input 257 0x0000000000000058",
        "input lParam 0x00000000c02d0001",
        // Enter, and its character
        "input 256 0x000000000000000d",
        "input lParam 0x00000000001c0001",
        "input 258 0x000000000000000d",
        "input lParam 0x00000000001c0001",
        "input 257 0x000000000000000d",
        "input lParam 0x00000000c01c0001",
        // Ctrl+B makes the control character 2, Ctrl+Enter a line feed
        "input 256 0x0000000000000011",
        "input lParam 0x00000000001d0001",
        "input 256 0x0000000000000042",
        "input lParam 0x0000000000300001",
        "input 258 0x0000000000000002",
        "input lParam 0x0000000000300001",
        "input 257 0x0000000000000011",
        "input lParam 0x00000000c01d0001",
        "input 257 0x0000000000000042",
        "input lParam 0x00000000c0300001",
        "input 256 0x0000000000000011",
        "input lParam 0x00000000001d0001",
        "input 256 0x000000000000000d",
        "input lParam 0x00000000001c0001",
        "input 258 0x000000000000000a",
        "input lParam 0x00000000001c0001",
        "input 257 0x0000000000000011",
        "input lParam 0x00000000c01d0001",
        "input 257 0x000000000000000d",
        "input lParam 0x00000000c01c0001",
        // the keypad's 7 with NumLock off (as Xvfb starts) is VK_HOME, not extended
        "input 256 0x0000000000000024",
        "input lParam 0x0000000000470001",
        "input 257 0x0000000000000024",
        "input lParam 0x00000000c0470001",
        // the left and right buttons at (10, 20)
        "input 513 0x0000000000000001",
        "input lParam 0x000000000014000a",
        "input 514 0x0000000000000000",
        "input lParam 0x000000000014000a",
        "input 516 0x0000000000000002",
        "input lParam 0x000000000014000a",
        "input 517 0x0000000000000000",
        "input lParam 0x000000000014000a",
        "input close",
    };
    EXPECT_EQ(std::vector<std::string>(into, got.end()), expected);
}

// A program that posts itself a message for each one it takes never
// waits on an empty queue; the keyboard and the close button reach it all
// the same, and it exits with the bits of what it got.
TEST_P(LiveWindow, InputReachesAProgramWhoseQueueNeverRunsDry)
{
    std::string log = scratchFile("live-window-busy-" + std::string(archName(GetParam())) + ".log");
    BackgroundRun run(display_.name(),
                      {"run", "--window", "--quiet", "--timeout", "60", testProgramPath("input_busy", GetParam())},
                      log);
    Display* x = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(x, nullptr);
    Window window = findWindow(x, "vantu input echo");
    ASSERT_NE(window, 0u) << testing::PrintToString(linesOf(log));
    std::string xdotool = "DISPLAY=" + display_.name() + " xdotool ";
    ASSERT_EQ(std::system((xdotool + "key --window " + std::to_string(window) + " a").c_str()), 0);
    clickCloseButton(x, window);
    int status = run.wait(20s);
    XCloseDisplay(x);
    // GOT_KEY_DOWN | GOT_KEY_UP | GOT_CHAR, and perhaps GOT_MOUSE_MOVE.
    EXPECT_TRUE(status == 0x07 || status == 0x0F) << status << "\n" << testing::PrintToString(linesOf(log));
}

// Another X client ends the runner's window, or its connection, or the
// server goes away: the runner never ends with Xlib's own status (1), but
// as the user's close (the program hears WM_CLOSE and exits by itself) or
// with the status of a lost display and one line saying so.
TEST_P(LiveWindow, AnotherClientEndingTheWindowOrTheDisplayEndsTheRunInItsOwnStatus)
{
    enum class Action { DestroyWindow, KillClient, EndServer };
    struct Case {
        const char* name;
        Action action;
        bool programCloses; // true: the program's own exit; false: 105 and the line
    };
    const Case cases[] = {
        {"window destroyed by another client (xdotool windowclose)", Action::DestroyWindow, true},
        {"connection cut by another client (xdotool windowkill)", Action::KillClient, false},
        {"X server ended", Action::EndServer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDisplay display;
        std::string why;
        ASSERT_TRUE(display.start(why)) << why;
        std::string log = scratchFile("live-window-lost-" + std::string(archName(GetParam())) + ".log");
        std::string trace = log + ".jsonl";
        BackgroundRun run(
            display.name(),
            {"run", "--window", "--timeout", "60", "--trace", trace, testProgramPath("input_echo", GetParam())}, log);
        Display* x = XOpenDisplay(display.name().c_str());
        ASSERT_NE(x, nullptr);
        Window window = findWindow(x, "vantu input echo");
        ASSERT_NE(window, 0u) << testing::PrintToString(linesOf(log));
        std::this_thread::sleep_for(300ms); // the program waits for input by now
        switch (c.action) {
        case Action::DestroyWindow: XDestroyWindow(x, window); break;
        case Action::KillClient: XKillClient(x, window); break;
        case Action::EndServer: break;
        }
        XCloseDisplay(x);
        if (c.action == Action::EndServer)
            display.stop();
        int status = run.wait(20s);
        std::vector<std::string> lines = linesOf(log);
        ASSERT_FALSE(lines.empty());
        if (c.programCloses) {
            // input_echo exits with the bits of the kinds of input it got.
            EXPECT_TRUE(status >= 0 && status < 0x100) << status << "\n" << testing::PrintToString(lines);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "input close"), lines.end())
                << testing::PrintToString(lines);
            EXPECT_NE(lines.back().rfind("vantu:", 0), 0u) << lines.back();
        } else {
            EXPECT_EQ(status, 105) << testing::PrintToString(lines);
            EXPECT_EQ(lines.back(),
                      "vantu: the connection to the display " + display.name() + " was lost; the program was ended");
            // The run ends as every run does: the trace's last record says how.
            std::vector<std::string> records = linesOf(trace);
            ASSERT_FALSE(records.empty());
            nlohmann::json last = nlohmann::json::parse(records.back());
            EXPECT_EQ(last["event"], "end") << records.back();
            EXPECT_EQ(last["status"], 105) << records.back();
        }
    }
}

// Where the X server put a window's top-left corner, on the screen.
std::pair<int, int> screenPosition(Display* display, Window window)
{
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

// Whether SDL asked for the window manager's decorations (a title bar).
bool decorated(Display* display, Window window)
{
    Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False), type;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool result = true; // without hints a window manager decorates it
    if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && count >= 3 && format == 32)
        result = reinterpret_cast<long*>(data)[2] != 0;
    XFree(data);
    return result;
}

// The two lines mouse_echo logs for a message to its window `number`.
std::vector<std::string> mouseLines(unsigned number, uint32_t message, uint64_t wParam, uint32_t lParam)
{
    char first[64], second[64];
    std::snprintf(first, sizeof first, "mouse %u 0x%016llx", number << 16 | message,
                  static_cast<unsigned long long>(wParam));
    std::snprintf(second, sizeof second, "mouse at 0x%016llx", static_cast<unsigned long long>(lParam));
    return {first, second};
}

uint32_t point(int x, int y) { return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x); }

// Mouse messages as Windows sends them without SetCapture: to the window
// under the pointer only (none on leaving a window, none while a held
// button drags the pointer over the desktop, the moves over the other
// window to it), double-clicks for a CS_DBLCLKS class within the time and
// the distance, and the wheel to the window with the keyboard focus with
// the screen point. Window 1 is at (100, 100), window 2 at (400, 100),
// both 200 x 150.
TEST_P(LiveWindow, MouseMessagesGoWhereWindowsSendsThem)
{
    std::string arch = archName(GetParam());
    std::filesystem::path folder = scratchFile("live-mouse-" + arch);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string log = (folder / "run.log").string();
    BackgroundRun run(display_.name(),
                      {"run", "--window", "--timeout", "60", testProgramPath("mouse_echo", GetParam())}, log);
    Display* x = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(x, nullptr);
    Window one = findWindow(x, "vantu mouse one");
    Window two = findWindow(x, "vantu mouse two");
    ASSERT_TRUE(one && two) << testing::PrintToString(linesOf(log));
    EXPECT_EQ(screenPosition(x, one), std::pair(100, 100));
    EXPECT_EQ(screenPosition(x, two), std::pair(400, 100));

    std::string xdotool = "DISPLAY=" + display_.name() + " xdotool ";
    std::string steps = "mousemove 150 150 sleep 0.2 mousemove 450 150 sleep 0.2 mousemove 700 500 sleep 0.2 "
                        // a drag from window 1 over window 2 to the desktop
                        "mousemove 150 150 sleep 0.2 mousedown 1 sleep 0.2 mousemove 450 160 sleep 0.2 "
                        "mousemove 700 500 sleep 0.2 mouseup 1 sleep 0.6 "
                        // a double-click, then two clicks 4 pixels apart
                        "mousemove 150 150 sleep 0.2 click --repeat 2 --delay 100 1 sleep 0.6 "
                        "click 1 mousemove 154 150 click 1 sleep 0.6 "
                        // the wheel over window 1 while window 2 has the focus
                        "mousemove 150 150 sleep 0.2 windowfocus --sync " +
                        std::to_string(two) + " sleep 0.2 click 4 click 5 click 6 click 7 sleep 0.3";
    ASSERT_EQ(std::system((xdotool + steps).c_str()), 0);
    clickCloseButton(x, one);
    int status = run.wait(20s);
    XCloseDisplay(x);
    std::vector<std::string> lines = linesOf(log);
    EXPECT_EQ(status, 0) << testing::PrintToString(lines);

    std::vector<std::string> got;
    for (const std::string& line : lines)
        if (line.rfind("mouse ", 0) == 0)
            got.push_back(line);
    const uint32_t move = 0x200, down = 0x201, up = 0x202, doubleClick = 0x203, wheel = 0x20A, hwheel = 0x20E;
    std::vector<std::vector<std::string>> expected = {
        mouseLines(1, move, 0, point(50, 50)),
        mouseLines(2, move, 0, point(50, 50)),
        // the drag: window 2 gets the move over it, nobody the rest
        mouseLines(1, move, 0, point(50, 50)),
        mouseLines(1, down, 1, point(50, 50)),
        mouseLines(2, move, 1, point(50, 60)),
        mouseLines(1, move, 0, point(50, 50)),
        mouseLines(1, down, 1, point(50, 50)),
        mouseLines(1, up, 0, point(50, 50)),
        mouseLines(1, doubleClick, 1, point(50, 50)),
        mouseLines(1, up, 0, point(50, 50)),
        mouseLines(1, down, 1, point(50, 50)),
        mouseLines(1, up, 0, point(50, 50)),
        mouseLines(1, move, 0, point(54, 50)),
        mouseLines(1, down, 1, point(54, 50)),
        mouseLines(1, up, 0, point(54, 50)),
        mouseLines(1, move, 0, point(50, 50)),
        // WHEEL_DELTA in the high word: away from the user, towards, left, right
        mouseLines(2, wheel, 0x00780000, point(150, 150)),
        mouseLines(2, wheel, 0xFF880000, point(150, 150)),
        mouseLines(2, hwheel, 0xFF880000, point(150, 150)),
        mouseLines(2, hwheel, 0x00780000, point(150, 150)),
    };
    std::vector<std::string> flat;
    for (const auto& pair : expected)
        flat.insert(flat.end(), pair.begin(), pair.end());
    flat.push_back("mouse close 1");
    EXPECT_EQ(got, flat);
}

// The desktop shows what the program shows, where it asked: a window
// visible by WS_VISIBLE alone, larger than the screen with its corner
// kept on it and no title bar (WS_POPUP); CW_USEDEFAULT cascading from
// the last default window; a window at its position, gone when the
// program hides it; a window never shown never appears.
TEST_P(LiveWindow, WindowsAppearWhereAndWhenTheProgramSays)
{
    std::string arch = archName(GetParam());
    std::filesystem::path folder = scratchFile("live-placement-" + arch);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string log = (folder / "run.log").string();
    // SDL states a window's decorations only where a window manager has
    // made their atom known.
    Display* x = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(x, nullptr);
    XInternAtom(x, "_MOTIF_WM_HINTS", False);
    XSync(x, False);
    BackgroundRun run(display_.name(),
                      {"run", "--window", "--timeout", "60", testProgramPath("window_placement", GetParam())}, log);
    Window large = findWindow(x, "vantu placed large");
    Window first = findWindow(x, "vantu placed default one");
    Window second = findWindow(x, "vantu placed default two");
    Window placed = findWindow(x, "vantu placed at");
    ASSERT_TRUE(large && first && second && placed) << testing::PrintToString(linesOf(log));
    EXPECT_EQ(screenPosition(x, large), std::pair(0, 0)) << "asked for (-100, -50)";
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, large, &attributes));
    EXPECT_EQ(std::pair(attributes.width, attributes.height), std::pair(1600, 1000));
    EXPECT_FALSE(decorated(x, large));
    EXPECT_TRUE(decorated(x, first));
    EXPECT_EQ(screenPosition(x, first), std::pair(0, 0));
    EXPECT_EQ(screenPosition(x, second), std::pair(26, 26));
    EXPECT_EQ(screenPosition(x, placed), std::pair(300, 200));
    EXPECT_EQ(findWindow(x, "vantu placed hidden", 0ms), 0u) << "a window never shown appeared";

    // A key makes the program hide the window it placed.
    std::string xdotool = "DISPLAY=" + display_.name() + " xdotool ";
    ASSERT_EQ(std::system((xdotool + "windowfocus --sync " + std::to_string(first) + " key a").c_str()), 0);
    bool gone = false;
    for (auto until = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < until;) {
        gone = findWindow(x, "vantu placed at", 0ms) == 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the hidden window stayed on the desktop";
    clickCloseButton(x, first);
    int status = run.wait(20s);
    XCloseDisplay(x);
    EXPECT_EQ(status, 0) << testing::PrintToString(linesOf(log));
}

} // namespace
