#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "host/runner/batch.h"
#include "host/runner/exit_status.h"

namespace vantu::runner {

std::optional<int> parseBatchCommandLine(int argc, char** argv, BatchOptions& options)
{
    RunOptions& run = options.run;
    CLI::App app{"vantu batch: runs Win32 programs, each in a sealed guest of its own, several at once, and "
                 "reports each as a JSON line"};
    app.add_option("programs", options.programs, "the PE programs (.exe)");
    app.add_option("--from", options.listPath, "a file naming a program a line (-: standard input)");
    app.add_option("--jobs", options.jobs, "programs at once (default: one per processor)")
        ->check(CLI::Range(1u, 4096u));
    app.add_option("--report", options.reportPath,
                   "write the report, a JSON line per program, to this file (-: standard output, the default)");
    std::string shard;
    app.add_option("--shard", shard, "K/N: run only the K-th of every N programs (K from 1), for one machine of N");
    app.add_option("--frames", run.framesDir,
                   "write each program's frames as PNG files into a folder of its own in this one "
                   "(NNNN-PROGRAM, NNNN its place in the list)");
    app.add_option("--modules", run.modulesDir, "folder with the system's modules");
    CLI::Option* closeAfter = app.add_option("--close-after", run.closeAfter,
                                             "as for run: close each window after this many frames");
    app.add_option("--events", run.eventsPath, "as for run: the input script every program gets");
    app.add_option("--timeout", run.timeoutSeconds, "end each program after this many seconds (0: no limit)");
    app.add_option("--max-frames", run.limits.frames, "as for run, for each program");
    app.add_option("--max-output", run.limits.bytes, "as for run, for each program")
        ->transform(CLI::AsSizeValue(false));
    app.add_option("--max-log", run.limits.logBytes, "as for run, for each program")
        ->transform(CLI::AsSizeValue(false));
    app.add_option("--memory", run.memoryMiB, "as for run: each guest's memory limit in MiB")
        ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 20));
    app.add_flag("--quiet", run.quiet, "no progress line and no line per failed program");
    app.add_flag("--no-namespaces", run.noNamespaces, "as for run (prints a warning)");
    app.add_flag("--test-without-allowlist", run.testWithoutAllowlist)->group("");
    app.add_flag("--trap-missing-imports", run.trapMissingImports, "as for run");
    app.add_flag("--strict", run.strict, "as for run: the system's modules alone");
    try {
        app.parse(argc - 1, argv + 1);
        run.closeAfterGiven = closeAfter->count() > 0;
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : usageError;
    }
    auto refuse = [](const std::string& why) {
        std::cerr << "vantu batch: " << why << "\n";
        return usageError;
    };
    if (!shard.empty()) {
        unsigned k = 0, n = 0;
        char slash = 0, rest = 0;
        std::istringstream in(shard);
        if (!(in >> k >> slash >> n) || slash != '/' || in >> rest || n == 0 || k == 0 || k > n)
            return refuse("--shard takes K/N with 1 <= K <= N, not " + shard);
        options.shard = k;
        options.shards = n;
    }
    if (!options.listPath.empty()) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (options.listPath != "-") {
            file.open(options.listPath);
            if (!file)
                return refuse("cannot read the list " + options.listPath);
            in = &file;
        }
        for (std::string line; std::getline(*in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                options.programs.push_back(line);
        }
    }
    if (options.programs.empty())
        return refuse("no programs: name them, or give a list with --from");
    return std::nullopt;
}

} // namespace vantu::runner
