// kernel32's two working exports besides the heap: ExitProcess hands its
// code to the kernel unchanged, GetSystemTimeAsFileTime writes its three
// trace lines and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/guest.h"
#include "tests/support/surface_lines.h"

using namespace vantu;
using namespace vantu::test;

namespace {

// Calls ExitProcess and GetSystemTimeAsFileTime in a guest and inspects the kernel calls they
// leave in the trace. The fixture holds no guest: each test creates its own, since ExitProcess
// ends the process it runs in.
class Kernel32Process : public ::testing::TestWithParam<Arch> { };

TEST_P(Kernel32Process, ExitProcessPassesTheCodeUnchangedAndLogsNothing)
{
    // A code equal to the call number would reveal the two being mixed up. The codes with the top
    // bit set reveal sign extension: 0xFFFFFFFF must reach the kernel as 0x00000000FFFFFFFF.
    for (uint32_t code : {0u, 3u, uint32_t{callExitProcess}, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("exit code " + std::to_string(code));
        Guest guest(GetParam());
        guest.start();
        ASSERT_FALSE(guest.ended());
        CallResult result = guest.call("kernel32", "ExitProcess", {Arg::u32(code)});
        ASSERT_TRUE(guest.ended());
        EXPECT_EQ(guest.ended()->how, ExitResult::How::Exited) << guest.ended()->message;
        EXPECT_EQ(guest.ended()->exitCode, code);
        std::vector<KernelCall> calls = result.trace.kernelCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].number, callExitProcess);
        EXPECT_EQ(calls[0].argument, uint64_t{code}); // zero-extended
    }
}

TEST_P(Kernel32Process, GetSystemTimeAsFileTimeWritesThreeLinesAndNoTime)
{
    Guest guest(GetParam());
    guest.start();
    // A FILETIME is 8 bytes, so the 16 filled bytes also catch a write past its end.
    const std::vector<uint8_t> filled(16, 0xC3);
    uint64_t record = guest.allocate(filled.size());
    guest.write(record, filled);

    const std::u16string own = surfaceLine("kernel32", "getSystemTimeAsFileTime");
    const std::u16string expected[] = {surfaceLine("kernel32", "bruh"), own, own};
    // A valid pointer, null and the valid pointer again must give the same three lines, so the
    // trace depends neither on the argument nor on earlier calls.
    for (uint64_t argument : {record, uint64_t{0}, record}) {
        CallResult result = guest.call("kernel32", "GetSystemTimeAsFileTime", {Arg::ptr(argument)});
        EXPECT_EQ(result.bytesRemoved, guest.is64() ? 0 : 4);
        EXPECT_TRUE(result.calleeSavedKept);
        std::vector<KernelCall> calls = result.trace.kernelCalls();
        ASSERT_EQ(calls.size(), std::size(expected));
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].number, callDebugLog);
            EXPECT_EQ(calls[i].rawText, expected[i]);
            EXPECT_EQ(calls[i].as<vantu::DebugLogRecord>().value1, 0u);
            EXPECT_EQ(calls[i].as<vantu::DebugLogRecord>().value2, 0u);
        }
    }
    EXPECT_EQ(guest.read(record, filled.size()), filled);
}

VANTU_BOTH_ARCHS(Kernel32Process);

} // namespace
