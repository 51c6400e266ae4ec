// vantu: runs a Win32 program on the system's modules. It picks the
// architecture from the PE header, starts a guest process of that
// architecture, prints the program's debug log one line per call, writes
// every presented frame as a PNG file, and exits with the program's exit
// code (or a status of its own, see exit_status.h).
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "host/common/guest_process.h"
#include "host/pe/parser.h"
#include "host/runner/event_script.h"
#include "host/runner/exit_status.h"
#include "host/runner/import_report.h"
#include "host/runner/png_writer.h"
#include "host/runner/trace_json.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/statuses.h"

using namespace vantu;
using namespace vantu::runner;

namespace {

struct RunOptions {
    std::string program;
    std::string modulesDir;
    std::string framesDir = ".";
    std::string tracePath;
    uint32_t closeAfter = 1;
    bool closeAfterGiven = false;
    std::string eventsPath;
    double timeoutSeconds = 0;
    bool quiet = false;
    bool trapMissingImports = false;
    uint64_t memoryMiB = GuestSandbox{}.memoryBytes >> 20;
    bool noNamespaces = false;
    std::string testWithout; // test-only: a sandbox layer to leave out
    bool strict = false;
};

int fail(int status, const std::string& message)
{
    std::cerr << "vantu: " << message << "\n";
    return status;
}

int statusForLoadError(protocol::ErrorKind kind)
{
    switch (kind) {
    case protocol::ErrorKind::Unreadable: return unreadableFile;
    case protocol::ErrorKind::NotPe: return notPe;
    case protocol::ErrorKind::UnsupportedMachine: return unsupportedMachine;
    case protocol::ErrorKind::MissingModule: return missingModule;
    case protocol::ErrorKind::MissingImport: return missingImport;
    case protocol::ErrorKind::SandboxUnavailable: return sandboxUnavailable;
    default: return malformedImage;
    }
}

int statusForFault(protocol::FaultKind kind)
{
    switch (kind) {
    case protocol::FaultKind::StackOverflow: return stackOverflow;
    case protocol::FaultKind::StraySystemCall: return straySystemCall;
    case protocol::FaultKind::Deadlock: return deadlock;
    case protocol::FaultKind::MissingImportCalled: return missingImport;
    case protocol::FaultKind::MemoryLimit: return memoryLimit;
    case protocol::FaultKind::FileSizeLimit: return fileSizeLimit;
    default: return guestCrash;
    }
}

std::string hexCode(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string knownExitCode(uint32_t code)
{
    switch (code) {
    case statusNoMemory: return " (out of memory: the module heap is exhausted)";
    case statusInvalidImageFormat: return " (the process has no program entry)";
    default: return "";
    }
}

std::string stem(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Reads the headers to choose the guest's architecture. The PE header may
// sit anywhere in the file, so the whole file is read (the guest reads it
// again to load it).
int chooseArch(const std::string& path, Arch& arch)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail(unreadableFile, "cannot read " + path + ": " + (ec ? ec.message() : "not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(unreadableFile, "cannot read " + path);
    std::vector<uint8_t> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(unreadableFile, "cannot read " + path);
    pe::ErrorKind kind = pe::ErrorKind::None;
    std::string error;
    auto machine = pe::peekMachine(head, kind, error);
    if (!machine)
        return fail(kind == pe::ErrorKind::UnsupportedMachine ? unsupportedMachine
                    : kind == pe::ErrorKind::NotPe             ? notPe
                                                               : malformedImage,
                    path + ": " + error);
    arch = *machine == pe::machineAmd64 ? Arch::x86_64 : Arch::i386;
    return 0;
}

// The kernel's input script: the --events file's rules, and closing each
// window after --close-after frames (by default after its first frame,
// unless an events file decides).
int frameRules(const RunOptions& options, std::vector<protocol::FrameRule>& rules)
{
    if (!options.eventsPath.empty()) {
        std::ifstream in(options.eventsPath);
        if (!in)
            return fail(usageError, "cannot read the events file " + options.eventsPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        if (!parseEventScript(text, rules, error))
            return fail(usageError, options.eventsPath + ": " + error);
    }
    uint32_t closeAfter = options.closeAfterGiven || options.eventsPath.empty() ? options.closeAfter : 0;
    if (closeAfter != 0)
        rules.push_back({closeAfter, 0, WM_CLOSE, 0, 0});
    return 0;
}

int run(const RunOptions& options)
{
    std::vector<protocol::FrameRule> rules;
    if (int status = frameRules(options, rules))
        return status;
    Arch arch;
    if (int status = chooseArch(options.program, arch))
        return status;
    const std::string archName = vantu::archName(arch);
    std::string binDir = executableDir();
    std::string modulesDir = options.modulesDir.empty() ? binDir + "/../modules" : options.modulesDir;

    std::unique_ptr<std::ofstream> trace;
    if (!options.tracePath.empty()) {
        trace = std::make_unique<std::ofstream>(options.tracePath);
        if (!*trace)
            return fail(usageError, "cannot write the trace file " + options.tracePath);
    }
    mkdir(options.framesDir.c_str(), 0777);

    GuestSandbox sandbox;
    sandbox.memoryBytes = options.memoryMiB << 20;
    sandbox.namespaces = !options.noNamespaces && options.testWithout != "namespaces";
    sandbox.allowlist = options.testWithout != "allowlist";
    if (options.noNamespaces)
        std::cerr << "vantu: warning: running without namespaces: the program sees this machine's files, "
                     "processes and network, held back only by the system-call allowlist and the limits\n";
    GuestProcess guest;
    std::string error;
    if (!guest.start(arch, binDir, error, sandbox))
        return fail(guest.sandboxUnavailable() ? sandboxUnavailable : guestLost, error);
    protocol::Writer load;
    load.string(modulesDir);
    load.string(options.program);
    load.u32((options.trapMissingImports ? protocol::loadTrapMissingImports : 0) |
             (options.strict ? 0 : protocol::loadCompatibility));
    protocol::writeFrameRules(load, rules);
    guest.send(protocol::Command::Load, load);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    auto next = [&]() -> std::optional<protocol::Message> {
        if (options.timeoutSeconds <= 0)
            return guest.receive();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return guest.receive(left.count() > 0 ? static_cast<int>(left.count()) : 0);
    };

    std::vector<uint64_t> windows;
    for (;;) {
        auto m = next();
        if (!m) {
            if (guest.timedOut()) {
                guest.kill();
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", options.timeoutSeconds);
                return fail(timeLimit, std::string("the time limit of ") + limit + " s passed; the program was ended");
            }
            int status = guest.finish();
            return fail(guestLost, "the guest process ended without a report (wait status " +
                                       std::to_string(status) + ")");
        }
        protocol::Reader r(m->payload);
        switch (static_cast<protocol::Event>(m->type)) {
        case protocol::Event::Loaded: {
            protocol::Writer start;
            start.u64(1); // process id
            start.u32(static_cast<uint32_t>(protocol::ProgramKind::ImageEntry));
            start.u32(0);
            start.u32(static_cast<uint32_t>(protocol::TableKind::Modules));
            start.u32(0);
            start.u32(0);
            start.u64(0);
            start.u32(0);
            guest.send(protocol::Command::Start, start);
            break;
        }
        case protocol::Event::Error: {
            auto kind = static_cast<protocol::ErrorKind>(r.u32());
            return fail(statusForLoadError(kind), r.string());
        }
        case protocol::Event::KernelCall: {
            uint32_t number = r.u32();
            uint64_t argument = r.u64();
            uint64_t result = r.u64();
            auto record = r.bytes();
            std::string text = r.string();
            if (number == callDebugLog && !options.quiet) {
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                std::cout << text << "\n";
            }
            if (trace)
                *trace << kernelCallJson(number, argument, result, record, text) << "\n";
            break;
        }
        case protocol::Event::Frame: {
            uint64_t id = r.u64();
            uint32_t frame = r.u32();
            uint32_t width = r.u32();
            uint32_t height = r.u32();
            auto pixels = r.bytes();
            size_t index = 0;
            while (index < windows.size() && windows[index] != id)
                ++index;
            if (index == windows.size())
                windows.push_back(id);
            std::string path = options.framesDir + "/" + stem(options.program) + "-" + archName + "-window" +
                               std::to_string(index + 1) + "-frame" + std::to_string(frame) + ".png";
            if (writeFramePng(path, width, height, pixels, error))
                std::cerr << "vantu: frame " << width << "x" << height << " written to " << path << "\n";
            else
                std::cerr << "vantu: cannot write " << path << ": " << error << "\n";
            break;
        }
        case protocol::Event::Exit: {
            uint32_t code = r.u32();
            std::cout.flush();
            guest.finish();
            if (code > 255)
                return fail(exitCodeTooWide, "the program exited with code " + hexCode(code) + knownExitCode(code));
            return static_cast<int>(code);
        }
        case protocol::Event::Note:
            std::cout.flush();
            std::cerr << "vantu: " << r.string() << "\n";
            break;
        case protocol::Event::Fault: {
            auto kind = static_cast<protocol::FaultKind>(r.u32());
            std::string message = r.string();
            std::cout.flush();
            guest.finish();
            return fail(statusForFault(kind), message);
        }
        default:
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vantu: runs Win32 programs (i386 and x86-64 PE) on the vantu system modules."};
    app.require_subcommand(1);
    RunOptions options;
    CLI::App* runCommand = app.add_subcommand("run", "Run a Win32 program: prints its debug log, writes its frames as PNG");
    runCommand->add_option("program", options.program, "the PE program (.exe)")->required();
    runCommand->add_option("--modules", options.modulesDir, "folder with the built modules (default: ../modules beside this binary)");
    runCommand->add_option("--frames", options.framesDir, "folder for the PNG files of presented frames")->capture_default_str();
    runCommand->add_option("--trace", options.tracePath, "write every kernel call as a JSON line to this file");
    CLI::Option* closeAfter = runCommand->add_option("--close-after", options.closeAfter,
                           "close each window after this many presented frames (0: never; default 1, or 0 with --events)");
    runCommand->add_option("--events", options.eventsPath,
                           "input script: lines 'after-frame N [window K] close' or "
                           "'after-frame N [window K] post MESSAGE [WPARAM [LPARAM]]'");
    runCommand->add_option("--timeout", options.timeoutSeconds, "end the program after this many seconds (0: no limit)")
        ->capture_default_str();
    runCommand->add_flag("--quiet", options.quiet, "do not print the debug log");
    runCommand->add_option("--memory", options.memoryMiB, "the guest's memory limit in MiB (its address space)")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 20));
    runCommand->add_flag("--no-namespaces", options.noNamespaces,
                         "run without the guest's namespaces (for machines without user namespaces; prints a "
                         "warning)");
    // Leaves one layer out so that a test can show the others hold alone.
    runCommand->add_option("--test-without", options.testWithout)
        ->check(CLI::IsMember({"namespaces", "allowlist"}))
        ->group("");
    runCommand->add_flag("--trap-missing-imports", options.trapMissingImports,
                         "start a program whose imports are not all exported: each missing one ends the program "
                         "when called, naming it");
    runCommand->add_flag("--strict", options.strict,
                         "only the system's modules: no compatibility module for imports they do not export");
    std::string importsProgram;
    CLI::App* importsCommand = app.add_subcommand(
        "imports", "List a program's imports by module as real, logging stub, silent stub, compatibility or "
                   "missing, without running it; exits with the status a run would refuse it with");
    importsCommand->add_option("program", importsProgram, "the PE program (.exe)")->required();
    bool importsStrict = false;
    importsCommand->add_flag("--strict", importsStrict, "as run --strict binds: the system's modules alone");
    app.footer("Exit status: the program's exit code, or 110 crash, 111 stack overflow, 112 stray system call,\n"
               "113 deadlock, 114 guest lost, 116 memory limit, 117 file write, 118 sandbox unavailable,\n"
               "119 exit code above 255, 120 usage, 121 unreadable file, 122 not PE,\n"
               "123 unsupported machine, 124 time limit, 125 malformed image, 126 missing module, 127 missing import.");
    try {
        app.parse(argc, argv);
        options.closeAfterGiven = closeAfter->count() > 0;
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : usageError;
    }
    if (importsCommand->parsed())
        return listImports(importsProgram, std::cout, std::cerr, importsStrict);
    return run(options);
}
