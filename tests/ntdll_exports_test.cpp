// ntdll's exports called as a Win32 caller calls them: the records the
// kernel-service wrappers build, the addresses and values they pass on, the
// results they hand back, the catch-all stubs' lines, the allocation hooks,
// free and memset, the command-line variable, and for every export the
// call contract (bytes removed on i386, callee-saved registers, arena).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/surfaces.h"
#include "tests/support/guest.h"
#include "tests/support/surface_lines.h"

using namespace vantu;
using namespace vantu::test;
using vantu::surface::Conv;
using vantu::surface::ExportRow;
using vantu::surface::Kind;

namespace {

constexpr uint64_t arenaSize = 65536;

const ExportRow& ntdllRow(std::string_view symbol)
{
    for (const ExportRow& row : vantu::surface::ntdll::exportRows)
        if (row.symbol && symbol == row.symbol)
            return row;
    throw std::runtime_error("ntdll has no export " + std::string(symbol));
}

std::vector<uint8_t> littleEndian(uint64_t value, unsigned size)
{
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < size; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

class NtdllExports : public ::testing::TestWithParam<Arch> {
protected:
    NtdllExports() : guest(GetParam()) { }

    // Starts the process with the default table and checks it is serving.
    void startProcess()
    {
        guest.start();
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
    }

    std::string nameOf(std::string_view symbol) const
    {
        return vantu::surface::exportName(ntdllRow(symbol), guest.is64());
    }

    CallResult call(std::string_view symbol, std::vector<Arg> args)
    {
        const ExportRow& row = ntdllRow(symbol);
        return guest.call("ntdll", nameOf(symbol), std::move(args),
                          row.conv == Conv::Cdecl ? CallConv::Cdecl : CallConv::Stdcall);
    }

    // The one kernel call an export made; fails unless there was exactly one.
    KernelCall onlyKernelCall(const CallResult& result, uint32_t number)
    {
        std::vector<KernelCall> calls = result.trace.kernelCalls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty())
            return {};
        EXPECT_EQ(calls[0].number, number);
        return calls[0];
    }

    // What eax / rax held: the kernel's result as the export's caller sees it.
    uint64_t asPointerWidth(uint64_t value) const { return guest.is64() ? value : value & 0xFFFFFFFFu; }

    uint64_t createWindowRecord()
    {
        vantu::CreateWindowRecord record{};
        record.width = 64;
        record.height = 48;
        uint64_t address = guest.allocate(sizeof record);
        guest.write(address, bytesOf(record));
        return address;
    }

    uint64_t createWindow()
    {
        CallResult created = call("vantuCreateWindowEx", {Arg::ptr(createWindowRecord())});
        EXPECT_NE(created.wide(), 0u);
        return created.wide();
    }

    uint64_t postMessageRecord(uint32_t message)
    {
        vantu::PostMessageRecord record{};
        record.message = message;
        uint64_t address = guest.allocate(sizeof record);
        guest.write(address, bytesOf(record));
        return address;
    }

    // A GetMessageRecord with no filter, and a message waiting for it.
    uint64_t getMessageRecordWithMessageQueued(uint32_t message)
    {
        vantu::MessageRecord queued{};
        queued.message = message;
        guest.queueMessage(queued);
        return guest.allocate(sizeof(vantu::GetMessageRecord));
    }

    uint64_t debugLogRecord(uint64_t text, uint64_t value1, uint64_t value2)
    {
        vantu::DebugLogRecord record{text, value1, value2};
        uint64_t address = guest.allocate(sizeof record);
        guest.write(address, bytesOf(record));
        return address;
    }

    std::u16string readText(uint64_t address)
    {
        std::u16string text;
        for (;;) {
            std::vector<uint8_t> unit = guest.read(address + text.size() * 2, 2);
            char16_t c = static_cast<char16_t>(unit[0] | unit[1] << 8);
            if (c == 0 || text.size() > 256)
                return text;
            text += c;
        }
    }

    uint64_t allOnes() const { return guest.is64() ? ~0ull : 0xFFFFFFFFull; }

    Guest guest;
};

// vantuDebugLog: one call callDebugLog whose record holds the text address and
// both values at full width.
TEST_P(NtdllExports, DebugLogPassesTextAndBothValues)
{
    struct Case {
        std::u16string text;
        uint64_t value1, value2;
    };
    const Case cases[] = {
        {u"Done %u DLLs", 3, 0},
        {u"no placeholder", 0, 0},
        {u"entry != null OK for PID %u at %8", 0x1122334455667788ull, 0x99AABBCCDDEEFF00ull},
    };
    startProcess();
    for (const Case& c : cases) {
        uint64_t text = guest.allocateString(c.text);
        CallResult result = call("vantuDebugLog", {Arg::ptr(text), Arg::u64(c.value1), Arg::u64(c.value2)});
        KernelCall log = onlyKernelCall(result, callDebugLog);
        EXPECT_EQ(log.record, bytesOf(vantu::DebugLogRecord{text, c.value1, c.value2}));
        EXPECT_EQ(log.rawText, c.text);
        EXPECT_EQ(result.value, asPointerWidth(log.result));
    }
}

// vantuFastSystemCall enters the gate with exactly its two values: with
// callDebugLog and a DebugLogRecord it logs as vantuDebugLog does, and an unknown
// call number reaches the kernel unchanged, its result coming back.
TEST_P(NtdllExports, FastSystemCallEntersGateWithItsTwoValues)
{
    startProcess();
    uint64_t text = guest.allocateString(u"Done %u DLLs");
    uint64_t record = debugLogRecord(text, 3, 0);

    CallResult fast = call("vantuFastSystemCall", {Arg::ptr(callDebugLog), Arg::ptr(record)});
    KernelCall viaGate = onlyKernelCall(fast, callDebugLog);
    EXPECT_EQ(viaGate.argument, record);
    EXPECT_EQ(fast.value, asPointerWidth(viaGate.result));

    KernelCall viaLog = onlyKernelCall(call("vantuDebugLog", {Arg::ptr(text), Arg::u64(3), Arg::u64(0)}), callDebugLog);
    EXPECT_EQ(viaGate.record, viaLog.record);
    EXPECT_EQ(viaGate.rawText, viaLog.rawText);
    EXPECT_EQ(viaGate.text, viaLog.text);

    constexpr uint32_t unknownCall = 5;
    CallResult unknown = call("vantuFastSystemCall", {Arg::ptr(unknownCall), Arg::ptr(allOnes())});
    KernelCall raw = onlyKernelCall(unknown, unknownCall);
    EXPECT_EQ(raw.argument, allOnes());
    EXPECT_EQ(unknown.value, asPointerWidth(raw.result));
}

// vantuShowWindow's record: command, four zero bytes, window id; the
// reverse of the argument order.
TEST_P(NtdllExports, ShowWindowBuildsItsRecord)
{
    struct Case {
        uint64_t windowId;
        int32_t command;
        std::vector<uint8_t> record;
    };
    const Case cases[] = {
        {0x100000002ull, 5, {5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
        {0xFFFFFFFF00000000ull, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    startProcess();
    for (const Case& c : cases) {
        CallResult result = call("vantuShowWindow", {Arg::u64(c.windowId), Arg::i32(c.command)});
        KernelCall show = onlyKernelCall(result, callShowWindow);
        EXPECT_EQ(show.record, c.record);
        EXPECT_EQ(result.value, asPointerWidth(show.result));
    }
    // A window the kernel knows: its result comes back unchanged as well.
    uint64_t window = createWindow();
    CallResult known = call("vantuShowWindow", {Arg::u64(window), Arg::i32(10)});
    KernelCall show = onlyKernelCall(known, callShowWindow);
    EXPECT_EQ(show.record, bytesOf(vantu::ShowWindowRecord{10, 0, window}));
    EXPECT_EQ(known.value, asPointerWidth(show.result));
}

// The framebuffer wrappers' record: window id, then the caller's
// FramebufferInfo address zero-extended.
TEST_P(NtdllExports, FramebufferWrappersBuildTheirRecord)
{
    startProcess();
    uint64_t window = createWindow();
    uint64_t info = guest.allocate(sizeof(vantu::FramebufferInfo));
    const std::pair<const char*, uint32_t> wrappers[] = {
        {"peldoGetOrCreateWindowFramebuffer", callGetOrCreateWindowFramebuffer},
        {"peldoSwapWindowFramebuffer", callSwapWindowFramebuffer},
    };
    for (const auto& [symbol, number] : wrappers) {
        SCOPED_TRACE(symbol);
        CallResult result = call(symbol, {Arg::u64(window), Arg::ptr(info)});
        KernelCall framebuffer = onlyKernelCall(result, number);
        std::vector<uint8_t> expected = littleEndian(window, 8);
        std::vector<uint8_t> address = littleEndian(info, 8);
        expected.insert(expected.end(), address.begin(), address.end());
        EXPECT_EQ(framebuffer.record, expected);
        EXPECT_EQ(result.value, asPointerWidth(framebuffer.result));
    }
    // The kernel filled the caller's block: the address arrived intact.
    auto filled = guest.read(info, sizeof(vantu::FramebufferInfo));
    vantu::FramebufferInfo description;
    std::memcpy(&description, filled.data(), sizeof description);
    EXPECT_NE(description.pixels, 0u);
    EXPECT_EQ(description.width, 64u);
    EXPECT_EQ(description.height, 48u);
}

// The wrappers that take the caller's record pass its address straight on.
TEST_P(NtdllExports, RecordWrappersPassTheAddressThrough)
{
    startProcess();
    struct Case {
        const char* symbol;
        uint32_t number;
        uint64_t record;
    };
    const Case cases[] = {
        {"vantuCreateWindowEx", callCreateWindow, createWindowRecord()},
        {"vantuPostMessage", callPostMessage, postMessageRecord(WM_USER)},
        {"vantuGetMessage", callGetMessage, getMessageRecordWithMessageQueued(WM_USER + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        CallResult result = call(c.symbol, {Arg::ptr(c.record)});
        KernelCall passed = onlyKernelCall(result, c.number);
        EXPECT_EQ(passed.argument, c.record);
        EXPECT_EQ(result.value, asPointerWidth(passed.result));
    }
}

// The window id comes back at full width; on i386 the upper half is 0
// although the kernel leaves junk in edx.
TEST_P(NtdllExports, CreateWindowExReturnsTheWindowIdAsU64)
{
    startProcess();
    for (int i = 0; i < 2; ++i) {
        CallResult result = call("vantuCreateWindowEx", {Arg::ptr(createWindowRecord())});
        KernelCall created = onlyKernelCall(result, callCreateWindow);
        EXPECT_NE(created.result, 0u);
        if (guest.is64()) {
            EXPECT_EQ(result.value, created.result);
        } else {
            EXPECT_EQ(result.value, created.result & 0xFFFFFFFFu);
            EXPECT_EQ(result.valueHigh, 0u);
        }
    }
}

// The two catch-all stubs log their arguments and return 0; on i386
// vantuStdStub's argument is zero-extended.
TEST_P(NtdllExports, CatchAllStubsLogTheirArguments)
{
    startProcess();
    struct Case {
        const char* symbol;
        std::vector<Arg> args;
        const char* line;
        uint64_t value1, value2;
    };
    const Case cases[] = {
        {"vantuFastStub",
         {Arg::u64(0x1122334455667788ull), Arg::u64(0x99AABBCCDDEEFF00ull)},
         "fastStubCalled",
         0x1122334455667788ull,
         0x99AABBCCDDEEFF00ull},
        {"vantuFastStub", {Arg::u64(0), Arg::u64(0)}, "fastStubCalled", 0, 0},
        {"vantuStdStub", {Arg::ptr(allOnes())}, "stdStubCalled", allOnes(), 0},
        {"vantuStdStub", {Arg::ptr(0x80000000u)}, "stdStubCalled", 0x80000000u, 0},
        {"vantuStdStub", {Arg::ptr(0)}, "stdStubCalled", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.value1));
        CallResult result = call(c.symbol, c.args);
        KernelCall log = onlyKernelCall(result, callDebugLog);
        auto record = log.as<vantu::DebugLogRecord>();
        EXPECT_EQ(log.rawText, surfaceLine("ntdll", c.line));
        EXPECT_EQ(record.value1, c.value1);
        EXPECT_EQ(record.value2, c.value2);
        EXPECT_EQ(result.value, 0u);
    }
}

// vantuExitProcess ends the process through callExitProcess with the code
// zero-extended; a fresh process per code.
TEST_P(NtdllExports, ExitProcessEndsWithTheZeroExtendedCode)
{
    for (uint32_t code : {0u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        Guest process(GetParam());
        process.start();
        ASSERT_FALSE(process.ended()) << process.ended()->message;
        process.call("ntdll", "vantuExitProcess", {Arg::u32(code)});
        ASSERT_TRUE(process.ended());
        EXPECT_EQ(process.ended()->how, ExitResult::How::Exited) << process.ended()->message;
        EXPECT_EQ(process.ended()->exitCode, code);
        std::vector<KernelCall> exits = process.ended()->trace.kernelCalls(callExitProcess);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].argument, uint64_t{code});
    }
}

// memset writes nothing (it returns its destination) and free does nothing
// (it returns 0); neither reaches the kernel.
TEST_P(NtdllExports, MemsetAndFreeDoNothing)
{
    startProcess();
    const std::vector<uint8_t> pattern(64, 0xA5);
    uint64_t buffer = guest.allocate(pattern.size());
    guest.write(buffer, pattern);
    struct Case {
        const char* symbol;
        std::vector<Arg> args;
        uint64_t result;
    };
    const Case cases[] = {
        {"ntdllMemset", {Arg::ptr(buffer), Arg::i32(0), Arg::ptr(pattern.size())}, buffer},
        {"ntdllMemset", {Arg::ptr(buffer), Arg::i32(0x41), Arg::ptr(1)}, buffer},
        // Were anything written, this would run far past the buffer.
        {"ntdllMemset", {Arg::ptr(buffer), Arg::i32(0), Arg::ptr(0x7FFFFFFF)}, buffer},
        {"ntdllFree", {Arg::ptr(buffer)}, 0},
        {"ntdllFree", {Arg::ptr(0)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        CallResult result = call(c.symbol, c.args);
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
        EXPECT_EQ(result.value, c.result);
        EXPECT_TRUE(result.trace.kernelCalls().empty());
        EXPECT_EQ(guest.read(buffer, pattern.size()), pattern);
    }
}

// The allocation hooks: whatever order they are called in, Allocate hands
// out nothing, Reserve and Free have no effect, and none reaches the kernel.
TEST_P(NtdllExports, HooksReserveNothingAndHandOutNothing)
{
    enum Hook { Reserve, Allocate, Free };
    const std::vector<Hook> sequences[] = {
        {Allocate, Allocate, Allocate, Reserve, Allocate},
        {Reserve, Allocate, Reserve, Allocate},
        {Free, Allocate, Free, Reserve, Free, Allocate},
    };
    for (const auto& sequence : sequences) {
        Guest process(GetParam());
        process.start();
        ASSERT_FALSE(process.ended()) << process.ended()->message;
        uint64_t buffer = process.allocate(64);
        for (size_t step = 0; step < sequence.size(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            CallResult result;
            switch (sequence[step]) {
            case Reserve: result = process.call("ntdll", "vantuDovraReserve", {Arg::ptr(0x10000)}); break;
            case Allocate:
                result = process.call("ntdll", "vantuDovraAllocate", {Arg::ptr(16 + step)});
                EXPECT_EQ(result.value, 0u);
                break;
            case Free: result = process.call("ntdll", "vantuDovraFree", {Arg::ptr(buffer), Arg::ptr(64)}); break;
            }
            ASSERT_FALSE(process.ended()) << process.ended()->message;
            EXPECT_TRUE(result.trace.kernelCalls().empty());
        }
        EXPECT_EQ(process.read(buffer, 64), std::vector<uint8_t>(64, 0));
    }
}

// The exported variable points at "_wcmdln TODO" from load and at
// "_wcmdln" once initialisation has run.
TEST_P(NtdllExports, CommandLineVariableChangesAtStartup)
{
    uint64_t variable = guest.exportAddress("ntdll", nameOf("commandLine"));
    EXPECT_EQ(readText(guest.readPointer(variable)), u"_wcmdln TODO");
    startProcess();
    EXPECT_EQ(readText(guest.readPointer(variable)), u"_wcmdln");
}

// Every function export, called with valid arguments: on i386 it removes
// exactly the bytes of its surface row (none for the C convention), it
// keeps the callee-saved registers, and it leaves the native arena and its
// counter alone. vantuExitProcess does not return and has its own test.
TEST_P(NtdllExports, EveryExportKeepsTheCallContract)
{
    startProcess();
    uint64_t arena = guest.image("ntdll").section(".arena")->address;
    std::vector<uint8_t> arenaBefore = guest.read(arena, arenaSize + 8);
    uint64_t counterBefore = guest.readU64(arena + arenaSize);
    uint64_t window = createWindow();
    uint64_t info = guest.allocate(sizeof(vantu::FramebufferInfo));
    uint64_t buffer = guest.allocate(64);
    uint64_t text = guest.allocateString(u"contract %u %8");

    using Arguments = std::function<std::vector<Arg>()>;
    const std::map<std::string, Arguments> arguments = {
        {"ntdllFree", [&] { return std::vector<Arg>{Arg::ptr(buffer)}; }},
        {"ntdllMemset",
         [&] {
             return std::vector<Arg>{Arg::ptr(buffer), Arg::i32(0), Arg::ptr(64)};
         }},
        {"peldoGetOrCreateWindowFramebuffer",
         [&] {
             return std::vector<Arg>{Arg::u64(window), Arg::ptr(info)};
         }},
        {"peldoSwapWindowFramebuffer",
         [&] {
             return std::vector<Arg>{Arg::u64(window), Arg::ptr(info)};
         }},
        {"vantuCreateWindowEx", [&] { return std::vector<Arg>{Arg::ptr(createWindowRecord())}; }},
        {"vantuDebugLog",
         [&] {
             return std::vector<Arg>{Arg::ptr(text), Arg::u64(1), Arg::u64(2)};
         }},
        {"vantuDovraAllocate", [&] { return std::vector<Arg>{Arg::ptr(32)}; }},
        {"vantuDovraFree",
         [&] {
             return std::vector<Arg>{Arg::ptr(buffer), Arg::ptr(64)};
         }},
        {"vantuDovraReserve", [&] { return std::vector<Arg>{Arg::ptr(4096)}; }},
        {"vantuFastStub",
         [&] {
             return std::vector<Arg>{Arg::u64(1), Arg::u64(2)};
         }},
        {"vantuFastSystemCall",
         [&] {
             return std::vector<Arg>{Arg::ptr(callDebugLog), Arg::ptr(debugLogRecord(text, 1, 2))};
         }},
        {"vantuGetMessage", [&] { return std::vector<Arg>{Arg::ptr(getMessageRecordWithMessageQueued(WM_USER))}; }},
        {"vantuPostMessage", [&] { return std::vector<Arg>{Arg::ptr(postMessageRecord(WM_USER))}; }},
        {"vantuShowWindow",
         [&] {
             return std::vector<Arg>{Arg::u64(window), Arg::i32(5)};
         }},
        {"vantuStdStub", [&] { return std::vector<Arg>{Arg::ptr(7)}; }},
    };

    for (const ExportRow& row : vantu::surface::ntdll::exportRows) {
        if (!row.symbol || row.kind == Kind::Data || std::string_view(row.symbol) == "vantuExitProcess")
            continue;
        SCOPED_TRACE(row.symbol);
        auto found = arguments.find(row.symbol);
        ASSERT_NE(found, arguments.end()) << "no arguments for this export";
        std::vector<Arg> args = found->second();

        // The arguments fill exactly the row's bytes, so a stdcall export
        // that removes them all matches its row.
        uint32_t stackBytes = 0;
        for (const Arg& arg : args)
            stackBytes += arg.width == Arg::Width::Wide ? 8 : 4;
        if (row.conv == Conv::Stdcall) {
            ASSERT_EQ(stackBytes, row.bytes);
        }

        CallResult result = call(row.symbol, args);
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
        EXPECT_EQ(result.bytesRemoved, guest.is64() ? 0 : int64_t{row.bytes});
        EXPECT_TRUE(result.calleeSavedKept);
        EXPECT_EQ(guest.readU64(arena + arenaSize), counterBefore);
    }
    EXPECT_EQ(guest.read(arena, arenaSize + 8), arenaBefore);
}

VANTU_BOTH_ARCHS(NtdllExports);

} // namespace
