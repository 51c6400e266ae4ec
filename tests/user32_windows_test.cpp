// Window classes and window creation: RegisterClassW, CreateWindowExW,
// DestroyWindow, with their exact lines, values and kernel records.
#include "user32_fixture.h"

namespace vantu::test::user32 {
namespace {

using User32Windows = User32Test;

// A successful registration still returns 0, so callers can tell it from a rejected one only by
// the "done" line.
TEST_P(User32Windows, RegisterClassLogsAndReturnsZero)
{
    uint64_t name = guest.allocateString(u"Registered");
    CallResult result = registerClass(name, guest.windowProcedure(0));
    // RegisterClassW returns a 16-bit ATOM, so only the low 16 bits of the result register belong
    // to the value.
    EXPECT_EQ(result.value & 0xFFFF, 0u);
    EXPECT_LOG(result.trace, {line("registerClassCalled"), line("registerClassDone")});
    EXPECT_EQ(result.trace.kernelCalls().size(), 2u) << "registration reaches the kernel only through the log";
}

// Follows a successful creation through its six log lines. The four in the middle carry a value
// each: the stored class name, the new handle, the class's procedure and the window's procedure.
TEST_P(User32Windows, CreateWindowLogsTheRoadWithItsValues)
{
    uint64_t name = guest.allocateString(u"RoadClass");
    uint64_t proc = guest.windowProcedure(3);
    uint64_t windowClass = writeWindowClass(proc, name);
    call("RegisterClassW", {Arg::ptr(windowClass)});

    CallResult created = createWindow(name);
    uint64_t hwnd = created.value;
    ASSERT_NE(hwnd, 0u);
    EXPECT_LOG(created.trace, {line("createWindowCalled"), line("createWindowFoundClass"), line("createWindowRecord"),
                               line("createWindowClassProc"), line("createWindowProc"), line("createWindowDone")});
    auto logs = logCalls(created.trace);
    // An assertion that ends the test, because the checks below index into the list.
    ASSERT_EQ(logs.size(), 6u);
    // %S: user32's own copy of the name, not the caller's string.
    EXPECT_NE(logs[1].value1, name);
    // 20 bytes are ten UTF-16 units: the nine letters of RoadClass and the closing NUL.
    auto copy = guest.read(logs[1].value1, 20);
    // Both strings are built with an explicit length of 10. Without it the expected one would end
    // before the NUL, and a copy lacking its terminator would go unnoticed.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(copy.data()), 10), std::u16string(u"RoadClass\0", 10));
    EXPECT_EQ(logs[2].value1, hwnd);
    EXPECT_EQ(logs[3].value1, proc);
    EXPECT_EQ(logs[4].value1, proc);
    // A line without a placeholder must pass 0 as its value, and no line uses the second one, so a
    // leftover argument shows up here.
    for (const LogCall& log : logs) {
        EXPECT_EQ(log.value2, 0u);
        if (log.text.find(u'%') == std::u16string::npos) {
            EXPECT_EQ(log.value1, 0u);
        }
    }
    // The window procedure is not called during creation.
    EXPECT_TRUE(created.trace.callbacks().empty());
}

// Gives the arguments values that differ from one another, so that two fields swapped in the
// record cannot pass.
TEST_P(User32Windows, CreateWindowRecordCarriesEveryArgument)
{
    uint64_t name = guest.allocateString(u"RecordClass");
    uint64_t title = guest.allocateString(u"Title");
    registerClass(name, guest.windowProcedure(0));
    const uint64_t parent = wide(0x11110000), menu = wide(0x22220000), instance = wide(0x33330000),
                   param = wide(0x44440000);
    // Negative positions and sizes, down to INT32_MIN, must arrive unchanged: creation neither
    // clamps nor rejects them.
    CallResult created = call("CreateWindowExW",
                              {Arg::u32(0xFFFFFFFF), Arg::ptr(name), Arg::ptr(title), Arg::u32(0x00CF0000),
                               Arg::i32(-5), Arg::i32(-6), Arg::i32(-7), Arg::i32(INT32_MIN), Arg::ptr(parent),
                               Arg::ptr(menu), Arg::ptr(instance), Arg::ptr(param)});
    auto creates = created.trace.kernelCalls(callCreateWindow);
    ASSERT_EQ(creates.size(), 1u);
    // The size is checked before the bytes are read as a CreateWindowRecord, so a record of
    // another layout stops the test here.
    ASSERT_EQ(creates[0].record.size(), sizeof(CreateWindowRecord));
    auto record = creates[0].as<CreateWindowRecord>();
    EXPECT_EQ(record.window, created.value);
    EXPECT_EQ(record.className, name) << "the caller's pointer, not user32's copy";
    EXPECT_EQ(record.windowName, title);
    EXPECT_EQ(record.style, 0x00CF0000u);
    EXPECT_EQ(record.x, -5);
    EXPECT_EQ(record.y, -6);
    EXPECT_EQ(record.width, -7);
    EXPECT_EQ(record.height, INT32_MIN);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.parent, parent);
    EXPECT_EQ(record.menu, menu);
    EXPECT_EQ(record.instance, instance);
    EXPECT_EQ(record.param, param);
    // The class copy: the whole WNDCLASSW, with the procedure registered.
    EXPECT_NE(record.windowClass, 0u);
    EXPECT_EQ(guest.readPointer(record.windowClass + layout.wndClassProc()), guest.windowProcedure(0));
    // The name field in the class copy still holds the caller's pointer. The text user32 keeps for
    // lookups is a separate copy, the one that the "found class" line logs.
    EXPECT_EQ(guest.readPointer(record.windowClass + layout.wndClassClassName()), name);
}

// Creation itself queues the first WM_PAINT, through the kernel's post call, so a program gets one
// without asking for it.
TEST_P(User32Windows, CreateWindowPostsOneFirstPaint)
{
    CreatedWindow window = makeWindow();
    auto posts = window.call.trace.kernelCalls(callPostMessage);
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].record.size(), sizeof(PostMessageRecord));
    auto post = posts[0].as<PostMessageRecord>();
    EXPECT_EQ(post.hwnd, window.hwnd);
    EXPECT_EQ(post.message, WM_PAINT);
    EXPECT_EQ(post.reserved, 0u);
    EXPECT_EQ(post.wParam, 0u);
    EXPECT_EQ(post.lParam, 0u);
    // The post comes after the window exists, and before "done".
    auto events = window.call.trace.kernelCalls();
    // Keeps the unsigned size() - 2 below from wrapping around when there are too few calls.
    ASSERT_GE(events.size(), 2u);
    // Log lines are kernel calls too, so the "done" line is the last entry and the post must be
    // the one just before it.
    EXPECT_EQ(events[events.size() - 2].number, callPostMessage);
    EXPECT_EQ(events.back().rawText, line("createWindowDone"));
}

