// The runner from the outside: every way a program can fail to start or
// misbehave ends that guest alone, with one line and its own status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <png.h>
#include <set>

#include "host/guest/backtrace.h"
#include "host/guest/recent_calls.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

std::string testProgram(const std::string& name, Arch arch)
{
    return buildDir() + "/test-programs/" + name + (is64(arch) ? ".64.exe" : ".32.exe");
}

class Runner : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(Runner);

struct Misbehaviour {
    const char* program;
    int status;
    const char* message; // a part of the runner's line; {exe} stands for the program's file name
};

std::string exeName(const std::string& program, Arch arch) { return program + (is64(arch) ? ".64.exe" : ".32.exe"); }

// The text with every {exe} replaced by the program's file name.
std::string expand(std::string text, const std::string& exe)
{
    for (size_t at; (at = text.find("{exe}")) != std::string::npos;)
        text.replace(at, 5, exe);
    return text;
}

// The place is named by image and function: these programs carry a linker map.
const Misbehaviour misbehaviours[] = {
    {"bad_read", 110, "access violation (SIGSEGV) reading 0x10 at {exe}!programEntry+0x"},
    {"bad_write", 110, "access violation (SIGSEGV) writing 0x10 at {exe}!programEntry+0x"},
    {"illegal_instruction", 110, "illegal instruction (SIGILL) at {exe}!programEntry+0x"},
    {"int80_outside_gate", 112, "made outside the gate at {exe}!programEntry+0x"},
    {"stack_overflow", 111, "stack overflow at {exe}!recurse+0x"},
    {"wait_forever", 113, "waits for a message that can never come"},
    {"post_flood", 119, "0xC0000017 (out of memory"},
    {"class_flood", 119, "0xC0000017 (out of memory"},
    {"bad_class_pointer", 110, "at user32.dll!RegisterClassW+0x"},
};

// A crash report is one line that says what happened and where, then
// indented lines of detail (backtrace, last kernel calls).
TEST_P(Runner, MisbehavingProgramsEndAloneWithOneLineAndTheirStatus)
{
    for (const Misbehaviour& m : misbehaviours) {
        SCOPED_TRACE(m.program);
        RunResult r = runRunner("run --quiet " + testProgram(m.program, GetParam()));
        EXPECT_EQ(r.status, m.status) << r.output;
        std::vector<std::string> lines = r.reportLines();
        ASSERT_EQ(lines.size(), 1u) << r.output;
        EXPECT_NE(lines[0].find(expand(m.message, exeName(m.program, GetParam()))), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("GUEST-WROTE"), std::string::npos) << "a refused system call ran";
    }
}

struct CrashReport {
    const char* program;
    // The report's first line ends with this place; then the backtrace,
    // innermost first, starts with these frames ({exe}: the program).
    const char* place;
    std::vector<const char*> frames;
    bool namedByExport = false; // the first line says "(nearest export; no symbols)"
    bool moduleMaps = true;     // false: the modules are run without their maps
};

// The build's modules alone, without the maps beside them.
std::string modulesWithoutMaps(Arch arch)
{
    namespace fs = std::filesystem;
    fs::path dir = testing::TempDir() + "/modules-without-maps-" + archName(arch);
    fs::create_directories(dir);
    for (const fs::directory_entry& e : fs::directory_iterator(buildDir() + "/modules"))
        if (e.path().extension() == ".dll")
            fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    return dir.string();
}

