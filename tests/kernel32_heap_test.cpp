// kernel32's module heap: the bump rule, the four exports and the end of
// the region. Positions are measured against the heap's current position
// (HeapAlloc of 0 bytes), since module entries allocate during start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "kernel32/heap.h"
#include "tests/support/guest.h"

using namespace vantu;
using namespace vantu::test;

namespace {

// Runs kernel32's allocating exports inside a guest process and checks the addresses they return
// against a simple model: a block starts where the last one ended, and its size is rounded up to a
// multiple of 8. SetUp starts the guest and takes the region's bounds from the .heap section,
// which the end-of-region tests measure against. Requests that should succeed go through allocate,
// which expects a live guest and no kernel calls. Refused requests use guest.call directly,
// because a refusal logs a line and ends the process.
class Kernel32Heap : public ::testing::TestWithParam<Arch> {
protected:
    Guest guest{GetParam()};

    void SetUp() override
    {
        guest.start();
        // The message is streamed only when the assertion fails, which is when ended() holds a
        // result to read.
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
        const SectionInfo* heap = guest.image("kernel32").section(".heap");
        ASSERT_NE(heap, nullptr);
        regionStart = heap->address;
        // The end is exclusive: a block may end exactly here, but the byte at this address is
        // already outside the heap.
        regionEnd = regionStart + heapSize;
    }

    // An allocating export called as a Win32 caller calls it; it must neither
    // log nor reach the kernel in any other way.
    uint64_t allocate(const char* exportName, std::vector<Arg> args, int64_t bytesRemoved)
    {
        CallResult result = guest.call("kernel32", exportName, std::move(args));
        EXPECT_FALSE(guest.ended());
        EXPECT_TRUE(result.trace.kernelCalls().empty()) << exportName;
        // An i386 stdcall function pops its own arguments. On x86-64 the caller owns the stack
        // space, so 0 is expected there whatever count the test passes.
        EXPECT_EQ(result.bytesRemoved, guest.is64() ? 0 : bytesRemoved) << exportName;
        EXPECT_TRUE(result.calleeSavedKept) << exportName;
        return result.value;
    }

    uint64_t heapAlloc(uint64_t bytes, uint64_t heap = 0, uint32_t flags = 0)
    {
        // The byte count is pointer-wide, like the handle, so on i386 the three arguments take 4
        // bytes each and the export removes 12.
        return allocate("HeapAlloc", {Arg::ptr(heap), Arg::u32(flags), Arg::ptr(bytes)}, 12);
    }

    // A request of 0 advances the heap by 0 and returns the address the next block will get, so
    // measuring does not disturb what is measured.
    uint64_t position() { return heapAlloc(0); }

    void callFree(uint64_t block)
    {
        // free is cdecl: the caller removes the argument, so the callee's count is 0 on i386 as
        // well.
        CallResult result = guest.call("kernel32", "free", {Arg::ptr(block)}, CallConv::Cdecl);
        EXPECT_TRUE(result.trace.kernelCalls().empty());
        EXPECT_EQ(result.bytesRemoved, 0);
    }

    bool allZero(uint64_t address, size_t size) { return guest.read(address, size) == std::vector<uint8_t>(size, 0); }

    uint64_t regionStart = 0;
    uint64_t regionEnd = 0;
};

TEST_P(Kernel32Heap, RegionIsOneMebibyteOfZeroFillData)
{
    const SectionInfo* heap = guest.image("kernel32").section(".heap");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->virtualSize, heapSize);
    EXPECT_EQ(heap->rawSize, 0u);
    // The bump rule rounds sizes, not addresses, so the 8-byte alignment of the blocks rests on
    // the region itself starting on a multiple of 8.
    EXPECT_EQ(heap->address % 8, 0u);
    uint64_t current = position();
    EXPECT_GT(current, regionStart); // kernel32's own table is already there
    EXPECT_LT(current, regionEnd);
}

struct RoundingCase {
    uint64_t request;
    uint64_t advance;
};

TEST_P(Kernel32Heap, AdvancesByTheRequestRoundedUpToEight)
{
    // The cases sit on both sides of a multiple of 8. For 4095, (4095 + 7) with the low three bits
    // cleared is 4096, while 8 and 16 must stay as they are.
    const RoundingCase cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {4095, 4096}};
    for (const RoundingCase& c : cases) {
        SCOPED_TRACE("request of " + std::to_string(c.request));
        // Measured anew for each case, since the earlier ones have moved the heap.
        uint64_t before = position();
        uint64_t block = heapAlloc(c.request);
        EXPECT_EQ(block, before);
        EXPECT_EQ(block % 8, 0u);
        EXPECT_EQ(position() - block, c.advance);
    }
}

