/*
 * Binds the shared command-line flags to one RunOptions and settles their values after parsing.
 * addRunFlags gives CLI11 references to the fields, so the options object must outlive the parse,
 * which checks and stores what was given. completeRunFlags has to follow the parse: until then no
 * flag has been counted, and a limit given as 0 has not been stored.
 */
#include "host/runner/run_flags.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

namespace vantu::runner {

void addRunFlags(CLI::App& command, RunOptions& options, const std::string& group)
{
    // The pointers are gathered so that one loop can set the heading. With AsSizeValue(false) k
    // counts 1024, not 1000: --max-log 64k stores 65536. The range of --memory is in MiB, so its
    // upper end, 1 << 20, is 1 TiB.
    CLI::Option* added[] = {
        command.add_option("--modules", options.modulesDir,
                           "folder with the system's modules (default: ../modules from this runner's real path)"),
        command.add_option("--close-after", options.closeAfter,
                           "close each window after this many presented frames (0: never; default 1, or 0 when an "
                           "events file or live windows decide)"),
        command.add_option("--events", options.eventsPath,
                           "input script, a rule a line: 'after-frame N|after-ms N|on-idle [window K] close' or "
                           "'... post MESSAGE [WPARAM [LPARAM]]'"),
        command
            .add_option("--timeout", options.timeoutSeconds, "end the program after this many seconds (0: no limit)")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](const std::string& value) -> std::string {
                    // For a CLI11 validator an empty string means the value passes, and other text
                    // is the error shown. So -5 is refused with this message, while 0 passes as no
                    // limit.
                    return std::strtod(value.c_str(), nullptr) < 0 ? value + " is negative; 0 means no limit" : "";
                },
                "SECONDS")),
        command
            .add_option("--max-frames", options.limits.frames,
                        "end the program when it presents more frames than this (0: no limit)")
            ->capture_default_str(),
        command
            .add_option("--max-output", options.limits.bytes,
                        "end the program when the frames and the trace would pass this many bytes (suffixes k, m, "
                        "g; 0: no limit)")
            ->transform(CLI::AsSizeValue(false))
            ->capture_default_str(),
        command
            .add_option("--max-log", options.limits.logBytes,
                        "end the program when its printed debug log passes this many bytes (suffixes k, m, g; 0: no "
                        "limit)")
            ->transform(CLI::AsSizeValue(false))
            ->capture_default_str(),
        command.add_option("--memory", options.memoryMiB, "the guest's memory limit in MiB (its address space)")
            ->capture_default_str()
            ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 20)),
        command.add_flag("--no-namespaces", options.noNamespaces,
                         "run without the guest's namespaces (for machines without user namespaces; prints a "
                         "warning)"),
        command.add_flag("--trap-missing-imports", options.trapMissingImports,
                         "start a program whose imports are not all exported: each missing one ends the program "
                         "when called, naming it"),
        command.add_flag("--strict", options.strict,
                         "only the system's modules: no compatibility module for imports they do not export"),
    };
    // Only the flags in the array take the caller's heading; the test flag is added after this
    // loop and sets its own group.
    for (CLI::Option* option : added)
        option->group(group);
    // Leaves the allowlist out so that a test can show the other layers hold
    // alone (--no-namespaces leaves out the namespaces). Not in the help.
    command.add_flag("--test-without-allowlist", options.testWithoutAllowlist)->group("");
}

// Turns a 0 limit into UINT64_MAX, so that a plain comparison with the limit needs no case for
// zero. closeAfter keeps its 0, because inputRules tests for it and then adds no close rule.
void completeRunFlags(const CLI::App& command, RunOptions& options)
{
    // The value alone cannot tell a given --close-after 1 from the same default. inputRules needs
    // the difference: a given value holds even with an events file or live windows, a default one
    // does not.
    options.closeAfterGiven = command.count("--close-after") > 0;
    // 0 means no limit, as it means "never" for --close-after and --timeout.
    for (uint64_t* limit : {&options.limits.frames, &options.limits.bytes, &options.limits.logBytes})
        if (*limit == 0)
            *limit = UINT64_MAX;
}

} // namespace vantu::runner
