// The message loop: GetMessageW, TranslateMessage, DispatchMessageW,
// DefWindowProcW, ShowWindow, PostMessage and PostQuitMessage.
#include "user32_fixture.h"

namespace vantu::test::user32 {
namespace {

using User32Messages = User32Test;

// Fields the caller does not name stay zero, so a test that cares about the point, the time or
// lPrivate has to set or read them itself.
MessageRecord message(uint64_t hwnd, uint32_t number, uint64_t wParam = 0, uint64_t lParam = 0)
{
    MessageRecord m{};
    m.hwnd = hwnd;
    m.message = number;
    m.wParam = wParam;
    m.lParam = lParam;
    return m;
}

// A different value in each field means that two fields swapped or written at the wrong offset
// cannot pass unnoticed. The MSG is read back field by field at the offsets of the build under
// test.
TEST_P(User32Messages, GetMessageFillsTheMsgInTheBuildsLayout)
{
    // The high and low halves differ on purpose: on i386 hwnd must read back as 0x33334444, so
    // keeping the wrong half would show.
    MessageRecord queued = message(0x1111222233334444, 0x0201, 0x5555666677778888, 0x9999AAAABBBBCCCC);
    // A negative x and a y above 65535 can only survive if both coordinates are carried as full
    // 32-bit values; a 16-bit copy would turn 70000 into 4464.
    queued.ptX = -3;
    queued.ptY = 70000;
    queued.lPrivate = 0x0D0D0D0D;
    guest.queueMessage(queued);
    // Bytes past the MSG show that nothing beyond it is written.
    uint64_t msg = guest.allocate(64);
    // The buffer must be larger than the MSG of either build, because the last check of this test
    // reads the bytes from msgSize up to 64 and expects the filler there.
    guest.write(msg, std::vector<uint8_t>(64, 0xEE));

    CallResult got = call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)});
    EXPECT_EQ(got.value, 1u);
    EXPECT_LOG(got.trace, {line("getMessageCalled"), line("getMessageDone")});
    // The time cannot be known beforehand, so the expected value is taken from the record that
    // this very call handed to the kernel. The ASSERT on the count keeps gets[0] from reading an
    // empty list.
    auto gets = got.trace.kernelCalls(callGetMessage);
    ASSERT_EQ(gets.size(), 1u);
    uint32_t time = gets[0].as<GetMessageRecord>().message.time; // the kernel stamps it

    // On i386 hwnd, wParam and lParam keep their low 32 bits.
    uint64_t mask = guest.is64() ? ~0ull : 0xFFFFFFFFull;
    EXPECT_EQ(guest.readPointer(msg), queued.hwnd & mask);
    EXPECT_EQ(readU32(msg + layout.msgMessage()), 0x0201u);
    EXPECT_EQ(guest.readPointer(msg + layout.msgWParam()), queued.wParam & mask);
    EXPECT_EQ(guest.readPointer(msg + layout.msgLParam()), queued.lParam & mask);
    EXPECT_EQ(readU32(msg + layout.msgTime()), time);
    // The word is read unsigned as 0xFFFFFFFD and has to be turned back into a signed value before
    // it equals -3.
    EXPECT_EQ(static_cast<int32_t>(readU32(msg + layout.msgPt())), -3);
    EXPECT_EQ(readU32(msg + layout.msgPt() + 4), 70000u);
    // The field follows the 8 bytes of pt and is looked for only in the 64-bit layout. On i386 the
    // filler check below covers whatever lies past msgSize.
    if (guest.is64()) {
        EXPECT_EQ(readU32(msg + 44), 0x0D0D0D0Du) << "lPrivate";
    }
    EXPECT_EQ(guest.read(msg + layout.msgSize(), 64 - layout.msgSize()),
              std::vector<uint8_t>(64 - layout.msgSize(), 0xEE));
}

