// The stand-in kernel behind the gate, driven with raw kernel calls through
// vantuFastSystemCall: how the debug log fills its placeholders (and
// brings the text as read only when asked), how bad
// records and unknown calls are answered without harm, how the message
// queue applies its filters and what framebuffers windows get.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/records.h"
#include "tests/support/guest.h"

using namespace vantu;
using namespace vantu::test;

namespace {

class Kernel : public testing::TestWithParam<Arch> {
protected:
    void SetUp() override { guest.start(); }

    // One kernel call with the given argument, as the gate makes it.
    CallResult kernel(uint32_t number, uint64_t argument)
    {
        const char* name = guest.is64() ? "vantuFastSystemCall" : "@vantuFastSystemCall@8";
        return guest.call("ntdll", name, {Arg::u32(number), Arg::ptr(argument)});
    }

    template <class T> uint64_t place(const T& record)
    {
        uint64_t address = guest.allocate(sizeof record);
        guest.write(address, bytesOf(record));
        return address;
    }

    std::string logged(const std::u16string& text, uint64_t value1, uint64_t value2)
    {
        DebugLogRecord record{guest.allocateString(text), value1, value2};
        CallResult r = kernel(callDebugLog, place(record));
        auto lines = r.trace.logLines();
        return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
    }

    uint64_t createWindow(int32_t width, int32_t height, uint64_t hwnd)
    {
        CreateWindowRecord record{};
        record.window = hwnd;
        record.width = width;
        record.height = height;
        return kernel(callCreateWindow, place(record)).value; // eax on i386, rax on x86-64
    }

    Guest guest{GetParam()};
};
VANTU_BOTH_ARCHS(Kernel);

TEST_P(Kernel, DebugLogFillsPlaceholdersInOrder)
{
    uint64_t name = guest.allocateString(u"VantuClass");
    EXPECT_EQ(logged(u"n=%u s=%S", 42, name), "n=42 s=VantuClass");
    EXPECT_EQ(logged(u"%8 then %u", 0x1234, 18446744073709551615ull), "0x0000000000001234 then 18446744073709551615");
    EXPECT_EQ(logged(u"%u %u %u", 1, 2), "1 2 %u") << "only two values exist";
    EXPECT_EQ(logged(u"100% sure %d", 7, 0), "100% sure %d") << "other sequences stay as they are";
    EXPECT_EQ(logged(u"caf\u00e9 \U0001F600", 0, 0), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    const std::u16string unpaired{char16_t(0xDC00), u'%', u'u', char16_t(0xD800)};
    EXPECT_EQ(logged(unpaired, 5, 0), "\xef\xbf\xbd"
                                      "5\xef\xbf\xbd")
        << "a surrogate beside a placeholder pairs with nothing";
    EXPECT_EQ(logged(u"bad %S", guest.unmappedAddress(), 0).rfind("bad (unreadable string at 0x", 0), 0u);
}

// Texts are read a page at a time: one that crosses into the next page, at
// an even or an odd address, or with its first unit split by the page's
// end, reads whole.
TEST_P(Kernel, DebugLogTextsAcrossPagesReadWhole)
{
    constexpr uint64_t page = 4096;
    uint64_t scratch = guest.allocate(2 * page); // page-aligned
    const std::u16string text = u"across the page";
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.c_str()),
                               reinterpret_cast<const uint8_t*>(text.c_str() + text.size() + 1));
    for (uint64_t at : {scratch + page - 6, scratch + page - 7, scratch + page - 1}) {
        SCOPED_TRACE(at - scratch);
        guest.write(at, bytes);
        DebugLogRecord record{at, 0, 0};
        CallResult r = kernel(callDebugLog, place(record));
        EXPECT_EQ(r.value, 0u);
        EXPECT_EQ(r.trace.logLines(), std::vector<std::string>{"across the page"});
    }
}

// A text is read whole however its length falls on the pieces it is
// copied in, up to the limit of units a debug-log text has.
TEST_P(Kernel, DebugLogTextsOfAnyLengthReadWholeUpToTheLimit)
{
    constexpr size_t limit = protocol::maxLogUnits;
    for (size_t length : {size_t{63}, size_t{64}, size_t{65}, size_t{1000}, limit, limit + 500}) {
        SCOPED_TRACE(length);
        std::u16string text(length, u'a');
        text[length - 1] = u'z';
        std::string line(std::min(length, limit), 'a');
        if (length <= limit)
            line.back() = 'z';
        EXPECT_EQ(logged(text, 0, 0), line);
    }
}

