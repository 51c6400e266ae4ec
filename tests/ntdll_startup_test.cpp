// ntdll's process start-up, driven from the StartupRecord the kernel hands
// to its image entry point: the lines it logs with their values, which
// module entries it calls with which arguments and in which order, the
// program entry call, and the exit code that reaches callExitProcess.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "surfaces/surfaces.h"
#include "tests/support/guest.h"

using namespace vantu;
using namespace vantu::test;

namespace {

constexpr uint32_t moduleEntryRecorder = 100; // + the recorder slot's index
constexpr uint32_t programEntryRecorder = 200;
constexpr uint32_t noProgramEntryExitCode = statusInvalidImageFormat;
constexpr uint64_t defaultProcessId = 42;
constexpr uint64_t wideProcessId = 0x123456789ull; // above 2^32

// Every module but ntdll has an entry in the default table.
constexpr uint64_t defaultSlotCount = std::size(vantu::surface::moduleSurfaces) - 1;

std::u16string ntdllLine(std::string_view id)
{
    for (const vantu::surface::LineRow& row : vantu::surface::ntdll::lineRows)
        if (row.id && id == row.id)
            return row.text;
    ADD_FAILURE() << "ntdll has no line " << id;
    return {};
}

bool isNtdllLine(const std::u16string& text)
{
    for (const vantu::surface::LineRow& row : vantu::surface::ntdll::lineRows)
        if (row.text && text == row.text)
            return true;
    return false;
}

// One log call as the test expects it. The program entry's address is the
// harness's to choose, so the line that shows it is only checked for a
// non-zero value 2.
struct ExpectedLine {
    const char* id;
    uint64_t value1 = 0;
    std::optional<uint64_t> value2 = 0; // nullopt: the program entry's address
};

struct StartupCase {
    const char* name;
    StartupSpec startup;
    std::vector<ExpectedLine> lines;     // ntdll's lines, in order
    std::vector<uint32_t> moduleEntries; // recorder ids, in call order
    bool programCalled = true;
    std::optional<uint32_t> exitCode = {}; // set when the process ends by itself
};

StartupSpec withSlots(std::vector<StartupSpec::Slot> slots, std::optional<uint64_t> count = std::nullopt)
{
    StartupSpec startup;
    startup.slots = std::move(slots);
    startup.slotCount = count;
    return startup;
}

StartupSpec nullTable(uint64_t count, uint32_t addressHigh = 0)
{
    StartupSpec startup;
    startup.nullTable = true;
    startup.slotCount = count;
    startup.tableAddressHigh = addressHigh;
    return startup;
}

StartupSpec program(StartupSpec::Program kind, uint32_t result = 0, uint64_t processId = defaultProcessId)
{
    StartupSpec startup = withSlots({StartupSpec::Slot::recorder()});
    startup.program = kind;
    startup.programResult = result;
    startup.processId = processId;
    return startup;
}

StartupSpec withProcessId(uint64_t processId)
{
    StartupSpec startup = withSlots({});
    startup.processId = processId;
    return startup;
}

const ExpectedLine crtReady{"crtReady", defaultProcessId};
const ExpectedLine entryFound{"programEntryFound", defaultProcessId, std::nullopt};
ExpectedLine modulesDone(uint64_t count) { return {"modulesDone", count}; }

using Slot = StartupSpec::Slot;

const StartupCase startupCases[] = {
    {"DefaultTable", {}, {crtReady, modulesDone(defaultSlotCount), entryFound}, {}},
    {"CountZeroWithTable", withSlots({Slot::recorder()}, 0), {crtReady, modulesDone(0), entryFound}, {}},
    {"EmptyTable", withSlots({}), {crtReady, modulesDone(0), entryFound}, {}},
    {"NoTable", nullTable(3), {crtReady, {"noModuleEntries", defaultProcessId}, modulesDone(3), entryFound}, {}},
    // Only a table address of 0 in all 64 bits means "no table".
    {"TableAddressWithOnlyUpperHalf", nullTable(0, 1), {crtReady, modulesDone(0), entryFound}, {}},
    {"ZeroSlotsAreSkipped",
     withSlots({Slot::zero(), Slot::zero(), Slot::zero()}),
     {crtReady, modulesDone(3), entryFound},
     {}},
    {"EntriesRunInTableOrder",
     withSlots({Slot::recorder(), Slot::zero(), Slot::recorder(), Slot::recorder()}),
     {crtReady, modulesDone(4), entryFound},
     {moduleEntryRecorder, moduleEntryRecorder + 1, moduleEntryRecorder + 2}},
    {"NonZeroEntryResultDoesNotStop",
     withSlots({Slot::recorder(1), Slot::recorder(0xFFFFFFFF), Slot::recorder()}),
     {crtReady, modulesDone(3), entryFound},
     {moduleEntryRecorder, moduleEntryRecorder + 1, moduleEntryRecorder + 2}},
    // The count field is reported even when it is smaller than the table.
    {"CountBelowTableSize",
     withSlots({Slot::recorder(), Slot::recorder()}, 1),
     {crtReady, modulesDone(1), entryFound},
     {moduleEntryRecorder}},
    {"NullProgramEntry",
     program(StartupSpec::Program::Null),
     {crtReady, modulesDone(1), {"programEntryNull", defaultProcessId}},
     {moduleEntryRecorder},
     false,
     noProgramEntryExitCode},
    {"ProgramResultIsExitCode",
     program(StartupSpec::Program::Returns, 3),
     {crtReady, modulesDone(1), entryFound},
     {moduleEntryRecorder},
     true,
     3},
    {"ProgramResultWithHighBit",
     program(StartupSpec::Program::Returns, 0x80000001u),
     {crtReady, modulesDone(1), entryFound},
     {moduleEntryRecorder},
     true,
     0x80000001u},
    {"WideProcessIdLoggedInFull",
     withProcessId(wideProcessId),
     {{"crtReady", wideProcessId}, modulesDone(0), {"programEntryFound", wideProcessId, std::nullopt}},
     {}},
    {"WideProcessIdWithoutTableOrProgram",
     [] {
         StartupSpec startup = nullTable(0);
         startup.processId = wideProcessId;
         startup.program = StartupSpec::Program::Null;
         return startup;
     }(),
     {{"crtReady", wideProcessId},
      {"noModuleEntries", wideProcessId},
      modulesDone(0),
      {"programEntryNull", wideProcessId}},
     {},
     false,
     noProgramEntryExitCode},
};

void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

class NtdllStartup : public ::testing::TestWithParam<std::tuple<Arch, StartupCase>> { };

// The process ends with the case's exit code through callExitProcess, and the
// kernel sees nothing after it.
void expectExit(const ExitResult& end, const Trace& trace, uint32_t code)
{
    ASSERT_EQ(end.how, ExitResult::How::Exited) << end.message;
    EXPECT_EQ(end.exitCode, code);
    std::vector<KernelCall> calls = trace.kernelCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().number, callExitProcess);
    EXPECT_EQ(calls.back().argument, uint64_t{code}); // zero-extended on both builds
    EXPECT_EQ(trace.kernelCalls(callExitProcess).size(), 1u);
}

