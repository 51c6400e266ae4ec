// What the user32 tests share: a started guest of the test's architecture,
// Win32 structures laid out for it in guest memory, the module's log lines
// as the kernel received them, and a window made the way a program makes
// one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/guest/kernel.h"
#include "tests/support/guest.h"
#include "tests/support/surface_lines.h"
#include "user32/messages.h"

namespace vantu::test::user32 {

inline constexpr int32_t cwUseDefault = INT32_MIN;
// The sizes the stand-in kernel gives a window that asks for none.
using vantu::guest::defaultFramebufferHeight;
using vantu::guest::defaultFramebufferWidth;

// Offsets of the Win32 structures in the build's layout.
struct Layout {
    bool is64;
    unsigned pointer() const { return is64 ? 8 : 4; }
    // WNDCLASSW: style, lpfnWndProc, cbClsExtra, cbWndExtra, hInstance,
    // hIcon, hCursor, hbrBackground, lpszMenuName, lpszClassName.
    unsigned wndClassSize() const { return is64 ? 72 : 40; }
    unsigned wndClassProc() const { return is64 ? 8 : 4; }
    unsigned wndClassInstance() const { return is64 ? 24 : 16; }
    unsigned wndClassClassName() const { return is64 ? 64 : 36; }
    // MSG: hwnd, message, wParam, lParam, time, pt (and lPrivate on x86-64).
    unsigned msgSize() const { return is64 ? 48 : 28; }
    unsigned msgMessage() const { return is64 ? 8 : 4; }
    unsigned msgWParam() const { return is64 ? 16 : 8; }
    unsigned msgLParam() const { return is64 ? 24 : 12; }
    unsigned msgTime() const { return is64 ? 32 : 16; }
    unsigned msgPt() const { return is64 ? 36 : 20; }
    // PAINTSTRUCT: hdc, fErase, rcPaint, fRestore, fIncUpdate, rgbReserved.
    unsigned paintSize() const { return is64 ? 72 : 64; }
    unsigned paintRect() const { return is64 ? 12 : 8; }
    // The Window record: tag, windowId, proc, framebuffer (the HDC).
    unsigned windowFramebuffer() const { return 24; }
};

// One debug-log call as user32 made it: the line's text with its
// placeholders, and the two values.
struct LogCall {
    std::u16string text;
    uint64_t value1;
    uint64_t value2;
};

// One of user32's lines by its id in user32's surface.
inline std::u16string line(const char* id) { return surfaceLine("user32", id); }

inline std::vector<LogCall> logCalls(const Trace& trace)
{
    std::vector<LogCall> out;
    for (const KernelCall& call : trace.kernelCalls(callDebugLog)) {
        auto record = call.as<DebugLogRecord>();
        out.push_back({call.rawText, record.value1, record.value2});
    }
    return out;
}

inline std::vector<std::u16string> logTexts(const Trace& trace)
{
    std::vector<std::u16string> out;
    for (const LogCall& call : logCalls(trace))
        out.push_back(call.text);
    return out;
}

inline std::string utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

inline std::string describe(const std::vector<std::u16string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += "\n  \"" + utf8(line) + "\"";
    return out;
}

// Lines compare as UTF-16; failures print them readably.
#define EXPECT_LOG(trace, ...)                                                                                    \
    do {                                                                                                          \
        std::vector<std::u16string> expectedLines = __VA_ARGS__;                                                  \
        std::vector<std::u16string> actualLines = ::vantu::test::user32::logTexts(trace);                         \
        EXPECT_EQ(actualLines, expectedLines) << "actual:" << ::vantu::test::user32::describe(actualLines)        \
                                              << "\nexpected:" << ::vantu::test::user32::describe(expectedLines); \
    } while (0)

struct CreatedWindow {
    uint64_t hwnd = 0;
    uint64_t windowId = 0;
    uint64_t className = 0; // the caller's string
    CallResult call;
};

class User32Test : public ::testing::TestWithParam<Arch> {
protected:
    User32Test() : guest(GetParam()), layout{guest.is64()} { }

    void SetUp() override { guest.start(); }

    CallResult call(std::string_view name, std::vector<Arg> args)
    {
        return guest.call("user32", name, std::move(args));
    }

    // Pointer-sized values for tests that must see a slot's full width: the
    // upper half is set on x86-64 only.
    uint64_t wide(uint64_t low32) const { return guest.is64() ? (0x7ABC000000000000ull | low32) : low32; }

    uint64_t writeWindowClass(uint64_t proc, uint64_t className, uint64_t instance = 0)
    {
        uint64_t address = guest.allocate(layout.wndClassSize());
        guest.writePointer(address + layout.wndClassProc(), proc);
        guest.writePointer(address + layout.wndClassInstance(), instance);
        guest.writePointer(address + layout.wndClassClassName(), className);
        return address;
    }

    CallResult registerClass(uint64_t className, uint64_t proc)
    {
        return call("RegisterClassW", {Arg::ptr(writeWindowClass(proc, className))});
    }

    CallResult createWindow(uint64_t className, int32_t width = cwUseDefault, int32_t height = cwUseDefault)
    {
        return call("CreateWindowExW", {Arg::u32(0), Arg::ptr(className), Arg::ptr(0), Arg::u32(0),
                                        Arg::i32(cwUseDefault), Arg::i32(cwUseDefault), Arg::i32(width),
                                        Arg::i32(height), Arg::ptr(0), Arg::ptr(0), Arg::ptr(0), Arg::ptr(0)});
    }

    // Registers a class named `name` with window procedure `procedure` and
    // creates one window of it.
    CreatedWindow makeWindow(std::u16string_view name = u"TestWindow", uint32_t procedure = 0,
                             int32_t width = cwUseDefault, int32_t height = cwUseDefault)
    {
        CreatedWindow window;
        window.className = guest.allocateString(name);
        registerClass(window.className, guest.windowProcedure(procedure));
        window.call = createWindow(window.className, width, height);
        window.hwnd = window.call.value;
        auto creates = window.call.trace.kernelCalls(callCreateWindow);
        EXPECT_EQ(creates.size(), 1u);
        if (!creates.empty())
            window.windowId = creates[0].result;
        EXPECT_NE(window.hwnd, 0u);
        return window;
    }

    // A MSG in guest memory, in the build's layout.
    uint64_t writeMsg(uint64_t hwnd, uint32_t message, uint64_t wParam, uint64_t lParam)
    {
        uint64_t address = guest.allocate(layout.msgSize());
        guest.writePointer(address, hwnd);
        writeU32(address + layout.msgMessage(), message);
        guest.writePointer(address + layout.msgWParam(), wParam);
        guest.writePointer(address + layout.msgLParam(), lParam);
        return address;
    }

    void writeU32(uint64_t address, uint32_t value)
    {
        guest.write(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }

    uint32_t readU32(uint64_t address)
    {
        auto bytes = guest.read(address, 4);
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    uint64_t allOnes() const { return guest.is64() ? ~0ull : 0xFFFFFFFFull; }

    Guest guest;
    Layout layout;
};

} // namespace vantu::test::user32