// A failed lookup returns a null handle and logs "not found" in place of the "done" line. It must
// leave nothing behind in the kernel, neither a window nor a posted paint.
TEST_P(User32Windows, UnregisteredClassTakesTheNotFoundPath)
{
    // With one class registered, the lookups below have an entry to compare against and turn down,
    // rather than an empty list.
    registerClass(guest.allocateString(u"Known"), guest.windowProcedure(0));
    // Null and integer atoms name no class either; they are not read through.
    for (uint64_t className : {guest.allocateString(u"Unknown"), uint64_t{0}, uint64_t{0xC001}, uint64_t{0xFFFF}}) {
        SCOPED_TRACE(className);
        CallResult created = createWindow(className);
        EXPECT_EQ(created.value, 0u);
        EXPECT_LOG(created.trace, {line("createWindowCalled"), line("createWindowNotFound")});
        EXPECT_TRUE(created.trace.kernelCalls(callCreateWindow).empty());
        EXPECT_TRUE(created.trace.kernelCalls(callPostMessage).empty());
    }
}

// One registration followed by one lookup, and whether the lookup should find the class.
struct ClassNameCase {
    const char* what;
    std::u16string registered;
    std::u16string lookedUp;
    bool found;
};

// Each case runs in a fresh process so that no registration of another
// case can answer its lookup.
class User32ClassNames : public ::testing::TestWithParam<Arch> { };

