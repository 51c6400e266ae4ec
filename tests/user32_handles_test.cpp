// handleToWindow as its callers see it: only a window this module created
// is a window. Every other value, including memory that looks exactly like
// a Window and addresses that cannot be read at all, is turned away without
// a fault and without reaching the kernel's window calls.
#include "user32_fixture.h"

namespace vantu::test::user32 {
namespace {

using User32Handles = User32Test;

// One caller of handleToWindow and the lines it writes when it turns a
// handle away.
struct Consumer {
    const char* name;
    std::vector<std::u16string> rejectedLines;
};

TEST_P(User32Handles, OnlyCreatedWindowsAreWindows)
{
    CreatedWindow window = makeWindow(u"Real", 0);
    uint64_t createRecord = window.call.trace.kernelCalls(callCreateWindow).at(0).argument;

    // A copy of the real Window in scratch memory: right tag, right window
    // id, a procedure that would record a call.
    auto real = guest.read(window.hwnd, 48);
    uint64_t forged = guest.allocate(48);
    guest.write(forged, real);
    guest.writePointer(forged + 16, guest.windowProcedure(6));

    struct Handle {
        const char* what;
        uint64_t value;
    };
    const Handle handles[] = {
        {"null", 0},
        {"all ones", allOnes()},
        {"unmapped", guest.unmappedAddress()},
        {"a heap block that is no Window", createRecord},
        {"inside the real Window", window.hwnd + 8},
        {"the real Window's device context", window.hwnd + layout.windowFramebuffer()},
        {"a forged Window", forged},
        {"a small integer", 0x10},
    };
    const Consumer consumers[] = {
        {"ShowWindow", {line("showWindowCalled"), line("showWindowDone")}},
        {"BeginPaint", {line("beginPaintCalled")}},
        {"EndPaint", {line("endPaintCalled")}},
        {"DefWindowProcW", {line("defWindowProcCalled")}},
        {"DispatchMessageW",
         {line("dispatchCalled"), line("dispatchHasWindow"), line("dispatchHandleToWindow"), line("dispatchNoWindow")}},
    };
    uint64_t paint = guest.allocate(layout.paintSize());
    for (const Handle& handle : handles) {
        for (const Consumer& consumer : consumers) {
            SCOPED_TRACE(testing::Message() << consumer.name << " with " << handle.what);
            guest.write(paint, std::vector<uint8_t>(layout.paintSize(), 0xCD));
            CallResult result;
            std::string name = consumer.name;
            if (name == "ShowWindow")
                result = call(name, {Arg::ptr(handle.value), Arg::i32(10)});
            else if (name == "BeginPaint" || name == "EndPaint")
                result = call(name, {Arg::ptr(handle.value), Arg::ptr(paint)});
            else if (name == "DefWindowProcW")
                result = call(name, {Arg::ptr(handle.value), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
            else
                result = call(name, {Arg::ptr(writeMsg(handle.value, WM_PAINT, 0, 0))});
            EXPECT_EQ(result.value, 0u);
            std::vector<std::u16string> expected = consumer.rejectedLines;
            if (handle.value == 0 && name == "DispatchMessageW")
                expected = {line("dispatchCalled"), line("dispatchDone")};
            EXPECT_LOG(result.trace, expected);
            EXPECT_EQ(result.trace.kernelCalls().size(), expected.size()) << "only log lines reach the kernel";
            EXPECT_TRUE(result.trace.callbacks().empty());
            EXPECT_EQ(guest.read(paint, layout.paintSize()), std::vector<uint8_t>(layout.paintSize(), 0xCD));
        }
    }

    // And the real window is still one.
    EXPECT_EQ(call("ShowWindow", {Arg::ptr(window.hwnd), Arg::i32(10)}).value, 1u);
}

TEST_P(User32Handles, ManyWindowsStayFindable)
{
    // Enough windows to make the module's set of windows grow several
    // times; every one of them is still accepted afterwards.
    uint64_t name = guest.allocateString(u"Many");
    registerClass(name, guest.windowProcedure(0));
    std::vector<uint64_t> windows;
    for (int i = 0; i < 70; ++i) {
        uint64_t hwnd = createWindow(name).value;
        ASSERT_NE(hwnd, 0u);
        windows.push_back(hwnd);
    }
    for (uint64_t hwnd : windows) {
        CallResult shown = call("ShowWindow", {Arg::ptr(hwnd), Arg::i32(0)});
        ASSERT_EQ(shown.value, 1u) << std::hex << hwnd;
    }
}

VANTU_BOTH_ARCHS(User32Handles);

} // namespace
} // namespace vantu::test::user32
