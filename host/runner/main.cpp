// vantu: runs a Win32 program on the system's modules. It picks the
// architecture from the PE header, starts a guest process of that
// architecture, prints the program's debug log one line per call, writes
// every presented frame as a PNG file, and exits with the program's exit
// code (or a status of its own, see exit_status.h).
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>

#include "host/common/guest_process.h"
#include "host/runner/batch.h"
#include "host/runner/command_line.h"
#include "host/runner/debugged_connection.h"
#include "host/runner/desktop_loader.h"
#include "host/runner/event_script.h"
#include "host/runner/exit_status.h"
#include "host/runner/frame_output.h"
#include "host/runner/guest_connection.h"
#include "host/runner/import_report.h"
#include "host/runner/layout.h"
#include "host/runner/log_output.h"
#include "host/runner/png_writer.h"
#include "host/runner/program_arch.h"
#include "host/runner/run_settings.h"
#include "host/runner/session.h"
#include "host/runner/stop_signals.h"
#include "native/kernel_calls/messages.h"

using namespace vantu;
using namespace vantu::runner;

namespace {

RunEnd run(const RunOptions& options)
{
    SessionSettings settings;
    settings.timeoutSeconds = options.timeoutSeconds;
    std::vector<std::string> ruleOrigins;
    if (auto refused = inputRules(options, settings, ruleOrigins))
        return *refused;
    Arch arch{};
    if (auto refused = chooseArch(options.program, arch))
        return *refused;
    SystemTreeRecord tree = findSystemTree();
    if (!options.modulesDir.empty()) {
        tree.modulesDir = options.modulesDir;
        tree.modulesGiven = true;
    }
    std::string missing = missingSystemPart(tree, arch, !options.strict);
    if (!missing.empty())
        return {systemIncomplete, missing};
    const std::string& binDir = tree.binDir;
    settings.load.flags = loadFlags(options);

    // Every output target is checked before the program starts.
    OutputBudget budget{options.limits};
    // With the trace on standard output, its debugLog records carry the lines.
    LogOutput log(std::cout, options.quiet || options.tracePath == "-", budget, options.logLines == "program");
    TraceOutput trace(budget);
    std::string error;
    if (!options.tracePath.empty() && !trace.open(options.tracePath, std::cout, error))
        return {usageError, "cannot write the trace file " + options.tracePath + ": " + error};
    trace.setRuleOrigins(std::move(ruleOrigins));
    if (!options.framesDir.empty() && !FrameOutput::prepareFolder(options.framesDir, error))
        return {usageError, "cannot write frames into " + options.framesDir + ": " + error};
    FrameOutput frames(options.framesDir, fileStem(options.program), archName(arch), budget);
    if (!options.framesDir.empty())
        warmUpFrameEncoder(); // while the guest starts

    std::unique_ptr<LiveInput> desktop;
    if (options.window && !(desktop = openDesktop(binDir, error)))
        return {usageError, "cannot open a window (" + error +
                                "): --window needs a display (DISPLAY set, or xvfb-run); without --window the "
                                "frames can be written as PNG with --frames"};

    GuestSandbox sandbox;
    sandbox.memoryBytes = options.memoryMiB << 20;
    sandbox.namespaces = !options.noNamespaces;
    sandbox.allowlist = !options.testWithoutAllowlist;
    if (options.noNamespaces)
        std::cerr << "vantu: warning: running without namespaces: the program sees this machine's files, "
                     "processes and network, held back only by the system-call allowlist and the limits\n";
    // Declared before the guest, so that it outlives the guest's end.
    std::optional<debugger::Debugger> gdb;
    if (!options.gdbAddress.empty()) {
        auto address = debugger::parseListenAddress(options.gdbAddress, error);
        if (!address)
            return {usageError, "--gdb " + options.gdbAddress + ": " + error};
        gdb.emplace(debugger::DebuggerSettings{*address, options.gdbWait, arch, options.program, tree.modulesDir});
        std::string line = gdb->listen(error);
        if (line.empty())
            return {usageError, "--gdb: " + error};
        std::cerr << "vantu: " << line << std::endl;
    }
    // The files are opened while the guest execs and seals itself; they
    // reach it with the Load, once it is sealed.
    GuestProcess guest;
    auto notStarted = [&] {
        // Else the machine did not give the runner what a guest needs
        // (memory, descriptors, a process): the runner's own failure.
        return guest.sandboxUnavailable() ? RunEnd{sandboxUnavailable, error}
                                          : RunEnd{internalError, "internal error: " + error};
    };
    if (!guest.begin(arch, binDir, error, sandbox))
        return notStarted();
    LoadFiles files = LoadFiles::open(arch, tree.modulesDir, options.program, !options.strict);
    settings.load.files = files.records();
    if (!guest.awaitSealed(error))
        return notStarted();
    if (gdb && !gdb->attach(guest.pid(), error))
        return {usageError, "--gdb: " + error};
    ProcessConnection plain(guest, files);
    std::optional<DebuggedConnection> debugged;
    if (gdb)
        debugged.emplace(guest, files, *gdb);
    GuestConnection& connection = debugged ? static_cast<GuestConnection&>(*debugged) : plain;
    SessionOutput output{log,
                         frames,
                         std::cerr,
                         options.quiet,
                         desktop.get(),
                         options.tracePath.empty() && !options.summary ? nullptr : &trace,
                         options.summary};
    return runSession(connection, settings, output);
}

} // namespace

int main(int argc, char** argv)
{
    prepareDriverProcess();
    if (argc > 1 && std::string(argv[1]) == "batch") {
        BatchOptions batch;
        if (auto status = parseBatchCommandLine(argc, argv, batch))
            return *status;
        return runBatch(std::move(batch));
    }
    RunOptions options;
    if (auto status = parseCommandLine(argc, argv, options))
        return *status;
    // Whatever happens, the run ends in one of the documented statuses.
    // What the guest sends is checked as it comes, so an exception that
    // reaches here is the runner's own failure (a bug, or no memory).
    try {
        if (!options.importsProgram.empty())
            return listImports(options.importsProgram, std::cout, std::cerr, options.importsStrict);
        if (options.window && !loadsDesktop())
            return reportEnd({systemIncomplete,
                              "the system is incomplete: " + handOverToWindowedRunner(findSystemTree().binDir, argv)});
        catchStopSignals();
        return reportEnd(run(options));
    } catch (const std::bad_alloc&) {
        return reportEnd({internalError, "internal error: the runner ran out of memory"});
    } catch (const std::exception& e) {
        return reportEnd({internalError, std::string("internal error: ") + e.what()});
    } catch (...) {
        return reportEnd({internalError, "internal error: an unknown exception"});
    }
}
