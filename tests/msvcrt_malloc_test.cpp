// msvcrt's malloc: its two or three lines with their values, blocks of at
// least 2048 bytes taken from kernel32's heap, and a request the heap cannot
// hold ending the process after malloc's own lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/guest.h"
#include "tests/support/surface_lines.h"

using namespace vantu;
using namespace vantu::test;

namespace {

const std::u16string calledLine = surfaceLine("msvcrt", "mallocCalled");
const std::u16string largeLine = surfaceLine("msvcrt", "mallocLarge");
const std::u16string doneLine = surfaceLine("msvcrt", "mallocDone");

struct LoggedLine {
    std::u16string text;
    uint64_t value1;
};

void expectLines(const std::vector<KernelCall>& calls, const std::vector<LoggedLine>& expected)
{
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("kernel call " + std::to_string(i));
        EXPECT_EQ(calls[i].number, callDebugLog);
        EXPECT_EQ(calls[i].rawText, expected[i].text);
        EXPECT_EQ(calls[i].as<vantu::DebugLogRecord>().value1, expected[i].value1);
        EXPECT_EQ(calls[i].as<vantu::DebugLogRecord>().value2, 0u);
    }
}

class MsvcrtMalloc : public ::testing::TestWithParam<Arch> {
protected:
    Guest guest{GetParam()};

    void SetUp() override
    {
        guest.start();
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
    }

    CallResult malloc(uint64_t size) { return guest.call("msvcrt", "malloc", {Arg::ptr(size)}, CallConv::Cdecl); }

    uint64_t heapPosition()
    {
        return guest.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(0)}).value;
    }
};

TEST_P(MsvcrtMalloc, LogsTheSizeAndTakesAtLeast2048BytesFromTheHeap)
{
    struct Case {
        uint64_t size;
        bool large;          // logs the ">2048" line
        uint64_t blockBytes; // what the heap advances by
    } const cases[] = {
        {0, false, 2048}, {1, false, 2048}, {2048, false, 2048}, {2049, true, 2056}, {10000, true, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("malloc(" + std::to_string(c.size) + ")");
        uint64_t before = heapPosition();
        CallResult result = malloc(c.size);
        EXPECT_EQ(result.value, before); // straight from HeapAlloc, never null
        EXPECT_NE(result.value, 0u);
        EXPECT_EQ(result.bytesRemoved, 0); // the caller removes the argument
        EXPECT_TRUE(result.calleeSavedKept);
        std::vector<LoggedLine> lines = {{calledLine, c.size}};
        if (c.large)
            lines.push_back({largeLine, 0});
        lines.push_back({doneLine, 0});
        expectLines(result.trace.kernelCalls(), lines);
        EXPECT_EQ(heapPosition(), before + c.blockBytes);
    }
}

TEST_P(MsvcrtMalloc, BlocksAreZeroAndWritableWithoutTouchingTheNext)
{
    uint64_t first = malloc(10).value;
    uint64_t second = malloc(10).value;
    ASSERT_EQ(second, first + 2048);
    EXPECT_EQ(guest.read(first, 2048), std::vector<uint8_t>(2048, 0));
    guest.write(first, std::vector<uint8_t>(2048, 0xEE));
    EXPECT_EQ(guest.read(second, 2048), std::vector<uint8_t>(2048, 0));
}

// A size the heap cannot hold: malloc still logs its first lines (the size's
// low 32 bits), asks the heap for the full size, and the heap ends the
// process. On x86-64 the size has bits above the low 32.
TEST_P(MsvcrtMalloc, ASizeTheHeapCannotHoldEndsTheProcessAfterMallocsLines)
{
    uint64_t size = guest.is64() ? (uint64_t{1} << 32) + 5 : 0xFFFFFFFFu;
    CallResult result = malloc(size);
    ASSERT_TRUE(guest.ended());
    EXPECT_EQ(guest.ended()->how, ExitResult::How::Exited) << guest.ended()->message;
    EXPECT_EQ(guest.ended()->exitCode, statusNoMemory);

    std::vector<KernelCall> calls = result.trace.kernelCalls();
    ASSERT_EQ(calls.size(), 4u);
    calls.pop_back();
    EXPECT_EQ(result.trace.kernelCalls().back().number, callExitProcess);
    EXPECT_EQ(result.trace.kernelCalls().back().argument, statusNoMemory);
    expectLines(
        calls,
        {{calledLine, size & 0xFFFFFFFFu}, {largeLine, 0}, {u"kernel32 heap exhausted: request of %u bytes", size}});
}

VANTU_BOTH_ARCHS(MsvcrtMalloc);

} // namespace