TEST_P(Kernel32Heap, FiveThenThreeBytesAreEightApart)
{
    // Each request is rounded on its own: 5 becomes 8 and 3 becomes 8, 16 bytes in total. Adding
    // the raw sizes would put the second block only 5 bytes after the first.
    uint64_t first = heapAlloc(5);
    uint64_t second = heapAlloc(3);
    EXPECT_EQ(second - first, 8u);
    EXPECT_EQ(position() - second, 8u);
}

TEST_P(Kernel32Heap, BlocksAreZeroAndDisjoint)
{
    uint64_t first = heapAlloc(100);
    ASSERT_TRUE(allZero(first, 100));
    // The pattern exposes an overlap in both directions: the second block would not read as zero,
    // or the first would lose its 0x5A bytes. The 100 bytes take up 104, which leaves 4 bytes of
    // padding between the blocks.
    guest.write(first, std::vector<uint8_t>(100, 0x5A));
    uint64_t second = heapAlloc(100);
    EXPECT_EQ(second, first + 104);
    EXPECT_TRUE(allZero(second, 100));
    EXPECT_EQ(guest.read(first, 100), std::vector<uint8_t>(100, 0x5A));
}

TEST_P(Kernel32Heap, FreeGivesNothingBack)
{
    uint64_t block = heapAlloc(32);
    const std::vector<uint8_t> contents(32, 0x3C);
    guest.write(block, contents);
    uint64_t after = position();

    // The block, null, and addresses that never came from the heap.
    for (uint64_t pointer : {block, uint64_t{0}, guest.unmappedAddress(), uint64_t{1}}) {
        SCOPED_TRACE("free of " + std::to_string(pointer));
        callFree(pointer);
        EXPECT_EQ(position(), after);
    }
    EXPECT_EQ(guest.read(block, 32), contents);
    uint64_t next = heapAlloc(8);
    // 32 is already a multiple of 8, so the next block follows directly. An allocator that reused
    // freed memory would return the old block here.
    EXPECT_EQ(next, block + 32);
    EXPECT_TRUE(allZero(next, 8));
}

TEST_P(Kernel32Heap, HeapHandleAndFlagsChangeNothing)
{
    // Every bit of a pointer-wide argument set; the i386 value must stay within 32 bits.
    const uint64_t allOnes = guest.is64() ? ~uint64_t{0} : 0xFFFFFFFFu;
    struct Case {
        uint64_t heap;
        uint32_t flags;
    } const cases[] = {
        {0, 0},
        {1, 0},
        {0xDEADBEE0, 0},
        {allOnes, 0}, // allOnes: the process pseudo-handle of Windows
        {0, 0x8},     // HEAP_ZERO_MEMORY
        {0, 0x4},     // HEAP_GENERATE_EXCEPTIONS
        {allOnes, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("heap " + std::to_string(c.heap) + " flags " + std::to_string(c.flags));
        uint64_t before = position();
        uint64_t block = heapAlloc(24, c.heap, c.flags);
        EXPECT_EQ(block, before);
        // 24 needs no rounding, so a handle or flag that added a header or padding would show up
        // as a larger step.
        EXPECT_EQ(position(), before + 24);
    }
}

TEST_P(Kernel32Heap, LocalAndGlobalAllocHandOutFixedBlocksWhateverTheFlags)
{
    struct Case {
        const char* exportName;
        uint32_t flags;
    } const cases[] = {
        {"LocalAlloc", 0x0},   // LMEM_FIXED
        {"LocalAlloc", 0x2},   // LMEM_MOVEABLE
        {"LocalAlloc", 0x42},  // LHND: moveable and zeroed
        {"GlobalAlloc", 0x0},  // GMEM_FIXED
        {"GlobalAlloc", 0x2},  // GMEM_MOVEABLE
        {"GlobalAlloc", 0x42}, // GHND
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exportName) + " flags " + std::to_string(c.flags));
        uint64_t before = position();
        // Flags come first and the size second, the reverse of the last two HeapAlloc arguments,
        // and there is no heap handle: two 4-byte slots on i386. The 20 bytes requested advance
        // the heap by 24.
        uint64_t block = allocate(c.exportName, {Arg::u32(c.flags), Arg::ptr(20)}, 8);
        EXPECT_EQ(block, before);
        EXPECT_EQ(position(), before + 24);
        // The handle is the address itself: usable without locking.
        EXPECT_TRUE(allZero(block, 20));
        guest.write(block, std::vector<uint8_t>(20, 0x77));
        EXPECT_EQ(guest.read(block, 20), std::vector<uint8_t>(20, 0x77));
    }
}

TEST_P(Kernel32Heap, GlobalLockOfAGlobalBlockReturnsNull)
{
    uint64_t block = allocate("GlobalAlloc", {Arg::u32(0x2), Arg::ptr(16)}, 8);
    // Called on a block that GlobalAlloc has just returned, so the null result does not come from
    // a bad handle. The single kernel call is the export's log line.
    CallResult locked = guest.call("kernel32", "GlobalLock", {Arg::ptr(block)});
    EXPECT_EQ(locked.value, 0u);
    ASSERT_EQ(locked.trace.kernelCalls().size(), 1u);
    EXPECT_EQ(
        locked.trace.kernelCalls()[0].rawText,
        vantu::surface::findExport(*vantu::surface::findModuleSurface("kernel32"), "GlobalLock", guest.is64())->line);
}