// The text as read travels only when the driver asks for it at load, as
// the harness does; the runner's loads bring the filled line alone.
TEST_P(Kernel, RawLogTextTravelsOnlyWhenAsked)
{
    struct Case {
        const char* driver;
        bool withRawLogText;
        std::u16string rawText;
    };
    const Case cases[] = {{"harness", true, u"n=%u"}, {"runner", false, u""}};
    for (const Case& c : cases) {
        Guest asked(GetParam(), false, false, c.withRawLogText);
        asked.start();
        DebugLogRecord record{asked.allocateString(u"n=%u"), 7, 0};
        uint64_t address = asked.allocate(sizeof record);
        asked.write(address, bytesOf(record));
        const char* gate = asked.is64() ? "vantuFastSystemCall" : "@vantuFastSystemCall@8";
        CallResult r = asked.call("ntdll", gate, {Arg::u32(callDebugLog), Arg::ptr(address)});
        auto calls = r.trace.kernelCalls();
        ASSERT_EQ(calls.size(), 1u) << c.driver;
        EXPECT_EQ(calls[0].text, "n=7") << c.driver;
        EXPECT_EQ(calls[0].rawText, c.rawText) << c.driver;
    }
}

// The texts that a record's fields point at travel with its call, each
// call's own: one with fewer texts, or with one that cannot be read,
// brings nothing of the call before it.
TEST_P(Kernel, RecordTextsTravelWithTheirCall)
{
    using Texts = std::vector<std::tuple<uint32_t, bool, std::string>>;
    auto textsOf = [&](uint32_t number, uint64_t record) {
        std::vector<KernelCall> calls = kernel(number, record).trace.kernelCalls();
        Texts texts;
        for (const protocol::RecordText& t : calls.at(0).texts)
            texts.emplace_back(t.offset, t.readable, t.text);
        return texts;
    };
    constexpr uint32_t className = offsetof(CreateWindowRecord, className);
    constexpr uint32_t windowName = offsetof(CreateWindowRecord, windowName);
    CreateWindowRecord create{};
    create.className = guest.allocateString(u"a class name of more than sixteen bytes");
    create.windowName = guest.unmappedAddress();
    EXPECT_EQ(textsOf(callCreateWindow, place(create)),
              (Texts{{className, true, "a class name of more than sixteen bytes"}, {windowName, false, ""}}));
    DebugLogRecord log{guest.allocateString(u"short"), 0, 0};
    EXPECT_EQ(textsOf(callDebugLog, place(log)), Texts{}) << "a log's text travels as its line";
    create.className = 0xC001; // an atom: no text
    create.windowName = guest.allocateString(u"named");
    EXPECT_EQ(textsOf(callCreateWindow, place(create)), (Texts{{windowName, true, "named"}}));
}

TEST_P(Kernel, BadRecordAddressesAreRefusedAndTheProcessGoesOn)
{
    uint64_t bad = guest.unmappedAddress();
    EXPECT_EQ(kernel(callDebugLog, bad).value, statusAccessViolation);
    EXPECT_EQ(kernel(callDebugLog, 0).value, statusAccessViolation);
    EXPECT_EQ(kernel(callShowWindow, bad).value, statusAccessViolation);
    EXPECT_EQ(kernel(callGetMessage, bad).value, statusAccessViolation);
    EXPECT_EQ(kernel(callGetOrCreateWindowFramebuffer, bad).value, statusAccessViolation);
    EXPECT_EQ(kernel(callSwapWindowFramebuffer, bad).value, statusAccessViolation);
    EXPECT_EQ(kernel(callCreateWindow, bad).value, 0u) << "no window id";
    EXPECT_EQ(kernel(callPostMessage, bad).value, 0u) << "nothing posted";
    DebugLogRecord badText{bad, 0, 0};
    EXPECT_EQ(kernel(callDebugLog, place(badText)).value, statusAccessViolation);
    EXPECT_EQ(logged(u"still here", 0, 0), "still here");
    EXPECT_FALSE(guest.ended());
}

TEST_P(Kernel, UnknownCallNumbersAreRefused)
{
    // Zero, the numbers either side of the table and the largest.
    for (uint32_t number : {0u, callDebugLog - 1u, callExitProcess + 1u, 0xFFFFFFFFu}) {
        CallResult r = kernel(number, 0);
        EXPECT_EQ(r.value, statusInvalidSystemService) << number;
        ASSERT_EQ(r.trace.kernelCalls().size(), 1u);
        EXPECT_EQ(r.trace.kernelCalls()[0].number, number);
    }
    EXPECT_EQ(logged(u"still here", 0, 0), "still here");
}