TEST_P(NtdllStartup, LogsCallsAndExits)
{
    const auto& [arch, c] = GetParam();
    Guest guest(arch);
    Trace trace = guest.start(c.startup);

    // ntdll's lines, with the values from their records. Other modules'
    // entries (the default table) log in between; their lines are theirs.
    std::vector<KernelCall> lines;
    for (const KernelCall& call : trace.kernelCalls(callDebugLog))
        if (isNtdllLine(call.rawText))
            lines.push_back(call);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i) + ": " + c.lines[i].id);
        auto record = lines[i].as<vantu::DebugLogRecord>();
        EXPECT_EQ(lines[i].rawText, ntdllLine(c.lines[i].id));
        EXPECT_NE(record.text, 0u);
        EXPECT_EQ(record.value1, c.lines[i].value1);
        if (c.lines[i].value2)
            EXPECT_EQ(record.value2, *c.lines[i].value2);
        else
            EXPECT_NE(record.value2, 0u);
    }

    // Module entries with (0, 1, 0) in table order, every one before the
    // program entry; the program entry with four zeros.
    std::vector<uint32_t> entries;
    size_t programCalls = 0;
    for (const Callback& callback : trace.callbacks()) {
        if (callback.recorder == programEntryRecorder) {
            ++programCalls;
            EXPECT_EQ(callback.args, (std::vector<uint64_t>{0, 0, 0, 0}));
            continue;
        }
        EXPECT_EQ(programCalls, 0u) << "module entry " << callback.recorder << " after the program entry";
        entries.push_back(callback.recorder);
        EXPECT_EQ(callback.args, (std::vector<uint64_t>{0, 1, 0}));
    }
    EXPECT_EQ(entries, c.moduleEntries);
    EXPECT_EQ(programCalls, c.programCalled ? 1u : 0u);

    if (c.exitCode) {
        ASSERT_TRUE(guest.ended());
        expectExit(*guest.ended(), trace, *c.exitCode);
    } else {
        ASSERT_FALSE(guest.ended()) << guest.ended()->message;
        // The command-loop program's result is the exit code.
        ExitResult end = guest.finish(0xC0DE);
        expectExit(end, end.trace, 0xC0DE);
    }
}

