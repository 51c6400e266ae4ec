// The start-up of a process with every module in the entry table, and the
// module entries themselves: kernel32's resets the heap and copies its
// line table into it (one "tmemcpy" trace per line, nothing else), every other
// entry returns 0 and logs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "tests/support/guest.h"
#include "tests/support/surface_lines.h"

using namespace vantu;
using namespace vantu::test;
using vantu::surface::ExportRow;
using vantu::surface::Kind;

namespace {

namespace kernel32 = vantu::surface::kernel32;

constexpr size_t kernel32LineCount = std::size(kernel32::lineRows) - 1;
// Every module whose entry runs after kernel32's: all but ntdll and kernel32.
const std::span<const char* const> modulesAfterKernel32 = std::span(systemModules).subspan(2);

size_t textBytes(const char16_t* text) { return (std::u16string(text).size() + 1) * 2; }
uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

size_t indexOfLine(const std::vector<KernelCall>& calls, std::u16string_view text)
{
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].number == callDebugLog && calls[i].rawText == text)
            return i;
    return calls.size();
}

void expectOnlyCopyTraces(const std::vector<KernelCall>& calls)
{
    ASSERT_EQ(calls.size(), kernel32LineCount);
    for (const KernelCall& call : calls) {
        EXPECT_EQ(call.number, callDebugLog);
        EXPECT_EQ(call.rawText, u"tmemcpy");
        EXPECT_EQ(call.as<vantu::DebugLogRecord>().value1, 0u);
        EXPECT_EQ(call.as<vantu::DebugLogRecord>().value2, 0u);
    }
}

class Kernel32Startup : public ::testing::TestWithParam<Arch> {
protected:
    Guest guest{GetParam()};

    uint64_t regionStart() { return guest.image("kernel32").section(".heap")->address; }

    // Where the entry puts each line: one after another from the region
    // start, each rounded up to 8 bytes.
    std::map<std::string, uint64_t> expectedLineAddresses()
    {
        std::map<std::string, uint64_t> addresses;
        uint64_t address = regionStart();
        for (size_t i = 0; i < std::size(kernel32::lineRows) - 1; ++i) {
            addresses[kernel32::lineRows[i].id] = address;
            address += roundUp8(textBytes(kernel32::lineRows[i].text));
        }
        return addresses;
    }

    uint64_t tableBytes()
    {
        uint64_t total = 0;
        for (size_t i = 0; i < std::size(kernel32::lineRows) - 1; ++i)
            total += roundUp8(textBytes(kernel32::lineRows[i].text));
        return total;
    }

    uint64_t heapPosition()
    {
        return guest.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(0)}).value;
    }
};

TEST_P(Kernel32Startup, EveryModuleInTheTableLogsOnlyKernel32sCopyTraces)
{
    std::vector<KernelCall> calls = guest.start().kernelCalls();
    ASSERT_FALSE(guest.ended()) << guest.ended()->message;

    size_t ready = indexOfLine(calls, surfaceLine("ntdll", "crtReady"));
    size_t done = indexOfLine(calls, surfaceLine("ntdll", "modulesDone"));
    ASSERT_LT(ready, calls.size());
    ASSERT_LT(done, calls.size());
    ASSERT_LT(ready, done);
    EXPECT_EQ(ready, 0u);
    // Between the two start-up lines every module entry has run, kernel32's
    // first: its copy traces, one per line, are all that reached the kernel.
    expectOnlyCopyTraces(std::vector<KernelCall>(calls.begin() + ready + 1, calls.begin() + done));
    EXPECT_EQ(calls[done].as<vantu::DebugLogRecord>().value1, 1 + modulesAfterKernel32.size());
    EXPECT_EQ(indexOfLine(calls, surfaceLine("ntdll", "programEntryFound")), done + 1);
}

