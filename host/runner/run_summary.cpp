/*
 * Prints a run's counts as indented text: calls, messages and frames, each section saying "none"
 * when its map is empty, then the outcome. An empty end.line stands for a program that exited by
 * itself, so its status is printed as the exit code; otherwise the line gives the reason.
 */
#include "host/runner/run_summary.h"

#include "host/runner/text_repair.h"

namespace vantu::runner {

void printSummary(std::ostream& out, const RunCounts& counts, const RunEnd& end)
{
    out << "summary:\n  calls per export:\n";
    if (counts.callsPerExport.empty())
        out << "    none\n";
    for (const auto& [name, count] : counts.callsPerExport)
        out << "    " << count << " " << oneLine(name) << "\n"; // names the guest declared
    out << "  messages per window:\n";
    if (counts.messagesPerWindow.empty())
        out << "    none\n";
    for (const auto& [window, messages] : counts.messagesPerWindow) {
        // The total stands before the list in the output, so both are gathered first: counts of 3
        // and 2 print as 5, then the two names with their counts in parentheses.
        uint64_t total = 0;
        std::string list;
        for (const auto& [name, count] : messages) {
            total += count;
            list += (list.empty() ? "" : ", ") + name + " " + std::to_string(count);
        }
        out << "    " << window << ": " << total << " (" << list << ")\n";
    }
    out << "  frames:\n";
    if (counts.framesPerWindow.empty())
        out << "    none\n";
    for (const auto& [window, count] : counts.framesPerWindow)
        out << "    " << window << ": " << count << "\n";
    // A crash report's first line only: the whole report is the run's last output.
    out << "  outcome: status " << end.status << ", "
        << (end.line.empty() ? "the program exited with code " + std::to_string(end.status)
                             : end.line.substr(0, end.line.find('\n')))
        << "\n";
}

} // namespace vantu::runner
