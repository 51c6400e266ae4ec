// The trace's JSON line for a kernel call: every field of the call's
// record decoded by its layout (signed where the record is signed, nested
// records as objects), the record's padding and private fields left out,
// and nothing made up for a record too short or a number the kernel does
// not have. Decoded for reading: texts as strings (or atoms), messages and
// show commands by name, CW_USEDEFAULT, windows by their number whatever
// their id or handle.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "host/runner/trace_json.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"

namespace {

using namespace vantu;
using nlohmann::json;

template <class Record> std::vector<uint8_t> bytesOf(const Record& record)
{
    std::vector<uint8_t> out(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}

json traced(uint32_t number, uint64_t argument, const std::vector<uint8_t>& record, const std::string& text = "")
{
    protocol::event::KernelCall call;
    call.number = number;
    call.argument = argument;
    call.result = 7;
    call.record = record;
    return json::parse(runner::kernelCallRecord(call, text, nullptr).dump());
}

TEST(TraceJson, RecordsAreDecodedFieldByFieldWithoutTheirPadding)
{
    CreateWindowRecord create{};
    create.windowClass = 0x1122334455667788;
    create.x = -5;
    create.height = INT32_MIN;
    create.style = 0x80000000;
    create.reserved = 0xAAAAAAAA;
    json j = traced(callCreateWindow, 0x1000, bytesOf(create));
    EXPECT_EQ(j["name"], "createWindow");
    EXPECT_EQ(j["call"], uint32_t{callCreateWindow});
    EXPECT_EQ(j["argument"], 0x1000u);
    EXPECT_EQ(j["result"], 7u);
    EXPECT_EQ(j["record"]["windowClass"], 0x1122334455667788u);
    EXPECT_EQ(j["record"]["x"], -5);
    EXPECT_EQ(j["record"]["height"], INT32_MIN);
    EXPECT_EQ(j["record"]["style"], 0x80000000u);
    EXPECT_EQ(j["record"].size(), 13u) << j.dump();
    EXPECT_FALSE(j["record"].contains("reserved"));
    EXPECT_FALSE(j.contains("line"));

    GetMessageRecord get{};
    get.message.message = 0x12;
    get.message.ptY = -1;
    get.message.lPrivate = 9;
    get.filterMax = 0xFFFFFFFF;
    j = traced(callGetMessage, 0, bytesOf(get));
    EXPECT_EQ(j["record"]["message"]["message"], 0x12u);
    EXPECT_EQ(j["record"]["message"]["ptY"], -1);
    EXPECT_FALSE(j["record"]["message"].contains("lPrivate"));
    EXPECT_FALSE(j["record"]["message"].contains("reserved"));
    EXPECT_EQ(j["record"]["filterMax"], 0xFFFFFFFFu);

    ShowWindowRecord show{10, 0xBBBBBBBB, 1};
    j = traced(callShowWindow, 0, bytesOf(show));
    EXPECT_EQ(j["record"], (json{{"command", 10}, {"windowId", 1u}}));
}

TEST(TraceJson, TheDebugLogCarriesItsLineAndExitItsCode)
{
    DebugLogRecord log{0x2000, 3, 0};
    json j = traced(callDebugLog, 0, bytesOf(log), "Done 3 DLLs");
    EXPECT_EQ(j["line"], "Done 3 DLLs");
    EXPECT_EQ(j["record"], (json{{"text", 0x2000u}, {"value1", 3u}, {"value2", 0u}}));

    // The exit code is the argument itself, 32 bits of it.
    j = traced(callExitProcess, 0xFFFFFFFF80000001, {});
    EXPECT_EQ(j["name"], "exitProcess");
    EXPECT_EQ(j["record"], (json{{"exitCode", 0x80000001u}}));
}

TEST(TraceJson, ShortRecordsAndUnknownCallsGetNoRecord)
{
    std::vector<uint8_t> shortRecord(sizeof(PostMessageRecord) - 1, 0xFF);
    json j = traced(callPostMessage, 0, shortRecord);
    EXPECT_EQ(j["name"], "postMessage");
    EXPECT_FALSE(j.contains("record"));

    for (uint32_t number : {0u, callDebugLog - 1u, callExitProcess + 1u}) {
        j = traced(number, 5, std::vector<uint8_t>(64, 1), "text");
        EXPECT_EQ(j["name"], "unknown") << number;
        EXPECT_FALSE(j.contains("record"));
        EXPECT_FALSE(j.contains("line"));
    }
}

// A window table that knows these windows by their ids and handles.
runner::WindowTable tableOf(std::initializer_list<std::pair<uint64_t, uint64_t>> idsAndHandles)
{
    runner::WindowTable table;
    for (auto [id, handle] : idsAndHandles) {
        protocol::event::WindowCreated created;
        created.window = table.count() + 1;
        created.id = id;
        created.hwnd = handle;
        created.width = created.height = 1;
        EXPECT_EQ(table.created(created), nullptr);
    }
    return table;
}

// A kernel call as the runner receives it, for the decoded view.
template <class Record> json decoded(uint32_t number, const Record& record, const runner::WindowTable& windows,
                                     uint64_t result = 1, std::vector<protocol::RecordText> texts = {})
{
    std::vector<uint8_t> bytes = bytesOf(record);
    protocol::event::KernelCall call;
    call.number = number;
    call.result = result;
    call.record = bytes;
    call.texts = std::move(texts);
    return json::parse(runner::kernelCallRecord(call, "", &windows).dump());
}

TEST(TraceJson, RecordsAreDecodedAsAPersonReadsThem)
{
    // The same windows by different ids and handles, as on the two
    // architectures: numbered alike.
    for (uint64_t idBase : {uint64_t{0}, uint64_t{0x100000000}}) {
        runner::WindowTable windows = tableOf({{idBase | 1, 0x5000 + idBase}, {idBase | 2, 0x6000 + idBase}});

        CreateWindowRecord create{};
        create.window = 0x6000 + idBase;
        create.className = 0xC001; // an atom
        create.windowName = 0x20000;
        create.style = 0x00CF0000;
        create.x = CW_USEDEFAULT;
        create.y = -5;
        json j = decoded(callCreateWindow, create, windows, idBase | 2,
                         {{offsetof(CreateWindowRecord, windowName), true, "vantu sample"}});
        EXPECT_EQ(j["decoded"]["window"], "window 2");
        EXPECT_EQ(j["decoded"]["result"], "window 2");
        EXPECT_EQ(j["decoded"]["className"], "atom 0xc001");
        EXPECT_EQ(j["decoded"]["windowName"], "vantu sample");
        EXPECT_EQ(j["decoded"]["style"], "0xcf0000");
        EXPECT_EQ(j["decoded"]["x"], "CW_USEDEFAULT");
        EXPECT_EQ(j["decoded"]["y"], -5);
        EXPECT_EQ(j["decoded"]["parent"], "no window");
        EXPECT_EQ(j["record"]["x"], INT32_MIN); // the raw view stays as it was

        ShowWindowRecord show{SW_SHOWDEFAULT, 0, idBase | 1};
        j = decoded(callShowWindow, show, windows);
        EXPECT_EQ(j["decoded"], (json{{"command", "SW_SHOWDEFAULT"}, {"windowId", "window 1"}}));
    }

    runner::WindowTable none;
    struct MessageCase {
        uint32_t message;
        const char* name;
    };
    const MessageCase messages[] = {
        {WM_PAINT, "WM_PAINT"},    {WM_QUIT, "WM_QUIT"}, {WM_USER + 1, "WM_USER+0x1"},
        {0x0999, "WM_USER+0x599"}, {0x9000, "0x9000"},   {0x0001, "0x1"},
    };
    for (const MessageCase& c : messages) {
        PostMessageRecord post{0x7000, c.message, 0, 3, 4};
        json j = decoded(callPostMessage, post, none);
        EXPECT_EQ(j["decoded"]["message"], c.name) << c.message;
        EXPECT_EQ(j["decoded"]["hwnd"], "0x7000"); // a handle the kernel never gave
    }

    // Texts: null, unreadable, and one the kernel did not read.
    CreateWindowRecord create{};
    create.className = 0x30000;
    create.windowName = 0x40000;
    json j = decoded(callCreateWindow, create, none, 0, {{offsetof(CreateWindowRecord, className), false, ""}});
    EXPECT_EQ(j["decoded"]["className"], "unreadable text at 0x30000");
    EXPECT_EQ(j["decoded"]["windowName"], "0x40000");
    EXPECT_EQ(j["decoded"]["result"], nullptr);
    create.className = 0;
    EXPECT_EQ(decoded(callCreateWindow, create, none)["decoded"]["className"], nullptr);

    // Framebuffer calls name an unknown window as such; exit codes above
    // 255 (statuses) are shown in hex.
    WindowFramebufferRecord framebuffer{0x100000009, 0x1234};
    j = decoded(callSwapWindowFramebuffer, framebuffer, none);
    EXPECT_EQ(j["decoded"], (json{{"windowId", "unknown window 0x100000009"}, {"framebufferInfo", "0x1234"}}));
    protocol::event::KernelCall exit;
    exit.number = callExitProcess;
    exit.argument = 0xC0000017;
    EXPECT_EQ(json::parse(runner::kernelCallRecord(exit, "", &none).dump())["decoded"]["exitCode"], "0xc0000017");
}

} // namespace