TEST_P(Kernel32Startup, TableHoldsItsLinesInOrderFromTheRegionStart)
{
    guest.start();
    uint64_t address = regionStart();
    for (size_t i = 0; i < kernel32LineCount; ++i) {
        std::u16string line = kernel32::lineRows[i].text;
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        size_t bytes = (line.size() + 1) * 2;
        std::vector<uint8_t> expected(bytes, 0);
        std::memcpy(expected.data(), line.data(), bytes - 2);
        EXPECT_EQ(guest.read(address, bytes), expected);
        address += roundUp8(bytes);
    }
    EXPECT_EQ(address - regionStart(), tableBytes());
}

TEST_P(Kernel32Startup, ExportsLogFromTheHeapCopies)
{
    guest.start();
    std::map<std::string, uint64_t> addresses = expectedLineAddresses();
    for (size_t i = 0; i < std::size(kernel32::exportRows) - 1; ++i) {
        const ExportRow& row = kernel32::exportRows[i];
        if (row.kind != Kind::Logging)
            continue;
        SCOPED_TRACE(row.name32);
        CallResult result = guest.call("kernel32", row.name32, std::vector<Arg>(row.bytes / 4, Arg::ptr(0)));
        ASSERT_EQ(result.trace.kernelCalls().size(), 1u);
        EXPECT_EQ(result.trace.kernelCalls()[0].as<vantu::DebugLogRecord>().text, addresses.at(row.symbol));
    }

    // The very first line sits at the region start.
    EXPECT_EQ(addresses.at("DeleteCriticalSection"), regionStart());

    std::vector<KernelCall> time = guest.call("kernel32", "GetSystemTimeAsFileTime", {Arg::ptr(0)}).trace.kernelCalls();
    ASSERT_EQ(time.size(), 3u);
    EXPECT_EQ(time[0].as<vantu::DebugLogRecord>().text, addresses.at("bruh"));
    EXPECT_EQ(time[1].as<vantu::DebugLogRecord>().text, addresses.at("getSystemTimeAsFileTime"));
    EXPECT_EQ(time[2].as<vantu::DebugLogRecord>().text, addresses.at("getSystemTimeAsFileTime"));
}

TEST_P(Kernel32Startup, EntryResetsTheHeapBeforeBuildingTheTable)
{
    guest.start();
    guest.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(4096)});

    // The entry reads none of its arguments.
    const uint64_t allOnes = guest.is64() ? ~uint64_t{0} : 0xFFFFFFFFu;
    CallResult entry = guest.callAddress(guest.image("kernel32").entry,
                                         {Arg::ptr(allOnes), Arg::u32(0), Arg::ptr(0x1234)});
    EXPECT_EQ(entry.value & 0xFFFFFFFFu, 0u);
    EXPECT_EQ(entry.bytesRemoved, guest.is64() ? 0 : 12);
    EXPECT_TRUE(entry.calleeSavedKept);
    expectOnlyCopyTraces(entry.trace.kernelCalls());
    // Everything handed out before is forgotten: the table is rebuilt from
    // the region start and the heap continues right behind it.
    EXPECT_EQ(heapPosition(), regionStart() + tableBytes());
}

TEST_P(Kernel32Startup, OtherModuleEntriesReturnZeroAndLogNothing)
{
    guest.start();
    const uint64_t allOnes = guest.is64() ? ~uint64_t{0} : 0xFFFFFFFFu;
    const std::vector<Arg> argumentSets[] = {
        {Arg::ptr(0), Arg::u32(1), Arg::ptr(0)}, // as the start-up calls them
        {Arg::ptr(allOnes), Arg::u32(0xFFFFFFFF), Arg::ptr(allOnes)},
    };
    for (const char* module : modulesAfterKernel32) {
        for (const std::vector<Arg>& args : argumentSets) {
            SCOPED_TRACE(module);
            CallResult entry = guest.callAddress(guest.image(module).entry, args);
            ASSERT_FALSE(guest.ended()) << guest.ended()->message;
            EXPECT_EQ(entry.value & 0xFFFFFFFFu, 0u);
            EXPECT_EQ(entry.bytesRemoved, guest.is64() ? 0 : 12);
            EXPECT_TRUE(entry.calleeSavedKept);
            EXPECT_TRUE(entry.trace.kernelCalls().empty());
        }
    }
}

VANTU_BOTH_ARCHS(Kernel32Startup);

} // namespace