// The queued message satisfies the filter by window and by number, so the call can return whether
// or not the kernel side applies it. What is tested is that the three filter values arrive
// unchanged in the request record.
TEST_P(User32Messages, GetMessagePassesTheFilterToTheKernel)
{
    const uint64_t hwnd = wide(0x12340000);
    guest.queueMessage(message(hwnd, 0x0100));
    uint64_t msg = guest.allocate(layout.msgSize());
    CallResult got = call("GetMessageW", {Arg::ptr(msg), Arg::ptr(hwnd), Arg::u32(0x0100), Arg::u32(0x0108)});
    auto gets = got.trace.kernelCalls(callGetMessage);
    ASSERT_EQ(gets.size(), 1u);
    auto request = gets[0].as<GetMessageRecord>();
    EXPECT_EQ(request.hwndFilter, hwnd);
    EXPECT_EQ(request.filterMin, 0x0100u);
    EXPECT_EQ(request.filterMax, 0x0108u);
    EXPECT_EQ(got.value, 1u);
}

// The result depends on the message number alone: WM_QUIT gives 0 with or without an hwnd, and
// other numbers give 1. Number 0 and 0xFFFFFFFF are the two values that would slip through if the
// number itself were returned.
TEST_P(User32Messages, GetMessageResultIsZeroOnlyForQuit)
{
    struct Case {
        MessageRecord queued;
        uint64_t result;
    };
    const Case cases[] = {
        {message(0, WM_QUIT, 7), 0}, {message(wide(0x5000), WM_QUIT), 0}, // whatever its hwnd
        {message(0, 0), 1},                                               // message number 0 is not the end
        {message(0, WM_PAINT), 1},   {message(0, 0xFFFFFFFF), 1},         // never -1
    };
    // Each round queues one message and takes one, so no case sees another's message. No window is
    // created here, since creating one would put a WM_PAINT in the queue first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued.message);
        guest.queueMessage(c.queued);
        uint64_t msg = guest.allocate(layout.msgSize());
        CallResult got = call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)});
        EXPECT_EQ(got.value, c.result);
        EXPECT_EQ(readU32(msg + layout.msgMessage()), c.queued.message) << "filled for WM_QUIT too";
    }
}

// With a null MSG there is nowhere to store the message, yet it is still removed: 0x0111 is lost,
// the next call yields 0x0222, and the last one meets WM_QUIT.
TEST_P(User32Messages, GetMessageWithoutAMsgStillTakesTheMessage)
{
    guest.queueMessage(message(0, 0x0111));
    guest.queueMessage(message(0, 0x0222));
    guest.queueMessage(message(0, WM_QUIT));
    CallResult first = call("GetMessageW", {Arg::ptr(0), Arg::ptr(0), Arg::u32(0), Arg::u32(0)});
    EXPECT_EQ(first.value, 1u);
    EXPECT_LOG(first.trace, {line("getMessageCalled"), line("getMessageDone")});
    uint64_t msg = guest.allocate(layout.msgSize());
    call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)});
    EXPECT_EQ(readU32(msg + layout.msgMessage()), 0x0222u) << "the first message was taken";
    // The result is 0 even without a MSG, so it must come from the message taken and not from the
    // caller's memory.
    EXPECT_EQ(call("GetMessageW", {Arg::ptr(0), Arg::ptr(0), Arg::u32(0), Arg::u32(0)}).value, 0u);
}

// The call posts no further message, leaves the MSG as it was and returns 0. A null pointer gives
// the same result and the same two lines.
TEST_P(User32Messages, TranslateMessageOnlyLogs)
{
    uint64_t msg = writeMsg(0, 0x0100, 'A', 0);
    // This snapshot is compared after the loop, so a change made by either call would show.
    auto before = guest.read(msg, layout.msgSize());
    for (uint64_t argument : {msg, uint64_t{0}}) {
        CallResult translated = call("TranslateMessage", {Arg::ptr(argument)});
        EXPECT_EQ(translated.value, 0u);
        EXPECT_LOG(translated.trace, {line("translateMessageCalled"), line("translateMessageDone")});
        EXPECT_TRUE(translated.trace.kernelCalls(callPostMessage).empty());
    }
    EXPECT_EQ(guest.read(msg, layout.msgSize()), before);
}

