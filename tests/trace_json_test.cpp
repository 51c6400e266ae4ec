// The trace's JSON line for a kernel call: every field of the call's
// record decoded by its layout (signed where the record is signed, nested
// records as objects), the record's padding and private fields left out,
// and nothing made up for a record too short or a number the kernel does
// not have.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "host/runner/trace_json.h"
#include "native/kernel_calls/calls.h"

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
    return json::parse(runner::kernelCallJson(number, argument, 7, record, text));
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

} // namespace