INSTANTIATE_TEST_SUITE_P(, NtdllStartup,
                         ::testing::Combine(::testing::ValuesIn(allArchs), ::testing::ValuesIn(startupCases)),
                         [](const auto& info) {
                             return archName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// With the real modules, their entries run between "CRT ready" and "Done":
// kernel32's entry logs while it builds its lines.
class NtdllStartupModules : public ::testing::TestWithParam<Arch> { };

TEST_P(NtdllStartupModules, ModuleEntriesRunBetweenReadyAndDone)
{
    Guest guest(GetParam());
    Trace trace = guest.start();
    ASSERT_FALSE(guest.ended()) << guest.ended()->message;
    std::vector<KernelCall> logs = trace.kernelCalls(callDebugLog);
    ASSERT_GE(logs.size(), 4u);
    EXPECT_EQ(logs.front().rawText, ntdllLine("crtReady"));
    EXPECT_FALSE(isNtdllLine(logs[1].rawText)) << "no module entry logged";
    EXPECT_EQ(logs[logs.size() - 2].rawText, ntdllLine("modulesDone"));
    EXPECT_EQ(logs.back().rawText, ntdllLine("programEntryFound"));
}

VANTU_BOTH_ARCHS(NtdllStartupModules);

// The image entry point is offset 3 of the .head section, right behind the
// three bytes of the gate; the section is code of exactly the gate and the
// trampoline.
class NtdllImage : public ::testing::TestWithParam<Arch> { };

TEST_P(NtdllImage, HeadHoldsGateAndEntryTrampoline)
{
    constexpr uint32_t code = 0x20, execute = 0x20000000, read = 0x40000000, write = 0x80000000;
    Guest guest(GetParam());
    const ImageInfo& image = guest.image("ntdll");
    const SectionInfo* head = image.section(".head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->virtualSize, guest.is64() ? 19u : 27u);
    EXPECT_EQ(image.entry, head->address + 3);
    EXPECT_EQ(head->characteristics & (code | execute | read | write), code | execute | read);

    // int 0x80; ret
    std::vector<uint8_t> gate = guest.read(head->address, 3);
    EXPECT_EQ(gate, (std::vector<uint8_t>{0xCD, 0x80, 0xC3}));

    // Zeros pushed, (i386: ebp pushed,) frame register set, then a call.
    std::vector<uint8_t> trampoline = guest.read(head->address + 3, head->virtualSize - 3);
    std::vector<uint8_t> expected;
    for (int i = 0; i < (guest.is64() ? 4 : 8); ++i)
        expected.insert(expected.end(), {0x6A, 0x00}); // push 0
    if (guest.is64()) {
        expected.insert(expected.end(), {0x48, 0x89, 0xE5}); // mov rbp, rsp
    } else {
        expected.push_back(0x55);                      // push ebp
        expected.insert(expected.end(), {0x89, 0xE5}); // mov ebp, esp
    }
    expected.push_back(0xE8); // call rel32
    ASSERT_EQ(trampoline.size(), expected.size() + 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), trampoline.begin()));
}

VANTU_BOTH_ARCHS(NtdllImage);

} // namespace