TEST_P(User32Messages, DispatchCallsTheProcedureWithTheFourValues)
{
    CreatedWindow window = makeWindow(u"Dispatch", 2);
    // The value the procedure returns must come back as the result of DispatchMessageW, so the
    // recorder is given one that differs from the usual 0 and 1.
    guest.setRecorderResult(2, wide(0x600D));
    const uint64_t wParam = wide(0x8000000F), lParam = wide(0xFFFFFFFE);
    // The number is not WM_PAINT, which selects the dispatchNotPaint line. The paint branch is
    // covered by the next test.
    CallResult dispatched = call("DispatchMessageW", {Arg::ptr(writeMsg(window.hwnd, 0x0401, wParam, lParam))});
    EXPECT_EQ(dispatched.value, wide(0x600D));
    EXPECT_LOG(dispatched.trace, {line("dispatchCalled"), line("dispatchHasWindow"), line("dispatchHandleToWindow"),
                                  line("dispatchNotPaint"), line("dispatchDone")});
    auto callbacks = dispatched.trace.callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].recorder, 2u);
    EXPECT_EQ(callbacks[0].args, (std::vector<uint64_t>{window.hwnd, 0x0401, wParam, lParam}));
}

// Nothing is queued by hand: creating the window has already left a WM_PAINT for it, and
// GetMessageW takes that one. Tests that create a window and then read the queue must expect this
// message first.
TEST_P(User32Messages, TheFirstPaintReachesTheProcedure)
{
    CreatedWindow window = makeWindow(u"Painted", 1);
    uint64_t msg = guest.allocate(layout.msgSize());
    EXPECT_EQ(call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)}).value, 1u);
    CallResult dispatched = call("DispatchMessageW", {Arg::ptr(msg)});
    EXPECT_LOG(dispatched.trace, {line("dispatchCalled"), line("dispatchHasWindow"), line("dispatchHandleToWindow"),
                                  line("dispatchPaint"), line("dispatchDone")});
    auto callbacks = dispatched.trace.callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].args, (std::vector<uint64_t>{window.hwnd, WM_PAINT, 0, 0}));
    // "WM_PAINT" is logged before the procedure runs.
    auto& events = dispatched.trace.events;
    // Both positions start at 0. Should no callback be found, 0 < 0 fails the final check; a
    // missing log line is already caught by EXPECT_LOG above.
    size_t paintLine = 0, callback = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        // Callbacks are sorted out first because only the other events are looked at through their
        // kernel text.
        if (events[i].type == Event::Type::Callback)
            callback = i;
        else if (events[i].kernel.rawText == line("dispatchPaint"))
            paintLine = i;
    }
    EXPECT_LT(paintLine, callback);
}