const CrashReport crashReports[] = {
    // A bad RECT pointer faults inside FillRect's internal function, called
    // from the program's window procedure, called from DispatchMessageW.
    {"bad_rect",
     "reading 0x1234567c at user32.dll!fillRectangle+0x",
     {"user32.dll!fillRectangle+0x", "user32.dll!FillRect+0x", "{exe}!windowProcedure+0x",
      "user32.dll!DispatchMessageW+0x", "{exe}!programEntry+0x"}},
    // The program's own functions, named from clang's linker map and from
    // the COFF symbol table mingw-w64's gcc leaves in the image.
    {"fault_in_function",
     "writing 0x10 at {exe}!writeThroughBadPointer+0x0",
     {"{exe}!writeThroughBadPointer+0x0", "{exe}!callsTheFaultingFunction+0x", "{exe}!programEntry+0x"}},
    {"fault_in_function_mingw",
     "writing 0x10 at {exe}!writeThroughBadPointer+0x0",
     {"{exe}!writeThroughBadPointer+0x0", "{exe}!callsTheFaultingFunction+0x", "{exe}!programEntry+0x"}},
    // Without symbols the nearest export names the place, and the report
    // says that this is all it knows.
    {"fault_in_function_no_symbols",
     "writing 0x10 at {exe}!exportedBeforeTheFault+0x",
     {"{exe}!exportedBeforeTheFault+0x"},
     true},
    // So is a module without its map: FillRect's internal function lies
    // after EndPaint, and the walk still reaches the program.
    {"bad_rect",
     "reading 0x1234567c at user32.dll!EndPaint+0x",
     {"user32.dll!EndPaint+0x", "user32.dll!FillRect+0x", "{exe}!windowProcedure+0x", "user32.dll!DispatchMessageW+0x",
      "{exe}!programEntry+0x"},
     true,
     false},
};

TEST_P(Runner, CrashReportNamesTheFunctionAndTheFramesThatLedThere)
{
    for (const CrashReport& c : crashReports) {
        SCOPED_TRACE(c.program);
        std::string exe = exeName(c.program, GetParam());
        std::string modules = c.moduleMaps ? "" : " --modules " + modulesWithoutMaps(GetParam());
        RunResult r = runRunner("run --quiet" + modules + " " + testProgram(c.program, GetParam()));
        EXPECT_EQ(r.status, 110) << r.output;
        std::vector<std::string> lines = r.lines();
        ASSERT_GE(lines.size(), 2u + c.frames.size()) << r.output;
        EXPECT_EQ(lines[0].rfind("vantu: access violation (SIGSEGV) ", 0), 0u) << r.output;
        EXPECT_NE(lines[0].find(expand(c.place, exe)), std::string::npos) << r.output;
        EXPECT_EQ(lines[0].find("(nearest export; no symbols)") != std::string::npos, c.namedByExport) << r.output;
        EXPECT_EQ(lines[1], "  backtrace, innermost first:") << r.output;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(lines[2 + i].rfind("    " + expand(c.frames[i], exe), 0), 0u) << "frame " << i << "\n"
                                                                                    << r.output;
        // The walk ends inside the images: every frame names one.
        auto calls = std::find(lines.begin(), lines.end(), "  last kernel calls, oldest first:");
        ASSERT_NE(calls, lines.end()) << r.output;
        for (auto frame = lines.begin() + 2; frame != calls; ++frame)
            EXPECT_NE(frame->find(".exe"), frame->find(".dll")) << *frame;
    }
}

// A program that forges a frame chain far longer than any report (and
// points its stack at it) still gets its report, with the walk cut short.
TEST_P(Runner, CrashReportCutsAForgedFrameChainShort)
{
    RunResult r = runRunner("run --quiet " + testProgram("broken_frames", GetParam()));
    EXPECT_EQ(r.status, 110) << r.output;
    std::vector<std::string> lines = r.lines();
    auto begin = std::find(lines.begin(), lines.end(), "  backtrace, innermost first:");
    auto end = std::find(lines.begin(), lines.end(), "  last kernel calls, oldest first:");
    ASSERT_NE(begin, lines.end()) << r.output;
    ASSERT_NE(end, lines.end()) << r.output;
    // The faulting instruction, then at most the longest list of callers.
    EXPECT_EQ(end - begin - 1, static_cast<std::ptrdiff_t>(1 + vantu::guest::maxBacktraceFrames)) << r.output;
}

