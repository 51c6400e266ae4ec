#include "host/runner/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "host/runner/exit_status.h"
#include "host/runner/layout.h"

namespace vantu::runner {

namespace {

// "Exit status: the program's exit code, or 106 a DLL, ..." from the
// status table, wrapped at 100 columns.
std::string statusList()
{
    std::string text = "Exit status: the program's exit code, or";
    size_t lineStart = 0;
    auto add = [&](const std::string& item) {
        if (text.size() - lineStart + 1 + item.size() > 100) {
            text += "\n";
            lineStart = text.size();
        } else {
            text += " ";
        }
        text += item;
    };
    std::string previous;
#define VANTU_STATUS_ITEM(name, status, summary) \
    if (!previous.empty())                       \
        add(previous + ",");                     \
    previous = std::to_string(status) + " " + (summary);
    VANTU_EXIT_STATUSES(VANTU_STATUS_ITEM)
#undef VANTU_STATUS_ITEM
    add(previous + ".");
    return text;
}

} // namespace

std::optional<int> parseCommandLine(int argc, char** argv, RunOptions& options)
{
    CLI::App app{"vantu: runs Win32 programs (i386 and x86-64 PE) on the vantu system modules."};
    app.require_subcommand(1);
    app.set_version_flag("--version", systemVersion());
    CLI::App* runCommand = app.add_subcommand("run",
                                              "Run a Win32 program: prints its debug log, writes its frames as PNG");
    runCommand->add_option("program", options.program, "the PE program (.exe)")->required();
    runCommand->add_option("--modules", options.modulesDir,
                           "folder with the system's modules (default: ../modules from this runner's real path)");
    runCommand->add_option("--frames", options.framesDir,
                           "write every presented frame as a PNG file into this folder (made when missing), "
                           "named PROGRAM-ARCH-windowN-frameM.png (N: windows in the order of their first frame; "
                           "M: the window's frames from 1); without it no files are written");
    runCommand->add_flag("--window", options.window,
                         "show the program's windows on the desktop, frame by frame, and give it the keyboard and "
                         "mouse; an empty queue waits for input; the run ends when the program exits (or waits "
                         "with its last window closed)");
    runCommand->add_option("--trace", options.tracePath,
                           "write a JSON line for every kernel call, queued message, frame and the run's end to this "
                           "file (-: standard output, in place of the debug log's plain lines)");
    runCommand->add_flag("--calls", options.traceCalls,
                         "trace every call the program makes into a module too, with its arguments, caller and result");
    runCommand->add_flag("--summary", options.summary,
                         "print at the end the calls per export, the messages per window, the frames and the outcome");
    CLI::Option* closeAfter = runCommand->add_option(
        "--close-after", options.closeAfter,
        "close each window after this many presented frames (0: never; default 1, or 0 with --events "
        "or --window)");
    runCommand->add_option("--events", options.eventsPath,
                           "input script, a rule a line: 'after-frame N|after-ms N|on-idle [window K] close' or "
                           "'... post MESSAGE [WPARAM [LPARAM]]'");
    runCommand->add_option("--timeout", options.timeoutSeconds, "end the program after this many seconds (0: no limit)")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string& value) -> std::string {
                return std::strtod(value.c_str(), nullptr) < 0 ? value + " is negative; 0 means no limit" : "";
            },
            "SECONDS"));
    runCommand
        ->add_option("--max-frames", options.limits.frames,
                     "end the program when it presents more frames than this (0: no limit)")
        ->capture_default_str();
    runCommand
        ->add_option("--max-output", options.limits.bytes,
                     "end the program when the frames and the trace would pass this many bytes (suffixes k, m, g; "
                     "0: no limit)")
        ->transform(CLI::AsSizeValue(false))
        ->capture_default_str();
    runCommand
        ->add_option("--max-log", options.limits.logBytes,
                     "end the program when its printed debug log passes this many bytes (suffixes k, m, g; 0: no "
                     "limit)")
        ->transform(CLI::AsSizeValue(false))
        ->capture_default_str();
    runCommand->add_flag("--quiet", options.quiet,
                         "print only what goes wrong: no debug log, no lines about frames written");
    runCommand
        ->add_option("--log", options.logLines,
                     "which debug-log lines to print: all, or program (only the program's own: its "
                     "vantuDebugLog lines and a stock C runtime's output)")
        ->capture_default_str()
        ->check(CLI::IsMember({"all", "program"}));
    runCommand->add_option("--memory", options.memoryMiB, "the guest's memory limit in MiB (its address space)")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 20));
    runCommand->add_flag("--no-namespaces", options.noNamespaces,
                         "run without the guest's namespaces (for machines without user namespaces; prints a "
                         "warning)");
    // Leaves the allowlist out so that a test can show the other layers hold
    // alone (--no-namespaces leaves out the namespaces). Not in the help.
    runCommand->add_flag("--test-without-allowlist", options.testWithoutAllowlist)->group("");
    runCommand->add_flag("--trap-missing-imports", options.trapMissingImports,
                         "start a program whose imports are not all exported: each missing one ends the program "
                         "when called, naming it");
    runCommand->add_flag("--strict", options.strict,
                         "only the system's modules: no compatibility module for imports they do not export");
    runCommand->add_option("--gdb", options.gdbAddress,
                           "debug the program with gdb: serve gdb's remote protocol on HOST:PORT (a loopback "
                           "address; port 0 picks one) or unix:PATH, stopped at the program's entry");
    runCommand
        ->add_option("--gdb-wait", options.gdbWait,
                     "with --gdb: 1 waits at the program's entry for gdb, 0 runs until gdb attaches or the "
                     "program faults")
        ->capture_default_str();
    CLI::App* importsCommand = app.add_subcommand(
        "imports", "List a program's imports by module as real, logging stub, silent stub, compatibility or "
                   "missing, without running it; exits with the status a run would refuse it with");
    importsCommand->add_option("program", options.importsProgram, "the PE program (.exe)")->required();
    importsCommand->add_flag("--strict", options.importsStrict, "as run --strict binds: the system's modules alone");
    // Listed for --help only: main hands "vantu batch ..." to its own parser
    // before this one runs.
    app.add_subcommand("batch", "Run many programs, each in a sealed guest prepared ahead and used once, with a "
                                "JSON-lines report (vantu batch --help)");
    app.footer(statusList());
    // CLI11's complaints read as the runner's other lines do, with the usage
    // of the command they are about.
    app.failure_message([&](const CLI::App*, const CLI::Error& e) {
        bool run = runCommand->parsed(), imports = importsCommand->parsed();
        std::string usage = run       ? "vantu run [OPTIONS] PROGRAM.exe"
                            : imports ? "vantu imports [--strict] PROGRAM.exe"
                                      : "vantu run [OPTIONS] PROGRAM.exe, or vantu imports [--strict] PROGRAM.exe";
        std::string help = run ? "vantu run --help" : imports ? "vantu imports --help" : "vantu --help";
        // A word where the command belongs is named, not "a subcommand is required".
        std::vector<std::string> extra = app.remaining();
        std::string what = !run && !imports && !extra.empty() && extra[0].rfind('-', 0) != 0
                               ? "there is no command " + extra[0]
                               : e.what();
        return "vantu: " + what + " (usage: " + usage + "; " + help + " says more)\n";
    });
    try {
        app.parse(argc, argv);
        options.closeAfterGiven = closeAfter->count() > 0;
        // 0 means no limit, as it means "never" for --close-after and --timeout.
        for (uint64_t* limit : {&options.limits.frames, &options.limits.bytes, &options.limits.logBytes})
            if (*limit == 0)
                *limit = UINT64_MAX;
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : usageError;
    }
    return std::nullopt;
}

} // namespace vantu::runner