// A window exists throughout, so the handles are refused even though the module's set of windows
// is not empty.
TEST_P(User32Messages, DispatchWithoutAWindowCallsNothing)
{
    makeWindow();
    struct Case {
        const char* what;
        uint64_t msg;
        std::vector<std::u16string> lines;
    };
    // The two refusals log differently: a zero hwnd runs on to the done line, while a nonzero hwnd
    // that is no window ends with dispatchNoWindow and has no done line. A null MSG counts as a
    // zero hwnd.
    const std::vector<std::u16string> noHwnd = {line("dispatchCalled"), line("dispatchDone")};
    const std::vector<std::u16string> notAWindow = {line("dispatchCalled"), line("dispatchHasWindow"),
                                                    line("dispatchHandleToWindow"), line("dispatchNoWindow")};
    const Case cases[] = {
        {"hwnd 0", writeMsg(0, WM_PAINT, 0, 0), noHwnd},
        {"no MSG", 0, noHwnd},
        {"all-ones hwnd", writeMsg(allOnes(), WM_PAINT, 0, 0), notAWindow},
        {"scratch memory", writeMsg(guest.allocate(64), WM_PAINT, 0, 0), notAWindow},
        {"unmapped", writeMsg(guest.unmappedAddress(), WM_PAINT, 0, 0), notAWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallResult dispatched = call("DispatchMessageW", {Arg::ptr(c.msg)});
        EXPECT_EQ(dispatched.value, 0u);
        EXPECT_LOG(dispatched.trace, c.lines);
        EXPECT_TRUE(dispatched.trace.callbacks().empty());
    }
}

// WM_CLOSE makes DefWindowProcW call the window's own procedure twice, directly and not through
// the queue: first WM_DESTROY, then WM_NCDESTROY. That order is fixed by the two indices checked
// below.
TEST_P(User32Messages, DefWindowProcClosesThroughTheProcedure)
{
    CreatedWindow window = makeWindow(u"Closing", 4);
    // The procedure answers 77, yet the call must return 0, which shows that the procedure's
    // result is dropped.
    guest.setRecorderResult(4, 77);
    // The nonzero wParam and lParam must not be handed on: both callbacks are expected to carry
    // zeros instead.
    CallResult closed = call("DefWindowProcW",
                             {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(wide(1)), Arg::ptr(wide(2))});
    EXPECT_EQ(closed.value, 0u);
    // The close path writes no defWindowProcDone line, unlike the ignored messages in the next
    // test.
    EXPECT_LOG(closed.trace, {line("defWindowProcCalled")});
    auto callbacks = closed.trace.callbacks();
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].recorder, 4u);
    EXPECT_EQ(callbacks[0].args, (std::vector<uint64_t>{window.hwnd, WM_DESTROY, 0, 0}));
    EXPECT_EQ(callbacks[1].args, (std::vector<uint64_t>{window.hwnd, WM_NCDESTROY, 0, 0}));
    // Nothing else reaches the kernel, and the window stays valid.
    EXPECT_EQ(closed.trace.kernelCalls().size(), 1u);
    EXPECT_EQ(call("ShowWindow", {Arg::ptr(window.hwnd), Arg::i32(10)}).value, 1u);
}

