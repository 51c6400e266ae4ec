#include "host/runner/run_settings.h"

#include <fstream>
#include <iterator>

#include "host/runner/event_script.h"
#include "host/runner/exit_status.h"
#include "native/kernel_calls/messages.h"

namespace vantu::runner {

// The kernel's input script: the --events file's rules, and closing each
// window after --close-after frames (by default after its first frame,
// unless an events file or live windows decide). origins: what each rule
// is, for the trace's queued records.
std::optional<RunEnd> inputRules(const RunOptions& options, SessionSettings& settings,
                                 std::vector<std::string>& origins)
{
    std::vector<ScriptRule> script;
    if (!options.eventsPath.empty()) {
        std::ifstream in(options.eventsPath);
        if (!in)
            return RunEnd{usageError, "cannot read the events file " + options.eventsPath};
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        if (!parseEventScript(text, script, error))
            return RunEnd{usageError, options.eventsPath + ": " + error};
    }
    auto& rules = settings.load.rules;
    for (const ScriptRule& r : script) {
        rules.push_back(r.rule);
        origins.push_back("--events line " + std::to_string(r.line));
        if (r.rule.window != 0)
            settings.ruleWindows.push_back({r.line, r.rule.window});
    }
    settings.eventsPath = options.eventsPath;
    bool closeByDefault = options.eventsPath.empty() && !options.window;
    uint32_t closeAfter = options.closeAfterGiven || closeByDefault ? options.closeAfter : 0;
    if (closeAfter != 0) {
        rules.push_back({closeAfter, 0, WM_CLOSE, 0, 0});
        origins.push_back("--close-after " + std::to_string(closeAfter));
    }
    if (rules.size() > protocol::maxInputRules)
        return RunEnd{usageError,
                      options.eventsPath + ": more than " + std::to_string(protocol::maxInputRules) + " rules"};
    return std::nullopt;
}

uint32_t loadFlags(const RunOptions& options)
{
    // A frame is read while the program waits, so the file and the window
    // show what was presented, never a picture half drawn over. Who made
    // each debug-log line costs a walk of the stack: only a trace or a log
    // of the program's own lines asks for it.
    return protocol::loadFramesTaken | (options.trapMissingImports ? protocol::loadTrapMissingImports : 0) |
           (options.strict ? 0 : protocol::loadCompatibility) | (options.window ? protocol::loadWaitForInput : 0) |
           (options.traceCalls || options.summary ? protocol::loadTraceCalls : 0) |
           (!options.tracePath.empty() || options.logLines == "program" ? protocol::loadLogMakers : 0);
}

} // namespace vantu::runner
