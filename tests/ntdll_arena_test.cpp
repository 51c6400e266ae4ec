// ntdll's native arena: a 65,536-byte section that takes no room in the
// file, cleared at start-up and filled by the bump rule with ntdll's line
// table (a block of line addresses, then one block per line). The texts the
// kernel receives are those arena copies.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "native/arena.h"
#include "tests/support/guest.h"

using namespace vantu;
using namespace vantu::test;

namespace {

constexpr uint64_t arenaSize = native::arenaSize;
constexpr uint64_t counterSize = 8; // the high-water counter right behind the arena

const auto& lineRows = vantu::surface::ntdll::lineRows;
constexpr size_t lineCount = std::size(vantu::surface::ntdll::lineRows) - 1;

// The bump rule: a request of n bytes takes n rounded up to 16 (at least
// 16), after an 8-byte gap; the block is the rounded size ending at the
// counter.
struct BumpAllocator {
    uint64_t counter = 0;
    uint64_t take(uint64_t bytes)
    {
        uint64_t rounded = bytes == 0 ? 16 : (bytes + 15) / 16 * 16;
        counter += 8 + rounded;
        return counter - rounded;
    }
};

// Where ntdll's initialisation puts its objects: first the table of line
// addresses, then each line with its NUL, in table order.
struct ArenaPlan {
    uint64_t table = 0;
    std::vector<uint64_t> lines;
    uint64_t counter = 0;
};

uint64_t lineBytes(size_t index) { return (std::u16string(lineRows[index].text).size() + 1) * 2; }

ArenaPlan planFor(const Guest& guest)
{
    BumpAllocator arena;
    ArenaPlan plan;
    plan.table = arena.take(lineCount * guest.pointerSize());
    for (size_t i = 0; i < lineCount; ++i)
        plan.lines.push_back(arena.take(lineBytes(i)));
    plan.counter = arena.counter;
    return plan;
}

uint64_t arenaAddress(const Guest& guest)
{
    const SectionInfo* arena = guest.image("ntdll").section(".arena");
    if (!arena) {
        ADD_FAILURE() << "ntdll has no .arena section";
        return 0;
    }
    return arena->address;
}

// -1 when the text is none of ntdll's lines.
int lineIndex(const std::u16string& text)
{
    for (size_t i = 0; i < lineCount; ++i)
        if (text == lineRows[i].text)
            return static_cast<int>(i);
    return -1;
}

class NtdllArena : public ::testing::TestWithParam<Arch> { };

TEST_P(NtdllArena, SectionIsZeroFillTakingNoFileRoom)
{
    constexpr uint32_t uninitialised = 0x80, execute = 0x20000000, read = 0x40000000, write = 0x80000000;
    Guest guest(GetParam());
    const SectionInfo* arena = guest.image("ntdll").section(".arena");
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->rawSize, 0u);
    EXPECT_EQ(arena->virtualSize, arenaSize + counterSize);
    EXPECT_EQ(arena->address % 16, 0u);
    EXPECT_EQ(arena->characteristics & (uninitialised | execute | read | write), uninitialised | read | write);
}

TEST_P(NtdllArena, StartupClearsArenaAndBuildsLinesByBumpRule)
{
    Guest guest(GetParam());
    uint64_t arena = arenaAddress(guest);
    ASSERT_NE(arena, 0u);
    // Dirt over the arena and its counter: initialisation must clear both.
    guest.write(arena, std::vector<uint8_t>(arenaSize + counterSize, 0xA5));

    guest.start();
    ASSERT_FALSE(guest.ended()) << guest.ended()->message;
    ArenaPlan plan = planFor(guest);
    EXPECT_EQ(guest.readU64(arena + arenaSize), plan.counter);

    // Zero everywhere except the table and the line copies.
    std::vector<uint8_t> expected(arenaSize, 0);
    for (size_t i = 0; i < lineCount; ++i) {
        uint64_t lineAddress = arena + plan.lines[i];
        std::memcpy(&expected[plan.table + i * guest.pointerSize()], &lineAddress, guest.pointerSize());
        std::u16string text = lineRows[i].text;
        std::memcpy(&expected[plan.lines[i]], text.data(), text.size() * 2); // the NUL is a zero already
    }
    std::vector<uint8_t> actual = guest.read(arena, arenaSize);
    ASSERT_EQ(actual.size(), expected.size());
    size_t firstDifference = 0;
    while (firstDifference < actual.size() && actual[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, actual.size()) << "arena differs first at offset " << firstDifference;
}

// Every ntdll line the kernel receives, from the start-up and from the two
// catch-all stubs, is the address of that line's arena block.
TEST_P(NtdllArena, LoggedTextsAreTheArenaCopies)
{
    std::set<int> seen;
    auto check = [&](Guest& guest, const Trace& trace) {
        uint64_t arena = arenaAddress(guest);
        ArenaPlan plan = planFor(guest);
        for (const KernelCall& call : trace.kernelCalls(callDebugLog)) {
            int index = lineIndex(call.rawText);
            if (index < 0)
                continue; // another module's line
            SCOPED_TRACE(lineRows[index].id);
            EXPECT_EQ(call.as<vantu::DebugLogRecord>().text, arena + plan.lines[index]);
            seen.insert(index);
        }
    };

    Guest running(GetParam());
    check(running, running.start());
    ASSERT_FALSE(running.ended()) << running.ended()->message;
    check(running, running.call("ntdll", "vantuFastStub", {Arg::u64(1), Arg::u64(2)}).trace);
    check(running, running.call("ntdll", "vantuStdStub", {Arg::ptr(3)}).trace);

    // The two lines a normal start does not log.
    Guest bare(GetParam());
    StartupSpec startup;
    startup.nullTable = true;
    startup.program = StartupSpec::Program::Null;
    check(bare, bare.start(startup));

    EXPECT_EQ(seen.size(), lineCount);
}

VANTU_BOTH_ARCHS(NtdllArena);

} // namespace