// With a real window, a number other than WM_CLOSE logs both lines and calls nothing. With a
// handle that is no window, WM_CLOSE logs only the first line, the same log as a successful close,
// so the absent callbacks are what tell the two apart.
TEST_P(User32Messages, DefWindowProcIgnoresEverythingElse)
{
    CreatedWindow window = makeWindow();
    for (uint32_t number : {WM_PAINT, WM_DESTROY, WM_QUIT, 0u, 0x0400u}) {
        SCOPED_TRACE(number);
        CallResult result = call("DefWindowProcW", {Arg::ptr(window.hwnd), Arg::u32(number), Arg::ptr(0), Arg::ptr(0)});
        EXPECT_EQ(result.value, 0u);
        EXPECT_LOG(result.trace, {line("defWindowProcCalled"), line("defWindowProcDone")});
        EXPECT_TRUE(result.trace.callbacks().empty());
    }
    for (uint64_t handle : {uint64_t{0}, allOnes(), guest.unmappedAddress()}) {
        SCOPED_TRACE(handle);
        CallResult result = call("DefWindowProcW", {Arg::ptr(handle), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
        EXPECT_EQ(result.value, 0u);
        EXPECT_LOG(result.trace, {line("defWindowProcCalled")});
        EXPECT_TRUE(result.trace.callbacks().empty());
    }
}

// The log is the same whether or not a command is passed on. Only the return value, 1 or 0, and
// the kernel's ShowWindow call show the difference.
TEST_P(User32Messages, ShowWindowPassesOnlyHideAndShowDefault)
{
    CreatedWindow window = makeWindow();
    struct Case {
        int32_t command;
        bool reachesKernel;
    };
    // The refused values include 11, just above the accepted 10, and -1, just below 0, so a range
    // test in place of the two exact values would fail here.
    const Case cases[] = {{0, true}, {10, true}, {1, false}, {5, false}, {3, false}, {11, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CallResult shown = call("ShowWindow", {Arg::ptr(window.hwnd), Arg::i32(c.command)});
        EXPECT_EQ(shown.value, c.reachesKernel ? 1u : 0u);
        EXPECT_LOG(shown.trace, {line("showWindowCalled"), line("showWindowDone")});
        auto shows = shown.trace.kernelCalls(callShowWindow);
        ASSERT_EQ(shows.size(), c.reachesKernel ? 1u : 0u);
        if (c.reachesKernel) {
            auto record = shows[0].as<ShowWindowRecord>();
            EXPECT_EQ(record.command, c.command);
            EXPECT_EQ(record.zero, 0u);
            // The kernel gets the window id and not the handle the caller passed in.
            EXPECT_EQ(record.windowId, window.windowId);
        }
    }
}

// A refused handle writes the same two lines as an accepted one, so the zero result and the
// absence of a kernel call carry the test. The last handle is readable scratch memory, the others
// cannot be windows by address alone.
TEST_P(User32Messages, ShowWindowRejectsWhatIsNoWindow)
{
    makeWindow();
    for (uint64_t handle : {uint64_t{0}, allOnes(), guest.unmappedAddress(), guest.allocate(64)}) {
        SCOPED_TRACE(handle);
        CallResult shown = call("ShowWindow", {Arg::ptr(handle), Arg::i32(10)});
        EXPECT_EQ(shown.value, 0u);
        EXPECT_LOG(shown.trace, {line("showWindowCalled"), line("showWindowDone")});
        EXPECT_TRUE(shown.trace.kernelCalls(callShowWindow).empty());
    }
}

TEST_P(User32Messages, PostMessageBuildsARecordAndReturnsTheKernelsResult)
{
    // Any handle goes through unchecked; lParam is zero-extended on i386.
    const uint64_t hwnd = wide(0xDEAD0000);
    // All bits set shows how the value is widened: on i386 the 64-bit field must hold
    // 0x00000000FFFFFFFF, where sign extension would have filled the upper half as well.
    const uint64_t lParam = guest.is64() ? ~0ull : 0xFFFFFFFFull;
    CallResult posted = call("PostMessage",
                             {Arg::ptr(hwnd), Arg::u32(0x0402), Arg::ptr(wide(0x80000001)), Arg::ptr(lParam)});
    auto posts = posted.trace.kernelCalls(callPostMessage);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posted.value, posts[0].result);
    EXPECT_TRUE(logCalls(posted.trace).empty());
    auto record = posts[0].as<PostMessageRecord>();
    EXPECT_EQ(record.hwnd, hwnd);
    EXPECT_EQ(record.message, 0x0402u);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.wParam, wide(0x80000001));
    EXPECT_EQ(record.lParam, lParam);

    // Each post has a record of its own.
    CallResult again = call("PostMessage", {Arg::ptr(hwnd), Arg::u32(0x0402), Arg::ptr(0), Arg::ptr(0)});
    // The kernel call's argument is the address of the record. Different addresses mean that a
    // second post does not overwrite the record of the first.
    EXPECT_NE(again.trace.kernelCalls(callPostMessage).at(0).argument, posts[0].argument);

    // The posted message comes back out of the queue.
    uint64_t msg = guest.allocate(layout.msgSize());
    // Two posts are waiting by now with the same hwnd and number, so these checks hold for either
    // and do not fix the order. One message is left in the queue at the end.
    call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)});
    EXPECT_EQ(readU32(msg + layout.msgMessage()), 0x0402u);
    EXPECT_EQ(guest.readPointer(msg), hwnd);
}