TEST_P(Kernel, GetMessageAppliesTheWindowAndRangeFilters)
{
    auto post = [&](uint64_t hwnd, uint32_t message) {
        PostMessageRecord record{hwnd, message, 0, 0, 0};
        kernel(callPostMessage, place(record));
    };
    post(0xA0, 0x401);
    post(0xB0, 0x402);
    post(0xA0, 0x10);
    post(0, WM_QUIT);
    auto get = [&](uint64_t hwnd, uint32_t low, uint32_t high) {
        GetMessageRecord record{};
        record.hwndFilter = hwnd;
        record.filterMin = low;
        record.filterMax = high;
        uint64_t address = place(record);
        kernel(callGetMessage, address);
        MessageRecord m;
        auto bytes = guest.read(address, sizeof m);
        std::memcpy(&m, bytes.data(), sizeof m);
        return std::pair{m.hwnd, m.message};
    };
    EXPECT_EQ(get(0xB0, 0, 0), std::pair(uint64_t{0xB0}, 0x402u)) << "only window B's";
    EXPECT_EQ(get(0, 0x10, 0x10), std::pair(uint64_t{0xA0}, 0x10u)) << "only the range";
    EXPECT_EQ(get(0xC0, 0x500, 0x600), std::pair(uint64_t{0}, WM_QUIT)) << "WM_QUIT passes every filter";
    EXPECT_EQ(get(0, 0, 0), std::pair(uint64_t{0xA0}, 0x401u)) << "the rest in order";
    // The queue is empty now and nothing else can fill it: no hang.
    GetMessageRecord record{};
    kernel(callGetMessage, place(record));
    ASSERT_TRUE(guest.ended());
    EXPECT_EQ(guest.ended()->how, ExitResult::How::Deadlock);
    EXPECT_NE(guest.ended()->message.find("(GetMessage on an empty queue)"), std::string::npos)
        << guest.ended()->message;
}

// A wait that only the filter keeps from its messages says so.
TEST_P(Kernel, ADeadlockSaysWhetherTheQueueIsEmptyOrFilteredOut)
{
    PostMessageRecord post{0xA0, 0x401, 0, 0, 0};
    kernel(callPostMessage, place(post));
    kernel(callPostMessage, place(post));
    GetMessageRecord record{};
    record.hwndFilter = 0xB0;
    record.filterMin = 0x10;
    record.filterMax = 0x20;
    kernel(callGetMessage, place(record));
    ASSERT_TRUE(guest.ended());
    EXPECT_EQ(guest.ended()->how, ExitResult::How::Deadlock);
    EXPECT_NE(guest.ended()->message.find("(GetMessage filtered to window 0xb0, messages 0x10 to 0x20: the 2 queued "
                                          "messages are filtered out)"),
              std::string::npos)
        << guest.ended()->message;
}

