#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "host/runner/batch.h"
#include "host/runner/exit_status.h"
#include "host/runner/run_flags.h"

namespace vantu::runner {

namespace {

const char batchUsage[] =
    "vantu batch [--jobs N] [--report FILE|-] [--frames DIR] [--shard K/N] [run flags...] PROGRAM... | --from LIST";

// The batch's help opens with its usage, not CLI11's "batch [OPTIONS]".
class BatchHelp : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override
    {
        return std::string("Usage: ") + batchUsage + "\n";
    }
};

// A refusal in one line, as the runner's others read, with the usage.
std::string refusal(const std::string& why)
{
    return "vantu batch: " + why + " (usage: " + batchUsage + "; vantu batch --help says more)\n";
}

} // namespace

std::optional<int> parseBatchCommandLine(int argc, char** argv, BatchOptions& options)
{
    RunOptions& run = options.run;
    CLI::App app{"vantu batch: runs Win32 programs, each in a sealed guest of its own, several at once, and "
                 "reports each as a JSON line"};
    app.formatter(std::make_shared<BatchHelp>());
    app.add_option("programs", options.programs, "the PE programs (.exe)");
    app.add_option("--from", options.listPath, "a file naming a program a line (-: standard input)");
    app.add_option("--jobs", options.jobs, "programs at once (default: one per processor)")
        ->check(CLI::Range(1u, 4096u));
    app.add_option("--report", options.reportPath,
                   "write the report, a JSON line per program, to this file (-: standard output, the default)");
    std::string shard;
    app.add_option("--shard", shard, "K/N: run only the K-th of every N programs (K from 1), for one machine of N");
    // The two run flags a batch reads its own way.
    app.add_option("--frames", run.framesDir,
                   "write each program's frames as PNG files into a folder of its own in this one "
                   "(NNNN-PROGRAM, NNNN its place in the list)");
    app.add_flag("--quiet", run.quiet, "no progress line and no line per failed program");
    // The rest as `vantu run` takes them, for each program. A single run's
    // own flags are left out: the debug log is not printed (--log), each
    // program's record stands in for its trace and summary (a failed one is
    // traced by running it alone), and no window or debugger is shown
    // (--window, --gdb).
    addRunFlags(app, run, "Run flags, as vantu run takes them, for each program");
    app.footer("Exit status: 0 when every program's run would have exited with 0, 1 when any would not, 120 for a "
               "bad command line,\na list that cannot be read or a report that cannot be written.");
    app.failure_message([&](const CLI::App*, const CLI::Error& e) {
        std::vector<std::string> extra = app.remaining();
        std::string flag = extra.empty() ? "" : extra[0].substr(0, extra[0].find('='));
        if (dynamic_cast<const CLI::ExtrasError*>(&e) && flag.rfind("--", 0) == 0 && runTakes(flag))
            return refusal(flag + " is a flag of a single run (vantu run " + flag + " PROGRAM), not of a batch");
        return refusal(e.what());
    });
    try {
        app.parse(argc - 1, argv + 1);
        completeRunFlags(app, run);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : usageError;
    }
    auto refuse = [](const std::string& why) {
        std::cerr << refusal(why);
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
            if (!file) {
                std::cerr << "vantu batch: cannot read the list " << options.listPath << "\n";
                return usageError;
            }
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