// The backtrace lines of a crash report (without their indent), and how
// many reports the output holds.
std::vector<std::string> backtraceOf(const RunResult& r, size_t& reports)
{
    std::vector<std::string> lines = r.lines();
    reports = static_cast<size_t>(std::count(lines.begin(), lines.end(), "  backtrace, innermost first:"));
    auto begin = std::find(lines.begin(), lines.end(), "  backtrace, innermost first:");
    auto end = std::find(begin, lines.end(), "  last kernel calls, oldest first:");
    std::vector<std::string> frames;
    for (auto line = begin == lines.end() ? begin : begin + 1; line < end; ++line)
        frames.push_back(line->substr(4));
    return frames;
}

struct WalkToTheEntry {
    const char* program;
    std::vector<const char*> frames; // the innermost ones ({exe}: the program)
};

const WalkToTheEntry walksToTheEntry[] = {
    {"bad_rect",
     {"user32.dll!fillRectangle+0x", "user32.dll!FillRect+0x", "{exe}!windowProcedure+0x",
      "user32.dll!DispatchMessageW+0x", "{exe}!programEntry+0x"}},
    // mingw-w64's own start-up, whose i386 prologue realigns the stack and
    // leaves a copy of its return address below the real one.
    {"stock_crash", {"{exe}!windowProc+0x", "user32.dll!DispatchMessageW+0x", "{exe}!wWinMain+0x"}},
};

// The walk reaches ntdll's entry, each frame once, and tracing changes
// nothing of it: --calls and --summary bind the program's imports to call
// thunks (a swapped return address on the stack, an import slot that
// leads to a thunk), which the walk sees through. The report is printed
// once.
TEST_P(Runner, CrashReportWalksToTheEntryWithOrWithoutTracing)
{
    for (const WalkToTheEntry& c : walksToTheEntry) {
        SCOPED_TRACE(c.program);
        std::string exe = exeName(c.program, GetParam());
        size_t reports = 0;
        RunResult plain = runRunner("run --quiet " + testProgram(c.program, GetParam()));
        EXPECT_EQ(plain.status, 110) << plain.output;
        std::vector<std::string> frames = backtraceOf(plain, reports);
        EXPECT_EQ(reports, 1u) << plain.output;
        ASSERT_GT(frames.size(), c.frames.size()) << plain.output;
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(frames[i].rfind(expand(c.frames[i], exe), 0), 0u) << "frame " << i << "\n" << plain.output;
        EXPECT_EQ(frames.back().rfind("ntdll.dll!vantuEntry+0x", 0), 0u) << plain.output;
        EXPECT_EQ(std::adjacent_find(frames.begin(), frames.end()), frames.end()) << plain.output;
        for (const char* tracing : {"--calls", "--summary"}) {
            SCOPED_TRACE(tracing);
            RunResult traced = runRunner("run --quiet " + std::string(tracing) + " " +
                                         testProgram(c.program, GetParam()));
            EXPECT_EQ(traced.status, 110) << traced.output;
            EXPECT_EQ(backtraceOf(traced, reports), frames) << traced.output;
            EXPECT_EQ(reports, 1u) << traced.output;
        }
    }
}

// The report ends with the kernel calls just before the fault: FillRect
// logged its first line, then faulted before its second.
TEST_P(Runner, CrashReportEndsWithTheLastKernelCalls)
{
    RunResult r = runRunner("run --quiet " + testProgram("bad_rect", GetParam()));
    EXPECT_EQ(r.status, 110) << r.output;
    std::vector<std::string> lines = r.lines();
    auto calls = std::find(lines.begin(), lines.end(), "  last kernel calls, oldest first:");
    ASSERT_NE(calls, lines.end()) << r.output;
    std::vector<std::string> recent(calls + 1, lines.end());
    ASSERT_EQ(recent.size(), vantu::guest::recentCallCount) << r.output;
    EXPECT_EQ(recent.back(), "    DebugLog \"FillRect called\" -> 0x0") << r.output;
    EXPECT_EQ(recent[recent.size() - 2], "    DebugLog \"BeginPaint done\" -> 0x0") << r.output;
    EXPECT_EQ(recent[recent.size() - 3], "    GetOrCreateWindowFramebuffer -> 0x1") << r.output;
    EXPECT_EQ(r.output.find("FillRect done"), std::string::npos) << r.output;
}