// Names count only up to their 256th unit, on both sides. The 300-unit name is cut to 256 and so
// equals base256; base256 plus "tail" has 260 units and is cut to the same 256. With 255 units
// there is nothing to cut, and the lengths differ.
TEST_P(User32ClassNames, NamesCompareExactlyUpTo256Units)
{
    const std::u16string base256(256, u'n');
    const ClassNameCase cases[] = {
        {"300 units and 256 of them name one class", base256 + std::u16string(44, u'a'), base256, true},
        {"a longer name starting with a 256-unit one", base256, base256 + u"tail", true},
        {"two 300-unit names agreeing in 256", base256 + std::u16string(44, u'a'), base256 + std::u16string(44, u'b'),
         true},
        {"255 units are not 256", base256, std::u16string(255, u'n'), false},
        {"letter case matters", u"CaseClass", u"caseclass", false},
        {"a prefix is not the name", u"Prefixed", u"Prefix", false},
        {"a longer name is not the name", u"Short", u"Shorter", false},
        {"one unit", u"x", u"x", true},
    };
    for (const ClassNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // This fixture derives straight from TestWithParam and has none of User32Test's members,
        // so each case sets up its own layout and guest.
        const Layout layout{is64(GetParam())};
        Guest fresh(GetParam());
        fresh.start();
        uint64_t registered = fresh.allocateString(c.registered);
        uint64_t wc = fresh.allocate(layout.wndClassSize());
        // Only the procedure and the name are written, the two fields this case depends on.
        fresh.writePointer(wc + layout.wndClassProc(), fresh.windowProcedure(0));
        fresh.writePointer(wc + layout.wndClassClassName(), registered);
        fresh.call("user32", "RegisterClassW", {Arg::ptr(wc)});
        uint64_t lookedUp = fresh.allocateString(c.lookedUp);
        CallResult created = fresh.call("user32", "CreateWindowExW",
                                        {Arg::u32(0), Arg::ptr(lookedUp), Arg::ptr(0), Arg::u32(0), Arg::i32(0),
                                         Arg::i32(0), Arg::i32(10), Arg::i32(10), Arg::ptr(0), Arg::ptr(0), Arg::ptr(0),
                                         Arg::ptr(0)});
        EXPECT_EQ(created.value != 0, c.found);
        if (c.found) {
            // The stored name is the cut one: at most 256 units and a NUL.
            auto logs = logCalls(created.trace);
            // Entry 1 is the "found class" line, whose value is the address of user32's stored
            // name.
            ASSERT_GE(logs.size(), 2u);
            // For the 300-unit name this gives 256, so (256 + 1) * 2 = 514 bytes are read; for "x"
            // it gives 1, so 4 bytes.
            size_t units = std::min<size_t>(c.registered.size(), 256);
            auto bytes = fresh.read(logs[1].value1, (units + 1) * 2);
            std::u16string stored(reinterpret_cast<const char16_t*>(bytes.data()), units + 1);
            // Comparing the NUL as well proves that the stored name ends right at the cut.
            EXPECT_EQ(stored, c.registered.substr(0, units) + u'\0');
        }
    }
}

// Registering a name again is no error and logs the same two lines, yet the new procedure is
// dropped and lookups go on finding the first.
TEST_P(User32Windows, FirstRegistrationOfANameWins)
{
    uint64_t name = guest.allocateString(u"Twice");
    registerClass(name, guest.windowProcedure(1));
    CallResult second = registerClass(name, guest.windowProcedure(2));
    EXPECT_LOG(second.trace, {line("registerClassCalled"), line("registerClassDone")});
    // Creating twice shows that a lookup does not change which registration answers the next one.
    for (int i = 0; i < 2; ++i) {
        CallResult created = createWindow(name);
        auto logs = logCalls(created.trace);
        ASSERT_EQ(logs.size(), 6u);
        EXPECT_EQ(logs[4].value1, guest.windowProcedure(1));
    }
}

// RegisterClassW must copy both the structure and the text of the name, since a program may reuse
// either as soon as the call returns.
TEST_P(User32Windows, ChangingTheCallersClassAfterwardsChangesNothing)
{
    uint64_t name = guest.allocateString(u"Stable");
    uint64_t wc = writeWindowClass(guest.windowProcedure(1), name);
    call("RegisterClassW", {Arg::ptr(wc)});
    // Overwrite the caller's structure and the name it points to.
    guest.writePointer(wc + layout.wndClassProc(), guest.windowProcedure(2));
    // Replaces the first UTF-16 unit, low byte first, which turns the caller's "Stable" into
    // "Xtable".
    guest.write(name, {'X', 0});

    // Needs a newly written string, because the one at name no longer reads "Stable".
    CallResult created = createWindow(guest.allocateString(u"Stable"));
    ASSERT_NE(created.value, 0u);
    auto logs = logCalls(created.trace);
    ASSERT_EQ(logs.size(), 6u);
    EXPECT_EQ(logs[3].value1, guest.windowProcedure(1));
    EXPECT_EQ(logs[4].value1, guest.windowProcedure(1));
    uint64_t copy = created.trace.kernelCalls(callCreateWindow)[0].as<CreateWindowRecord>().windowClass;
    EXPECT_NE(copy, wc);
    EXPECT_EQ(guest.readPointer(copy + layout.wndClassProc()), guest.windowProcedure(1));
    // Were user32 still reading the caller's string, this lookup would succeed.
    EXPECT_EQ(createWindow(guest.allocateString(u"Xtable")).value, 0u);
}

