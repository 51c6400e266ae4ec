/*
 * Turns the arguments of vantu run and vantu imports into a RunOptions. addRunCommand declares the
 * run command and binds its flags to the fields of the options, so CLI11 fills them while it
 * parses. parseCommandLine builds the whole command line around it and returns either nothing,
 * when the caller can go on, or the status to exit with. runTakes builds the same run command over
 * options of its own, so its answers follow the same declarations.
 */
#include "host/runner/command_line.h"

#include <CLI/CLI.hpp>

#include "host/runner/exit_status.h"
#include "host/runner/layout.h"
#include "host/runner/run_flags.h"

namespace vantu::runner {

namespace {

// "Exit status: the program's exit code, or 106 a DLL, ..." from the
// status table, wrapped at 100 columns.
std::string statusList()
{
    std::string text = "Exit status: the program's exit code, or";
    size_t lineStart = 0;
    auto add = [&](const std::string& item) {
        // The 1 is the space before the item. On a line of 90 characters an item of 9 still fits,
        // since that makes exactly 100, and one of 10 starts a new line.
        if (text.size() - lineStart + 1 + item.size() > 100) {
            text += "\n";
            lineStart = text.size();
        } else {
            text += " ";
        }
        text += item;
    };
    // Holds each item back until the next one is known, so that all but the last get a comma and
    // the last gets the full stop.
    std::string previous;
#define VANTU_STATUS_ITEM(name, status, summary) \
    if (!previous.empty())                       \
        add(previous + ",");                     \
    previous = std::to_string(status) + " " + (summary);
    // Expands the macro above once per row of the table, in the table's order; it works on the
    // local add and previous.
    VANTU_EXIT_STATUSES(VANTU_STATUS_ITEM)
#undef VANTU_STATUS_ITEM
    add(previous + ".");
    return text;
}

// `vantu run`: the shared run flags, and those of a single run (its frames,
// its printed log, live windows, tracing, gdb).
CLI::App* addRunCommand(CLI::App& app, RunOptions& options)
{
    // The app owns the subcommand, so the returned pointer is good only as long as the app lives.
    CLI::App* runCommand = app.add_subcommand("run",
                                              "Run a Win32 program: prints its debug log, writes its frames as PNG");
    runCommand->add_option("program", options.program, "the PE program (.exe)")->required();
    runCommand->add_option("--frames", options.framesDir,
                           "write every presented frame as a PNG file into this folder (made when missing), "
                           "named PROGRAM-ARCH-windowN-frameM.png (N: windows in the order of their first frame; "
                           "M: the window's frames from 1); without it no files are written");
    runCommand->add_flag("--quiet", options.quiet,
                         "print only what goes wrong: no debug log, no lines about frames written");
    // The default shown in the help is the field's own value at this moment, and a word other than
    // these two fails the parse.
    runCommand
        ->add_option("--log", options.logLines,
                     "which debug-log lines to print: all, or program (only the program's own: its "
                     "vantuDebugLog lines and a stock C runtime's output)")
        ->capture_default_str()
        ->check(CLI::IsMember({"all", "program"}));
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
    addRunFlags(*runCommand, options);
    runCommand->add_option("--gdb", options.gdbAddress,
                           "debug the program with gdb: serve gdb's remote protocol on HOST:PORT (a loopback "
                           "address; port 0 picks one) or unix:PATH, stopped at the program's entry");
    runCommand
        ->add_option("--gdb-wait", options.gdbWait,
                     "with --gdb: 1 waits at the program's entry for gdb, 0 runs until gdb attaches or the "
                     "program faults")
        ->capture_default_str();
    return runCommand;
}

} // namespace

// The flags write straight into options, so after a refused command line some fields may already
// be changed.
std::optional<int> parseCommandLine(int argc, char** argv, RunOptions& options)
{
    CLI::App app{"vantu: runs Win32 programs (i386 and x86-64 PE) on the vantu system modules."};
    app.require_subcommand(1);
    app.set_version_flag("--version", systemVersion());
    CLI::App* runCommand = addRunCommand(app, options);
    CLI::App* importsCommand = app.add_subcommand(
        "imports", "List a program's imports by module as real, logging stub, silent stub, compatibility or "
                   "missing, without running it; exits with the status a run would refuse it with");
    importsCommand->add_option("program", options.importsProgram, "the PE program (.exe)")->required();
    importsCommand->add_flag("--strict", options.importsStrict, "as run --strict binds: the system's modules alone");
    // Listed for --help only: main hands "vantu batch ..." to its own parser
    // before this one runs.
    app.add_subcommand("batch", "Run many programs, each in a sealed guest prepared ahead and used once, with a "
                                "JSON-lines report (vantu batch --help)");
    // The statuses are a run's: vantu --help and vantu run --help list them.
    app.footer(statusList());
    // A subcommand prints its own footer, not its parent's, so the list is set on both.
    runCommand->footer(app.get_footer());
    // CLI11's complaints read as the runner's other lines do, with the usage
    // of the command they are about.
    app.failure_message([&](const CLI::App*, const CLI::Error& e) {
        // Which command was reached before the error decides the usage and the help that are
        // named; with neither, the message covers both.
        bool run = runCommand->parsed(), imports = importsCommand->parsed();
        std::string usage = run       ? "vantu run [OPTIONS] PROGRAM.exe"
                            : imports ? "vantu imports [--strict] PROGRAM.exe"
                                      : "vantu run [OPTIONS] PROGRAM.exe, or vantu imports [--strict] PROGRAM.exe";
        std::string help = run ? "vantu run --help" : imports ? "vantu imports --help" : "vantu --help";
        // A word where the command belongs is named, not "a subcommand is required".
        std::vector<std::string> extra = app.remaining();
        // rfind at position 0 tests whether the word starts with a dash: "vantu foo" answers
        // "there is no command foo", while an unknown flag keeps CLI11's own text.
        std::string what = !run && !imports && !extra.empty() && extra[0].rfind('-', 0) != 0
                               ? "there is no command " + extra[0]
                               : e.what();
        return "vantu: " + what + " (usage: " + usage + "; " + help + " says more)\n";
    });
    // completeRunFlags runs after the parse, when the fields are filled, and inside the try, so
    // that a ParseError from it is reported like one from the parse itself.
    try {
        app.parse(argc, argv);
        if (runCommand->parsed())
            completeRunFlags(*runCommand, options);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too: exit prints what was asked for and gives 0.
        // For a real error it prints the failure message, and its own codes are replaced by the
        // one status for a bad command line.
        int code = app.exit(e);
        return code == 0 ? 0 : usageError;
    }
    return std::nullopt;
}

bool runTakes(const std::string& flag)
{
    CLI::App app;
    RunOptions unused;
    // Nothing is parsed here; the options only give the flags something to bind to. The lookup
    // gives null for an unknown name, where get_option would throw.
    return addRunCommand(app, unused)->get_option_no_throw(flag) != nullptr;
}

} // namespace vantu::runner