TEST_P(Runner, RawSystemCallIsRefusedOrFaultsButNeverRuns)
{
    // syscall on x86-64, sysenter on i386 (which some processors reject
    // as an illegal instruction in 32-bit code): either way no host system
    // call is made for the guest and the guest ends.
    RunResult r = runRunner("run --quiet " + testProgram("raw_system_call", GetParam()));
    EXPECT_TRUE(r.status == 112 || r.status == 110) << r.output;
    EXPECT_NE(r.output.find("raw_system_call."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("GUEST-WROTE"), std::string::npos) << "the system call ran";
}

// A program may exit with any of the runner's statuses: the trace's end
// record has exitCode only for the program's own, and standard error has
// the runner's line only for the runner's own.
TEST_P(Runner, AProgramsExitCodeIsToldFromTheRunnersStatus)
{
    std::string tag = archName(GetParam());
    std::string script = scratchFile("quit-110-" + tag + ".txt");
    std::ofstream(script) << "after-frame 1 post WM_QUIT 110\n"; // the sample exits with WM_QUIT's wParam
    struct Case {
        std::string arguments;
        bool programsOwn;
    } const cases[] = {
        {"--events " + script + " " + examplePath("window-clang", GetParam()), true},
        {testProgram("bad_read", GetParam()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string trace = scratchFile("told-apart-" + tag + ".jsonl");
        RunResult r = runRunner("run --quiet --trace " + trace + " " + c.arguments);
        EXPECT_EQ(r.status, 110) << r.output;
        EXPECT_EQ(r.output.rfind("vantu: ", 0) == 0, !c.programsOwn) << r.output;
        std::ifstream in(trace);
        std::string last;
        for (std::string line; std::getline(in, line);)
            last = line;
        nlohmann::json end = nlohmann::json::parse(last, nullptr, false);
        EXPECT_EQ(end.value("event", ""), "end") << last;
        EXPECT_EQ(end.contains("exitCode"), c.programsOwn) << last;
    }
}

// A runner that cannot get what a guest needs from the machine (here its
// shared memory, under an address-space limit) says so as its own failure.
TEST_P(Runner, RunnerWithoutTheMemoryForAGuestReportsItsOwnFailure)
{
    RunResult r = runCommand("(ulimit -v 200000; '" + runnerPath() + "' run " +
                             examplePath("window-clang", GetParam()) + ")");
    EXPECT_EQ(r.status, 104) << r.output;
    ASSERT_EQ(r.lines().size(), 1u) << r.output;
    EXPECT_EQ(r.lines()[0].rfind("vantu: internal error: cannot map the guest's shared memory", 0), 0u) << r.output;
}

TEST_P(Runner, EndlessLoopEndsAtTheTimeLimit)
{
    RunResult r = runRunner("run --quiet --timeout 0.5 " + testProgram("endless_loop", GetParam()));
    EXPECT_EQ(r.status, 124) << r.output;
    EXPECT_NE(r.output.find("time limit of 0.5 s"), std::string::npos) << r.output;
}

TEST_P(Runner, ProgramWithAMissingImportDoesNotStartAndNamesIt)
{
    auto image = patched(readBinaryFile(examplePath("window-clang", GetParam())), "PostQuitMessage", "PostQuitMessagX");
    std::string path = scratchFile("missing-import-" + archName(GetParam()) + ".exe");
    writeBinaryFile(path, image);
    RunResult r = runRunner("run " + path);
    EXPECT_EQ(r.status, 127) << r.output;
    EXPECT_NE(r.output.find("user32.dll!PostQuitMessagX"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("CRT ready"), std::string::npos) << "the program must not start";
}

TEST_P(Runner, ProgramImportingAnUnknownModuleDoesNotStart)
{
    auto bytes = readBinaryFile(examplePath("window-clang", GetParam()));
    auto image = patched(bytes, "user32.dll", "userxx.dll");
    std::string path = scratchFile("missing-module-" + archName(GetParam()) + ".exe");
    writeBinaryFile(path, image);
    RunResult r = runRunner("run " + path);
    EXPECT_EQ(r.status, 126) << r.output;
    EXPECT_NE(r.output.find("userxx.dll"), std::string::npos) << r.output;
}

TEST_P(Runner, ImageForAnotherProcessorIsRefused)
{
    auto image = readBinaryFile(examplePath("window-clang", GetParam()));
    uint32_t peOffset = image[0x3c] | image[0x3d] << 8;
    image[peOffset + 4] = 0x64; // IMAGE_FILE_MACHINE_ARM64 (0xAA64)
    image[peOffset + 5] = 0xAA;
    std::string path = scratchFile("arm64-" + archName(GetParam()) + ".exe");
    writeBinaryFile(path, image);
    RunResult r = runRunner("run " + path);
    EXPECT_EQ(r.status, 123) << r.output;
    EXPECT_NE(r.output.find("0xaa64"), std::string::npos) << r.output;
}

TEST_P(Runner, TruncatedImageIsRefusedCleanly)
{
    auto image = readBinaryFile(examplePath("window-clang", GetParam()));
    image.resize(image.size() / 2);
    std::string path = scratchFile("truncated-" + archName(GetParam()) + ".exe");
    writeBinaryFile(path, image);
    RunResult r = runRunner("run " + path);
    EXPECT_EQ(r.status, 125) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST(RunnerInput, NotAPeFileAndUnreadableFileHaveTheirOwnStatus)
{
    std::string text = scratchFile("not-pe.exe");
    writeBinaryFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    RunResult notPe = runRunner("run " + text);
    EXPECT_EQ(notPe.status, 122) << notPe.output;
    // Sizes are counted in bytes, not given in hex.
    EXPECT_NE(notPe.output.find("the file (6 bytes) is too small for a DOS header (64 bytes)"), std::string::npos)
        << notPe.output;
    RunResult missing = runRunner("run " + scratchFile("does-not-exist.exe"));
    EXPECT_EQ(missing.status, 121) << missing.output;
    RunResult directory = runRunner("run " + testing::TempDir());
    EXPECT_EQ(directory.status, 121) << directory.output;
    RunResult usage = runRunner("run");
    EXPECT_EQ(usage.status, 120) << usage.output;
}

// The runner reads only a program's first 64 KiB to choose its guest, by
// pread: a sparse 3 GiB file under a 400 MB address-space limit is answered
// at once, as any small one is (mapping it whole would fail with 121).
TEST_P(Runner, HugeFileIsJudgedByItsHeadersAlone)
{
    const std::string limited = "ulimit -v 409600 &&";
    auto sparse = [](const std::string& name, const std::vector<uint8_t>& head) {
        std::string path = scratchFile(name);
        writeBinaryFile(path, head);
        std::filesystem::resize_file(path, 3ull << 30);
        return path;
    };
    std::string tag = archName(GetParam());
    RunResult notPe = runRunner("run " + sparse("huge-not-pe-" + tag + ".exe", {'M', 'Y'}), limited);
    EXPECT_EQ(notPe.status, 122) << notPe.output;
    EXPECT_NE(notPe.output.find("no DOS signature"), std::string::npos) << notPe.output;
    RunResult dll = runRunner("run " + sparse("huge-" + tag + ".dll", readBinaryFile(modulePath("user32", GetParam()))),
                              limited);
    EXPECT_EQ(dll.status, 106) << dll.output;
    EXPECT_NE(dll.output.find("is a DLL, not a program"), std::string::npos) << dll.output;
    std::filesystem::remove(scratchFile("huge-not-pe-" + tag + ".exe"));
    std::filesystem::remove(scratchFile("huge-" + tag + ".dll"));
}

// The help lists the runner's own statuses, each once and in order, exactly
// those of the README's table.
// A command line the runner cannot take is refused in one line of its
// own, with the usage of the command it was for.
TEST(RunnerInput, BadCommandLinesAreRefusedWithTheUsage)
{
    struct Case {
        std::string arguments;
        const char* line; // the start of the one line, after "vantu: "
        const char* usage;
    } const cases[] = {
        {"run --timeout -1 x.exe", "--timeout: -1 is negative", "vantu run [OPTIONS] PROGRAM.exe"},
        {"run --no-such-flag x.exe", "The following argument was not expected: --no-such-flag",
         "vantu run [OPTIONS] PROGRAM.exe"},
        {"run --max-frames many x.exe", "Could not convert: --max-frames = many", "vantu run [OPTIONS] PROGRAM.exe"},
        {"imports", "program is required", "vantu imports [--strict] PROGRAM.exe"},
        {"", "A subcommand is required", "vantu run [OPTIONS] PROGRAM.exe, or vantu imports"},
        {"rn x.exe", "there is no command rn", "vantu run [OPTIONS] PROGRAM.exe, or vantu imports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult r = runRunner(c.arguments);
        EXPECT_EQ(r.status, 120) << r.output;
        ASSERT_EQ(r.lines().size(), 1u) << r.output;
        EXPECT_EQ(r.lines()[0].rfind(std::string("vantu: ") + c.line, 0), 0u) << r.output;
        EXPECT_NE(r.lines()[0].find(std::string("(usage: ") + c.usage), std::string::npos) << r.output;
    }
}

// A --modules folder without the system's images is named as given, not
// as where the runner looks by itself.
TEST_P(Runner, ModulesFolderGivenWithoutTheImagesIsNamedAsGiven)
{
    std::string empty = testing::TempDir() + "/no-modules-" + archName(GetParam());
    std::filesystem::create_directories(empty);
    RunResult r = runRunner("run --modules " + empty + " " + examplePath("window-clang", GetParam()));
    EXPECT_EQ(r.status, 107) << r.output;
    EXPECT_NE(r.output.find("there is no module image " + empty + "/ntdll."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(given with --modules)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("beside its real path"), std::string::npos) << r.output;
}

TEST(RunnerInput, HelpListsEveryDocumentedStatus)
{
    std::ifstream readme(sourceDir() + "/README.md");
    std::vector<std::string> documented;
    for (std::string line; std::getline(readme, line);)
        if (line.size() > 6 && line.compare(0, 2, "| ") == 0 && std::isdigit(static_cast<unsigned char>(line[2])) &&
            line.compare(5, 3, " | ") == 0)
            documented.push_back(line.substr(2, 3));
    ASSERT_FALSE(documented.empty());

    RunResult help = runRunner("--help");
    EXPECT_EQ(help.status, 0) << help.output;
    size_t list = help.output.find("Exit status:");
    ASSERT_NE(list, std::string::npos) << help.output;
    // Items are separated by commas and line ends; each status's starts
    // with its number.
    std::vector<std::string> listed;
    std::string items = help.output.substr(help.output.find(" or ", list) + 4);
    for (size_t at = 0; at < items.size();) {
        size_t end = items.find_first_of(",\n", at);
        std::string item = items.substr(at, end == std::string::npos ? std::string::npos : end - at);
        item.erase(0, item.find_first_not_of(' '));
        if (!item.empty() && std::isdigit(static_cast<unsigned char>(item[0])))
            listed.push_back(item.substr(0, item.find_first_not_of("0123456789")));
        at = end == std::string::npos ? items.size() : end + 1;
    }
    EXPECT_EQ(listed, documented) << help.output;
}

TEST_P(Runner, TraceHasEveryKernelCallAsAJsonLine)
{
    std::string trace = scratchFile("trace-" + archName(GetParam()) + ".jsonl");
    RunResult r = runRunner("run --quiet --frames " + testing::TempDir() + " --trace " + trace + " " +
                            examplePath("window-clang", GetParam()));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(trace);
    std::vector<nlohmann::json> calls; // the kernel calls among the trace's records
    for (std::string line; std::getline(in, line);)
        if (nlohmann::json j = nlohmann::json::parse(line); j["event"] == "kernel")
            calls.push_back(std::move(j));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front()["name"], "debugLog");
    EXPECT_EQ(calls.front()["line"], "CRT ready for PID 1");
    EXPECT_EQ(calls.back()["name"], "exitProcess");
    EXPECT_EQ(calls.back()["record"]["exitCode"], 0);
    auto created = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c["name"] == "createWindow"; });
    ASSERT_NE(created, calls.end());
    EXPECT_EQ((*created)["record"]["width"], static_cast<int32_t>(0x80000000)); // CW_USEDEFAULT passes through
}

} // namespace

namespace {

// The presented frame, read back from its PNG file: the pattern and the
// border exactly as drawn, in 0x00RRGGBB.
TEST_P(Runner, PresentedFrameIsWrittenAsPng)
{
    std::string dir = testing::TempDir() + "/frames-" + archName(GetParam());
    RunResult r = runRunner("run --quiet --frames " + dir + " " + examplePath("window-clang", GetParam()));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string path = dir + "/window-clang." + (is64(GetParam()) ? "64" : "32") + "-" + archName(GetParam()) +
                       "-window1-frame1.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    auto word = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(y * image.width + x) * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    EXPECT_EQ(word(3, 2), (2u * 65025 + 3 * 256 + (3 ^ 2)) & 0xFFFFFF);
    EXPECT_EQ(word(100, 200), (200u * 65025 + 100 * 256 + (100 ^ 200)) & 0xFFFFFF);
    for (auto [x, y] : {std::pair{0u, 10u}, {10u, 0u}, {639u, 10u}, {10u, 479u}})
        EXPECT_EQ(word(x, y), 0xAA0000u) << x << "," << y;
}

} // namespace

namespace {

// mingw-w64's own C runtime imports functions no system module exports and
// treats some function exports as variables. Held to the system's modules
// (--strict) and started anyway, it runs its start-up until the first such
// use and stops with one line naming it.
TEST_P(Runner, MingwRuntimeStartedWithTrappedImportsStopsNamingWhatItNeeded)
{
    std::string crt = examplePath("window-mingw-crt", GetParam());
    RunResult refused = runRunner("run --strict --quiet " + crt);
    EXPECT_EQ(refused.status, 127) << refused.output;
    EXPECT_NE(refused.output.find("msvcrt.dll!free"), std::string::npos) << refused.output;

    RunResult trapped = runRunner("run --strict --trap-missing-imports " + crt);
    EXPECT_NE(trapped.output.find("entry != null OK"), std::string::npos) << "the runtime's start-up runs";
    bool calledMissing = trapped.status == 127 &&
                         trapped.output.find("the program called msvcrt.dll!") != std::string::npos;
    bool wroteExport = trapped.status == 110 &&
                       trapped.output.find("wrote into the function export msvcrt.dll!") != std::string::npos;
    EXPECT_TRUE(calledMissing || wroteExport) << trapped.output;
}

} // namespace

#include "surfaces/surfaces.h"
#include "host/pe/parser.h"

namespace {

// A program built against the import libraries, importing every export of
// every module, loads and runs: the loader bound every slot.
TEST_P(Runner, ProgramImportingEveryExportOfEveryModuleRuns)
{
    std::string path = testProgram("everything", GetParam());
    auto parsed = vantu::pe::parse(readBinaryFile(path));
    ASSERT_TRUE(parsed.image) << parsed.error;
    bool wide = is64(GetParam());
    std::set<std::string> seen; // a name two modules export is imported from the first library
    for (const auto& module : vantu::surface::moduleSurfaces) {
        for (size_t i = 0; i < module.exportCount; ++i) {
            std::string name = vantu::surface::exportName(module.exports[i], wide);
            if (!seen.insert(name).second)
                continue;
            bool imported = false;
            for (const auto& m : parsed.image->imports)
                for (const auto& f : m.functions)
                    imported |= f.name == name && m.name == std::string(module.name) + ".dll";
            EXPECT_TRUE(imported) << module.name << "!" << name;
        }
    }
    RunResult r = runRunner("run --quiet " + path);
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace

namespace {

// Without the kernel closing its window, the sample's loop waits for a
// message nothing can send: the kernel ends it instead of hanging.
TEST_P(Runner, SampleWhoseWindowIsNeverClosedEndsAsADeadlock)
{
    RunResult r = runRunner("run --quiet --close-after 0 --frames " + testing::TempDir() + " " +
                            examplePath("window-clang", GetParam()));
    EXPECT_EQ(r.status, 113) << r.output;
    EXPECT_NE(r.output.find("waits for a message that can never come"), std::string::npos) << r.output;
}

} // namespace

namespace {

// Programs whose preferred base is taken (linked at ntdll's base) are
// loaded elsewhere, their base relocations applied, and run the same.
TEST_P(Runner, ProgramWhosePreferredBaseIsTakenIsRelocatedAndRuns)
{
    auto ntdll = vantu::pe::parse(readBinaryFile(modulePath("ntdll", GetParam())));
    ASSERT_TRUE(ntdll.image);
    for (const char* name : {"relocated", "window-at-ntdll-base"}) {
        auto program = vantu::pe::parse(readBinaryFile(testProgram(name, GetParam())));
        ASSERT_TRUE(program.image) << name;
        EXPECT_EQ(program.image->imageBase, ntdll.image->imageBase) << name;
    }
    auto pointers = vantu::pe::parse(readBinaryFile(testProgram("relocated", GetParam())));
    ASSERT_FALSE(pointers.image->relocations.empty()) << "it must carry base relocations";
    RunResult fixed = runRunner("run --quiet " + testProgram("relocated", GetParam()));
    EXPECT_EQ(fixed.status, 0) << "its absolute pointers were not relocated\n" << fixed.output;

    RunResult r = runRunner("run --frames " + testing::TempDir() + " " +
                            testProgram("window-at-ntdll-base", GetParam()));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line :
         {"CreateWindowExW found class {VantuSampleWindow}", "FillRect done", "PostQuitMessage done"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

} // namespace

namespace {

// The thread block that compilers' start-up code reads through fs / gs:
// its self pointer, the stack base and limit around the running stack, and
// no exception handler.
TEST_P(Runner, ProgramFindsItsThreadBlock)
{
    RunResult r = runRunner("run --quiet " + testProgram("thread_block", GetParam()));
    EXPECT_EQ(r.status, 0) << "1: no self pointer, 2: self leads elsewhere, 3: stack outside base/limit, "
                              "4: an exception handler is set\n"
                           << r.output;
}

} // namespace

namespace {

// An input script makes the sample paint a second time before it closes:
// two presented frames, then the usual road to exit code 0.
TEST_P(Runner, EventScriptDrivesTheProgram)
{
    std::string script = scratchFile("events-" + archName(GetParam()) + ".txt");
    std::string text = "after-frame 1 post WM_PAINT\nafter-frame 2 close\n";
    writeBinaryFile(script, std::vector<uint8_t>(text.begin(), text.end()));
    std::string frames = testing::TempDir() + "/scripted-" + archName(GetParam());
    RunResult r = runRunner("run --events " + script + " --frames " + frames + " " +
                            examplePath("window-clang", GetParam()));
    EXPECT_EQ(r.status, 0) << r.output;
    size_t paints = 0;
    for (size_t at = 0; (at = r.output.find("EndPaint done", at)) != std::string::npos; ++at)
        ++paints;
    EXPECT_EQ(paints, 2u) << r.output;
    EXPECT_NE(r.output.find("-window1-frame2.png"), std::string::npos) << r.output;

    std::string bad = scratchFile("bad-events-" + archName(GetParam()) +
                                  ".txt"); // one per architecture: they run in parallel
    writeBinaryFile(bad, {'p', 'o', 's', 't', '\n'});
    RunResult refused = runRunner("run --events " + bad + " " + examplePath("window-clang", GetParam()));
    EXPECT_EQ(refused.status, 120) << refused.output;
    EXPECT_NE(refused.output.find("line 1: a rule starts with after-frame"), std::string::npos) << refused.output;
}

} // namespace