TEST_P(Kernel32Heap, ARequestThatEndsExactlyAtTheRegionEndFits)
{
    uint64_t current = position();
    // The position and the region end are both multiples of 8, so rounding adds nothing to this
    // request and it ends exactly on regionEnd.
    uint64_t block = heapAlloc(regionEnd - current);
    EXPECT_EQ(block, current);
    ASSERT_FALSE(guest.ended());
    // Nothing is left: an empty request is the region end, and the next
    // byte is refused.
    EXPECT_EQ(position(), regionEnd);
    ASSERT_FALSE(guest.ended());

    // Bypasses heapAlloc, whose checks demand a live guest and an empty trace. One byte rounds up
    // to 8 with 0 left, so the process ends during this call.
    CallResult refused = guest.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(1)});
    ASSERT_TRUE(guest.ended());
    EXPECT_EQ(guest.ended()->how, ExitResult::How::Exited);
    EXPECT_EQ(guest.ended()->exitCode, statusNoMemory);
    std::vector<KernelCall> calls = refused.trace.kernelCalls();
    ASSERT_EQ(calls.size(), 2u);
    // This is the formatted text, with the count already put in place of the %u that rawText still
    // carries.
    EXPECT_EQ(calls[0].text, "kernel32 heap exhausted: request of 1 bytes");
    EXPECT_EQ(calls[1].number, callExitProcess);
    EXPECT_EQ(calls[1].argument, statusNoMemory);
}

// Requests that do not fit, each in a fresh process since it ends there.
enum class TooLarge {
    OnePastTheEnd, // the smallest request that does not fit
    WrapsToZero,   // offset + request is 2^32 (i386) or 2^64 (x86-64): a sum of pointer width would wrap to 0
    LargestCount,  // the largest count the argument can carry
};

// The offset is the heap's position counted from the region start. With an offset of 1024, 1047552
// bytes are left, so OnePastTheEnd asks for 1047553. On i386 WrapsToZero asks for 0xFFFFFC00, and
// adding 1024 gives exactly 2^32. An offset of 0 would turn that request into 0, which fits;
// kernel32's own table keeps the offset above 0.
uint64_t tooLargeRequest(TooLarge kind, bool is64, uint64_t offset)
{
    uint64_t widthMask = is64 ? ~uint64_t{0} : 0xFFFFFFFFu;
    switch (kind) {
    case TooLarge::OnePastTheEnd: return heapSize - offset + 1;
    case TooLarge::WrapsToZero: return (widthMask - offset + 1) & widthMask;
    // This one also tests the rounding: in 32 bits, 0xFFFFFFFF + 7 wraps to 6, which rounds down
    // to 0 and would look like an empty request.
    case TooLarge::LargestCount: return widthMask;
    }
    return 0;
}

TEST_P(Kernel32Heap, ARequestPastTheRegionEndEndsTheProcessWithItsLine)
{
    for (TooLarge kind : {TooLarge::OnePastTheEnd, TooLarge::WrapsToZero, TooLarge::LargestCount}) {
        // The fixture's own guest is left alone, because each refusal uses up a process.
        Guest fresh(GetParam());
        fresh.start();
        ASSERT_FALSE(fresh.ended());
        CallResult probe = fresh.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(0)});
        uint64_t offset = probe.value - fresh.image("kernel32").section(".heap")->address;
        uint64_t request = tooLargeRequest(kind, fresh.is64(), offset);
        SCOPED_TRACE("request of " + std::to_string(request) + " at offset " + std::to_string(offset));

        CallResult refused = fresh.call("kernel32", "HeapAlloc", {Arg::ptr(0), Arg::u32(0), Arg::ptr(request)});
        ASSERT_TRUE(fresh.ended());
        EXPECT_EQ(fresh.ended()->how, ExitResult::How::Exited) << fresh.ended()->message;
        EXPECT_EQ(fresh.ended()->exitCode, statusNoMemory);

        std::vector<KernelCall> calls = refused.trace.kernelCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].number, callDebugLog);
        EXPECT_EQ(calls[0].rawText, u"kernel32 heap exhausted: request of %u bytes");
        // The record carries the request as it was passed, before rounding, and at full width on
        // x86-64.
        EXPECT_EQ(calls[0].as<vantu::DebugLogRecord>().value1, request);
        EXPECT_EQ(calls[0].as<vantu::DebugLogRecord>().value2, 0u);
        EXPECT_EQ(calls[1].number, callExitProcess);
        EXPECT_EQ(calls[1].argument, statusNoMemory);
    }
}

VANTU_BOTH_ARCHS(Kernel32Heap);

} // namespace