TEST_P(User32Windows, RegistrationWithoutAUsableNameRegistersNothing)
{
    // A null lpWndClass and a class named by null or an atom: only the
    // "called" line, result 0, and no class that a later lookup could find.
    uint64_t nullName = writeWindowClass(guest.windowProcedure(0), 0);
    // Pointer values below 0x10000 are taken as atoms, not as addresses of a string.
    uint64_t atomName = writeWindowClass(guest.windowProcedure(0), 0x1234);
    for (uint64_t wc : {uint64_t{0}, nullName, atomName}) {
        SCOPED_TRACE(wc);
        CallResult result = call("RegisterClassW", {Arg::ptr(wc)});
        EXPECT_EQ(result.value & 0xFFFF, 0u);
        // The missing "done" line is what marks the rejection, as the result is 0 after a good
        // registration too.
        EXPECT_LOG(result.trace, {line("registerClassCalled")});
    }
    // Looks up the same null and atom values that were just refused, in case they had been stored
    // as names.
    EXPECT_EQ(createWindow(0).value, 0u);
    EXPECT_EQ(createWindow(0x1234).value, 0u);
}

// Each creation yields a new handle and a new window id, and handles are multiples of 8.
TEST_P(User32Windows, EveryWindowIsItsOwnRecord)
{
    CreatedWindow first = makeWindow(u"One", 0);
    CreatedWindow second = makeWindow(u"Two", 1);
    EXPECT_NE(first.hwnd, second.hwnd);
    EXPECT_NE(first.windowId, second.windowId);
    EXPECT_EQ(first.hwnd % 8, 0u);
    EXPECT_EQ(second.hwnd % 8, 0u);
}

// The three calls at the end each need the handle to be known still: ShowWindow returns 1,
// BeginPaint gives a nonzero result and DispatchMessageW reaches the window procedure.
TEST_P(User32Windows, DestroyWindowOnlyLogsAndTheHandleStaysValid)
{
    CreatedWindow window = makeWindow();
    CallResult destroyed = call("DestroyWindow", {Arg::ptr(window.hwnd)});
    EXPECT_EQ(destroyed.value, 0u);
    EXPECT_LOG(destroyed.trace, {line("DestroyWindow")});
    // The one kernel call is the log line itself, so the kernel is told nothing about the window.
    EXPECT_EQ(destroyed.trace.kernelCalls().size(), 1u);
    EXPECT_TRUE(destroyed.trace.callbacks().empty());

    EXPECT_EQ(call("ShowWindow", {Arg::ptr(window.hwnd), Arg::i32(10)}).value, 1u);
    EXPECT_NE(call("BeginPaint", {Arg::ptr(window.hwnd), Arg::ptr(guest.allocate(layout.paintSize()))}).value, 0u);
    CallResult dispatched = call("DispatchMessageW", {Arg::ptr(writeMsg(window.hwnd, 0x400, 0, 0))});
    EXPECT_EQ(dispatched.trace.callbacks().size(), 1u);
}

// These stubs answer the same whatever they are given, so a program cannot rely on them: IsWindow
// returns 0 even for a window that exists.
TEST_P(User32Windows, StubsForOtherWindowCallsDoNothing)
{
    CreatedWindow window = makeWindow();
    EXPECT_EQ(call("IsWindow", {Arg::ptr(window.hwnd)}).value, 0u);

    uint64_t rect = guest.allocate(16);
    // A RECT is four 32-bit values, 16 bytes. Filling it with a nonzero pattern makes any write
    // visible, even one of zeros.
    guest.write(rect, std::vector<uint8_t>(16, 0x5A));
    CallResult got = call("GetWindowRect", {Arg::ptr(window.hwnd), Arg::ptr(rect)});
    EXPECT_EQ(got.value, 0u);
    EXPECT_EQ(guest.read(rect, 16), std::vector<uint8_t>(16, 0x5A));

    CallResult sent = call("SendMessageW", {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
    EXPECT_EQ(sent.value, 0u);
    // No events at all means that the message is neither logged nor passed on to the window
    // procedure.
    EXPECT_TRUE(sent.trace.events.empty());

    CallResult dialog = call("CreateDialogParamW",
                             {Arg::ptr(0), Arg::ptr(0), Arg::ptr(window.hwnd), Arg::ptr(0), Arg::ptr(0)});
    EXPECT_EQ(dialog.value, 1u) << "the whole result register is 1";
    EXPECT_LOG(dialog.trace, {line("CreateDialogParamW")});
}

VANTU_BOTH_ARCHS(User32Windows);
// The class-name cases have a fixture of their own, which has to be instantiated separately or its
// test would not run.
VANTU_BOTH_ARCHS(User32ClassNames);

} // namespace
} // namespace vantu::test::user32
