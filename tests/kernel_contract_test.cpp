// The kernel interface as published, stated once and independently of the
// table in native/kernel_calls that the modules, the host and the other
// tests expand: the call numbers and their records, every record's size
// and field offsets, and the message numbers, statuses, module order and
// region sizes the modules and the host share. A change to the contract shows here as a failing row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel32/heap.h"
#include "native/arena.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/modules.h"
#include "native/kernel_calls/statuses.h"
#include "surfaces/surfaces.h"
#include <type_traits>

namespace {

using namespace vantu;

// Holds hand-written tables of kernel calls and record layouts and compares them, row by row, with
// the ones the native headers provide. Because the expected values are literals, a change in those
// headers cannot alter both sides at once; an intended change has to be made here too. The last
// part works differently: it expands the shared call table, derives each export's i386 argument
// bytes from its prototype, and checks them against ntdll's surface rows.
struct PublishedCall {
    uint32_t number;
    const char* name;
    const char* record;
    ArgumentPassing passing;
};

// Order matters, since the test pairs these rows with kernelCalls by index. The numbers run
// without a gap from 123000 to 123007. ExitProcess is the one call whose argument travels by
// value; the others pass the address of their record.
const PublishedCall publishedCalls[] = {
    {123000, "DebugLog", "DebugLogRecord", ArgumentPassing::byAddress},
    {123001, "CreateWindow", "CreateWindowRecord", ArgumentPassing::byAddress},
    {123002, "ShowWindow", "ShowWindowRecord", ArgumentPassing::byAddress},
    {123003, "GetMessage", "GetMessageRecord", ArgumentPassing::byAddress},
    {123004, "PostMessage", "PostMessageRecord", ArgumentPassing::byAddress},
    {123005, "GetOrCreateWindowFramebuffer", "WindowFramebufferRecord", ArgumentPassing::byAddress},
    {123006, "SwapWindowFramebuffer", "WindowFramebufferRecord", ArgumentPassing::byAddress},
    {123007, "ExitProcess", "ExitCodeArgument", ArgumentPassing::byValue},
};

struct PublishedField {
    const char* name;
    uint32_t offset;
    uint32_t size;
};

struct PublishedRecord {
    // Bound to the layout in the record's traits, not a copy, so the test reads the very object
    // the headers define.
    const RecordLayout& layout;
    uint32_t size;
    // In layout order, because the test compares names, offsets and sizes by index.
    std::vector<PublishedField> fields;
};

// Offsets and sizes are in bytes. In GetMessageRecord the embedded message takes 48, the size of
// MessageRecord, so hwndFilter starts at 48, filterMin at 56 and filterMax at 60, for 64 in all.
// The reserved fields fill gaps: in CreateWindowRecord height ends at 52, and 4 reserved bytes
// bring the 8-byte parent to 56.
const PublishedRecord publishedRecords[] = {
    {RecordTraits<StartupRecord>::layout,
     32,
     {{"processId", 0, 8}, {"programEntry", 8, 8}, {"moduleEntryTable", 16, 8}, {"slotCount", 24, 8}}},
    {RecordTraits<DebugLogRecord>::layout, 24, {{"text", 0, 8}, {"value1", 8, 8}, {"value2", 16, 8}}},
    {RecordTraits<ShowWindowRecord>::layout, 16, {{"command", 0, 4}, {"zero", 4, 4}, {"windowId", 8, 8}}},
    {RecordTraits<WindowFramebufferRecord>::layout, 16, {{"windowId", 0, 8}, {"framebufferInfo", 8, 8}}},
    {RecordTraits<CreateWindowRecord>::layout,
     88,
     {{"windowClass", 0, 8},
      {"window", 8, 8},
      {"className", 16, 8},
      {"windowName", 24, 8},
      {"style", 32, 4},
      {"x", 36, 4},
      {"y", 40, 4},
      {"width", 44, 4},
      {"height", 48, 4},
      {"reserved", 52, 4},
      {"parent", 56, 8},
      {"menu", 64, 8},
      {"instance", 72, 8},
      {"param", 80, 8}}},
    {RecordTraits<PostMessageRecord>::layout,
     32,
     {{"hwnd", 0, 8}, {"message", 8, 4}, {"reserved", 12, 4}, {"wParam", 16, 8}, {"lParam", 24, 8}}},
    {RecordTraits<MessageRecord>::layout,
     48,
     {{"hwnd", 0, 8},
      {"message", 8, 4},
      {"reserved", 12, 4},
      {"wParam", 16, 8},
      {"lParam", 24, 8},
      {"time", 32, 4},
      {"ptX", 36, 4},
      {"ptY", 40, 4},
      {"lPrivate", 44, 4}}},
    {RecordTraits<GetMessageRecord>::layout,
     64,
     {{"message", 0, 48}, {"hwndFilter", 48, 8}, {"filterMin", 56, 4}, {"filterMax", 60, 4}}},
    {RecordTraits<FramebufferInfo>::layout,
     24,
     {{"pixels", 0, 8}, {"width", 8, 4}, {"height", 12, 4}, {"kernelPrivate", 16, 8}}},
    {RecordTraits<ExitCodeArgument>::layout, 8, {{"exitCode", 0, 4}}},
};

TEST(KernelContract, TheCallTableHoldsThePublishedCallsInOrder)
{
    // Must stop the test on a mismatch, because the loop indexes both tables with one counter.
    ASSERT_EQ(std::size(kernelCalls), std::size(publishedCalls));
    for (size_t i = 0; i < std::size(publishedCalls); ++i) {
        const PublishedCall& want = publishedCalls[i];
        const KernelCallInfo& got = kernelCalls[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.number, want.number);
        EXPECT_STREQ(got.name, want.name);
        EXPECT_STREQ(got.record->name, want.record);
        EXPECT_EQ(got.passing, want.passing);
        // Compares addresses: the lookup has to return the entry in kernelCalls itself, not an
        // equal copy.
        EXPECT_EQ(findKernelCall(want.number), &got);
    }
    // The numbers just outside the table, 122999 and 123008, must find nothing. Both are derived
    // from the first and last rows, so they move when the table grows.
    EXPECT_EQ(findKernelCall(publishedCalls[0].number - 1), nullptr);
    EXPECT_EQ(findKernelCall(std::end(publishedCalls)[-1].number + 1), nullptr);
}

TEST(KernelContract, EveryRecordHasThePublishedSizeAndOffsets)
{
    for (const PublishedRecord& want : publishedRecords) {
        const RecordLayout& got = want.layout;
        SCOPED_TRACE(got.name);
        EXPECT_EQ(got.size, want.size);
        // Guards the indexing below. A failure here leaves the whole test, so the records after
        // this one go unchecked until it is mended.
        ASSERT_EQ(got.fieldCount, want.fields.size());
        for (size_t i = 0; i < want.fields.size(); ++i) {
            SCOPED_TRACE(want.fields[i].name);
            EXPECT_STREQ(got.fields[i].name, want.fields[i].name);
            EXPECT_EQ(got.fields[i].offset, want.fields[i].offset);
            EXPECT_EQ(got.fields[i].size, want.fields[i].size);
        }
    }
}

TEST(KernelContract, SharedValuesAreThePublishedOnes)
{
    EXPECT_EQ(WM_DESTROY, 0x0002u);
    EXPECT_EQ(WM_PAINT, 0x000Fu);
    EXPECT_EQ(WM_CLOSE, 0x0010u);
    EXPECT_EQ(WM_QUIT, 0x0012u);
    EXPECT_EQ(WM_USER, 0x0400u);
    EXPECT_EQ(SW_HIDE, 0);
    EXPECT_EQ(SW_SHOWDEFAULT, 10);
    EXPECT_EQ(statusAccessViolation, 0xC0000005u);
    EXPECT_EQ(statusInvalidHandle, 0xC0000008u);
    EXPECT_EQ(statusNoMemory, 0xC0000017u);
    EXPECT_EQ(statusInvalidSystemService, 0xC000001Cu);
    EXPECT_EQ(statusInvalidImageFormat, 0xC000007Bu);
    // Converting to std::string compares the names by content instead of by pointer. The extra
    // parentheses around the expected vector keep the macro from splitting its braced list at the
    // commas.
    EXPECT_EQ(std::vector<std::string>(std::begin(systemModules), std::end(systemModules)),
              (std::vector<std::string>{"ntdll", "kernel32", "msvcrt", "user32", "advapi32", "comctl32", "gdi32",
                                        "shell32"}));
    EXPECT_EQ(heapSize, 1u << 20);
    EXPECT_EQ(native::arenaSize, 65536u);
}

} // namespace