// What the kernel says of each window: its number, the geometry asked for
// and given (CW_USEDEFAULT cascading from the last default window), its
// names, styles and visibility.
TEST_P(Kernel, WindowsAreAnnouncedWithWhatWasAskedAndGiven)
{
    uint64_t windowClass = guest.allocate(8);
    guest.write(windowClass, {0x08, 0, 0, 0, 0, 0, 0, 0}); // style CS_DBLCLKS
    struct Case {
        int32_t x, y, width, height;
        uint32_t style;
        int32_t givenX, givenY;
        uint32_t givenWidth, givenHeight;
    };
    const Case cases[] = {
        {10, 20, 300, 200, 0x00CF0000, 10, 20, 300, 200},
        {CW_USEDEFAULT, 7, CW_USEDEFAULT, CW_USEDEFAULT, 0x10000000, 0, 0, 640, 480}, // y goes with x
        {CW_USEDEFAULT, CW_USEDEFAULT, 100, 50, 0, 26, 26, 100, 50},                  // the next default one
        {700, CW_USEDEFAULT, 1600, 1000, 0, 700, 0, 1600, 1000},
    };
    uint64_t name = guest.allocateString(u"caf\u00e9");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        CreateWindowRecord record{};
        record.windowClass = windowClass;
        record.window = 0x1000 + i;
        record.className = 0xC001;
        record.windowName = name;
        record.style = c.style;
        record.x = c.x;
        record.y = c.y;
        record.width = c.width;
        record.height = c.height;
        CallResult r = kernel(callCreateWindow, place(record));
        ASSERT_EQ(r.trace.windowsCreated.size(), 1u);
        const protocol::event::WindowCreated& w = r.trace.windowsCreated[0];
        EXPECT_EQ(w.window, i + 1);
        EXPECT_EQ(w.id, r.value);
        EXPECT_EQ(w.hwnd, 0x1000 + i);
        EXPECT_EQ(w.className, "#49153");
        EXPECT_EQ(w.name, "caf\u00e9");
        EXPECT_EQ(w.style, c.style);
        EXPECT_EQ(w.classStyle, 0x08u);
        EXPECT_EQ(std::tuple(w.askedX, w.askedY, w.askedWidth, w.askedHeight), std::tuple(c.x, c.y, c.width, c.height));
        EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height), std::tuple(c.givenX, c.givenY, c.givenWidth, c.givenHeight));
        EXPECT_EQ(w.visible, (c.style & WS_VISIBLE) != 0);
        EXPECT_TRUE(r.trace.kernelCalls(callCreateWindow)[0].text.empty()) << "the name travels in the event only";
    }
    // Shown and hidden by number, with the command.
    ShowWindowRecord hide{SW_HIDE, 0, guest.is64() ? 0x100000002ull : 2};
    CallResult hidden = kernel(callShowWindow, place(hide));
    ASSERT_EQ(hidden.trace.windowsShown.size(), 1u);
    EXPECT_EQ(hidden.trace.windowsShown[0].window, 2u);
    EXPECT_EQ(hidden.trace.windowsShown[0].command, SW_HIDE);
    EXPECT_FALSE(hidden.trace.windowsShown[0].visible);
    ShowWindowRecord show{SW_SHOWNORMAL, 0, hide.windowId};
    CallResult shown = kernel(callShowWindow, place(show));
    ASSERT_EQ(shown.trace.windowsShown.size(), 1u);
    EXPECT_TRUE(shown.trace.windowsShown[0].visible);
}

TEST_P(Kernel, FramebuffersGetUsableSizes)
{
    struct Case {
        int32_t width, height;
        uint32_t expectWidth, expectHeight;
    };
    const Case cases[] = {
        {100, 50, 100, 50},
        {static_cast<int32_t>(0x80000000), static_cast<int32_t>(0x80000000), 640, 480}, // CW_USEDEFAULT
        {0, -5, 640, 480},
        {100000, 3, 8192, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        uint64_t id = createWindow(c.width, c.height, 0x1000);
        ASSERT_NE(id, 0u);
        uint64_t info = guest.allocate(sizeof(FramebufferInfo));
        WindowFramebufferRecord record{id, info};
        EXPECT_EQ(kernel(callGetOrCreateWindowFramebuffer, place(record)).value, 1u);
        FramebufferInfo fb;
        auto bytes = guest.read(info, sizeof fb);
        std::memcpy(&fb, bytes.data(), sizeof fb);
        EXPECT_EQ(fb.width, c.expectWidth);
        EXPECT_EQ(fb.height, c.expectHeight);
        EXPECT_NE(fb.pixels, 0u);
        // The last pixel is the process's to write.
        guest.write(fb.pixels + (uint64_t{fb.width} * fb.height - 1) * 4, {1, 2, 3, 4});
        EXPECT_EQ(kernel(callSwapWindowFramebuffer, place(record)).value, 1u);
    }
}

TEST_P(Kernel, WindowIdsAreDistinctAndUnknownOnesAreRefused)
{
    uint64_t first = createWindow(10, 10, 0x1000);
    uint64_t second = createWindow(10, 10, 0x2000);
    EXPECT_NE(first, second);
    if (guest.is64()) {
        EXPECT_NE(first >> 32, 0u) << "x86-64 ids use the upper half";
    }
    uint64_t info = guest.allocate(sizeof(FramebufferInfo));
    WindowFramebufferRecord unknown{first + second + 100, info};
    EXPECT_EQ(kernel(callGetOrCreateWindowFramebuffer, place(unknown)).value, statusInvalidHandle);
    WindowFramebufferRecord neverDrawn{first, info};
    EXPECT_EQ(kernel(callSwapWindowFramebuffer, place(neverDrawn)).value, statusInvalidHandle);
    ShowWindowRecord show{10, 0, first + second + 100};
    EXPECT_EQ(kernel(callShowWindow, place(show)).value, statusInvalidHandle);
    ShowWindowRecord known{10, 0, second};
    EXPECT_EQ(kernel(callShowWindow, place(known)).value, 1u);
}

} // namespace