// The handle is a real window and the message is WM_CLOSE, so nothing about the arguments explains
// the silence. PostMessage, without the W, is the one that posts.
TEST_P(User32Messages, PostMessageWAndSendMessageWDoNothing)
{
    CreatedWindow window = makeWindow();
    for (const char* name : {"PostMessageW", "SendMessageW"}) {
        SCOPED_TRACE(name);
        CallResult result = call(name, {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
        EXPECT_EQ(result.value, 0u);
        // The event list holds kernel calls and callbacks alike, and log lines are kernel calls,
        // so an empty list rules out all three.
        EXPECT_TRUE(result.trace.events.empty());
    }
}

// The signed 32-bit exit code is sign-extended to the width of wParam, then stored in a 64-bit
// field: -1 becomes 64 set bits on x64 but 0x00000000FFFFFFFF on i386.
TEST_P(User32Messages, PostQuitMessageWidensTheExitCodeAsWParam)
{
    CallResult posted = call("PostQuitMessage", {Arg::i32(-1)});
    EXPECT_LOG(posted.trace, {line("postQuitCalled"), line("postQuitDone")});
    auto posts = posted.trace.kernelCalls(callPostMessage);
    ASSERT_EQ(posts.size(), 1u);
    auto record = posts[0].as<PostMessageRecord>();
    EXPECT_EQ(record.hwnd, 0u);
    EXPECT_EQ(record.message, WM_QUIT);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.wParam, guest.is64() ? ~0ull : 0xFFFFFFFFull);
    EXPECT_EQ(record.lParam, 0u);

    uint64_t msg = guest.allocate(layout.msgSize());
    // GetMessageW answers 0 for WM_QUIT but still fills the MSG, which is how the program gets at
    // its exit code.
    EXPECT_EQ(call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)}).value, 0u);
    EXPECT_EQ(guest.readPointer(msg + layout.msgWParam()), allOnes());

    // The largest positive code has a clear sign bit, so widening adds nothing and both builds
    // expect the same number.
    CallResult positive = call("PostQuitMessage", {Arg::i32(0x7FFFFFFF)});
    EXPECT_EQ(positive.trace.kernelCalls(callPostMessage).at(0).as<PostMessageRecord>().wParam, 0x7FFFFFFFu);
}

// The recorder procedure only records, so the test itself makes the DefWindowProcW and
// PostQuitMessage calls that a program's procedure would make. The queue starts with the WM_PAINT
// left by window creation, followed by the posted WM_CLOSE.
TEST_P(User32Messages, TheRoadOfAWindowEndsWithQuit)
{
    // A window procedure that answers WM_DESTROY with PostQuitMessage is
    // what the program supplies; here the test plays it.
    CreatedWindow window = makeWindow(u"Road", 5);
    call("PostMessage", {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
    uint64_t msg = guest.allocate(layout.msgSize());
    std::vector<uint32_t> seen;
    while (call("GetMessageW", {Arg::ptr(msg), Arg::ptr(0), Arg::u32(0), Arg::u32(0)}).value != 0) {
        uint32_t number = readU32(msg + layout.msgMessage());
        seen.push_back(number);
        CallResult dispatched = call("DispatchMessageW", {Arg::ptr(msg)});
        ASSERT_EQ(dispatched.trace.callbacks().size(), 1u);
        if (number == WM_CLOSE) {
            CallResult closed = call("DefWindowProcW",
                                     {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
            ASSERT_EQ(closed.trace.callbacks().size(), 2u);
            call("PostQuitMessage", {Arg::i32(0)});
        }
        // This bound ends the test should messages keep arriving without a WM_QUIT.
        ASSERT_LT(seen.size(), 10u);
    }
    // WM_QUIT is absent from the list because the loop condition fails before the number is
    // pushed. It is still in the MSG, which the next check reads.
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_PAINT, WM_CLOSE}));
    EXPECT_EQ(readU32(msg + layout.msgMessage()), WM_QUIT);
}

// TEST_P bodies run only for a suite that is instantiated with parameters. The tests branch on
// guest.is64(), so both builds are needed to reach every expectation.
VANTU_BOTH_ARCHS(User32Messages);

} // namespace
} // namespace vantu::test::user32