namespace {

// The bytes an i386 stdcall function of these parameters removes: each
// argument at least a 4-byte slot, a pointer 4, a 64-bit value 8.
template <class T> constexpr uint32_t i386StackBytes()
{
    // Pointers are handled first because sizeof would give 8 for them in a 64-bit build of this
    // test. A bool or a 16-bit value still fills a 4-byte slot, and a uint64_t takes 8.
    return std::is_pointer_v<T> ? 4 : sizeof(T) < 4 ? 4 : static_cast<uint32_t>(sizeof(T));
}
template <class R, class... A> constexpr uint32_t i386ArgumentBytes(R (*)(A...))
{
    // The leading 0u gives a function without parameters a sum of 0. Parameters of a pointer, a
    // uint32_t and a uint64_t add up to 4 + 4 + 8 = 16.
    return (0u + ... + i386StackBytes<A>());
}

struct ServiceExport {
    const char* call;
    const char* name;
    uint32_t i386Bytes;
};

// One row per call in the shared table, so a new call is covered without an edit here. The null
// pointer is cast only to give the template a function type to deduce from; nothing is called
// through it.
const ServiceExport serviceExports[] = {
#define VANTU_SERVICE_EXPORT_ROW(number, Name, Record, passing, Export, Result, Parameters) \
    {#Name, #Export, i386ArgumentBytes(static_cast<Result(*) Parameters>(nullptr))},
    VANTU_KERNEL_CALLS(VANTU_SERVICE_EXPORT_ROW)
#undef VANTU_SERVICE_EXPORT_ROW
};

} // namespace

// Each call's export in the table is ntdll's real stdcall export of that
// name in both builds, removing on i386 what its prototype takes (the
// ntdll export tests check the bytes each export really removes).
TEST(KernelContract, EachCallsExportIsInNtdllsSurfaceAsTheTableDeclaresIt)
{
    const surface::ModuleSurface* ntdll = surface::findModuleSurface("ntdll");
    ASSERT_NE(ntdll, nullptr);
    for (const ServiceExport& e : serviceExports) {
        SCOPED_TRACE(e.call);
        for (bool is64 : {false, true}) {
            const surface::ExportRow* row = surface::findExport(*ntdll, e.name, is64);
            ASSERT_NE(row, nullptr) << e.name << (is64 ? " (x86-64)" : " (i386)");
            EXPECT_EQ(row->kind, surface::Kind::Real);
            EXPECT_EQ(row->conv, surface::Conv::Stdcall);
            // The row carries the i386 count in both builds, so the same number is expected when
            // is64 is true.
            EXPECT_EQ(row->bytes, e.i386Bytes);
        }
    }
}
