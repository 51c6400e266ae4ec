/*
 * Has a guest process parse a program and class its imports, then prints them by module with a
 * line of totals. One function runs the whole exchange with the guest and returns either the
 * listing or a status with a line of text, and the printing function turns either into output and
 * an exit status. The listing is written before any verdict, so a program that cannot start still
 * gets its full report. The verdicts have a fixed order: output that failed, a DLL, an incomplete
 * system, then the imports themselves.
 */
#include "host/runner/import_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "host/common/guest_process.h"
#include "host/common/module_key.h"
#include "host/runner/exit_status.h"
#include "host/runner/layout.h"
#include "host/runner/status_mapping.h"
#include "host/runner/text_repair.h"

namespace vantu::runner {

namespace {

using protocol::ImportClass;
namespace event = protocol::event;

// Enough for the largest image the guest reads, and a small share of a
// runner under an address-space limit of its own (the shared area is
// mapped in the runner too).
constexpr uint64_t listingGuestMemory = 512u << 20;
// One deadline made from this covers the sending and the wait for replies together; a note from
// the guest does not renew it.
constexpr double listingTimeoutSeconds = 30;

const char* className(ImportClass importClass)
{
    switch (importClass) {
    case ImportClass::Real: return "real";
    case ImportClass::LoggingStub: return "logging stub";
    case ImportClass::SilentStub: return "silent stub";
    case ImportClass::Compatibility: return "compatibility";
    case ImportClass::Missing: return "missing";
    }
    // Reached only by a value outside the cases above, which the enum's type alone does not rule
    // out.
    return "?";
}

// What the guest answered: the listing, or the end of the command.
struct Answer {
    // Set only when the listing arrived; status and line then keep their defaults. When it is
    // empty, they say how the command ended.
    std::optional<event::Imports> imports;
    int status = 0;
    std::string line;
};

// Each failure is returned at once with its own status, so the caller needs no second error path.
// Of the events, only a note keeps the wait going; the first of another kind decides the answer.
Answer askGuest(const std::string& path, bool strict)
{
    SystemTreeRecord tree = findSystemTree();
    GuestSandbox sandbox;
    sandbox.memoryBytes = listingGuestMemory;
    GuestProcess guest;
    std::string error;
    // The listing guest is x86-64 even for an i386 program. The program's own architecture is
    // known only from the listing, which the caller uses for the heading and the final check.
    if (!guest.start(Arch::x86_64, tree.binDir, error, sandbox))
        return guest.sandboxUnavailable() ? Answer{std::nullopt, sandboxUnavailable, error}
                                          : Answer{std::nullopt, internalError, "internal error: " + error};
    LoadFiles files = LoadFiles::openProgram(path);
    const protocol::LoadFile& program = files.records().front();
    if (!program.openError.empty())
        return {std::nullopt, unreadableFile, "cannot read " + path + ": " + program.openError};
    auto deadline = protocol::Clock::now() + std::chrono::duration_cast<protocol::Clock::duration>(
                                                 std::chrono::duration<double>(listingTimeoutSeconds));
    protocol::command::ListImports command{files.records(), strict};
    bool sent = guest.sendEncoded(protocol::Kind<protocol::command::ListImports>::number, wire::encode(command),
                                  deadline, files.descriptors());
    // Closed before the result is looked at, so that the runner's descriptors go whether or not
    // the command was sent.
    files.close();
    if (!sent)
        return {std::nullopt, guestLost, "the guest process ended without a report"};
    for (;;) {
        protocol::Message message;
        switch (guest.receive(message, deadline)) {
        case protocol::Received::TimedOut: return {std::nullopt, timeLimit, "the import listing took too long"};
        case protocol::Received::Ended: return {std::nullopt, guestLost, "the guest process ended without a report"};
        case protocol::Received::Broken:
            return {std::nullopt, protocolBroken, "the guest broke the host protocol: " + guest.receiveError()};
        case protocol::Received::Message: break;
        }
        Answer answer;
        bool done = false;
        std::string decodeError;
        bool decoded = protocol::decodeEvent(
            message.kind, message.payload(),
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                // Set first and taken back only for a note, so that an event type without a branch
                // of its own falls to the last one and ends the command as a protocol error.
                done = true;
                if constexpr (std::is_same_v<E, event::Imports>)
                    answer.imports = e;
                else if constexpr (std::is_same_v<E, event::Error>)
                    answer = {std::nullopt, statusForLoadError(e.kind), oneLine(e.message)};
                else if constexpr (std::is_same_v<E, event::Fault>)
                    answer = {std::nullopt, statusForFault(e.kind), oneLine(e.message)};
                else if constexpr (std::is_same_v<E, event::Note>)
                    done = false;
                else
                    answer = {std::nullopt, protocolBroken,
                              std::string("the guest broke the host protocol: a ") + protocol::Kind<E>::name +
                                  " event, which the runner never asks for"};
            },
            decodeError);
        // A message that cannot be decoded ends the command; it is not passed over as a note is.
        if (!decoded)
            return {std::nullopt, protocolBroken, "the guest broke the host protocol: " + decodeError};
        if (done)
            return answer;
    }
}

// Why the program cannot start, in the loader's words: the first module
// the system does not have, else every import no module exports.
void findProblem(const event::Imports& imports, int& status, std::string& problem)
{
    // Collected over all modules but reported only if each module is known. With a missing
    // function in the first module and an unknown second module, only the second is named, with
    // missingModule. When nothing is wrong, status and problem stay as the caller set them.
    std::vector<std::string> missing;
    for (const protocol::ListedModule& module : imports.modules) {
        if (!module.known) {
            status = missingModule;
            problem = "it imports from " + module.name + ", which the system does not have";
            return;
        }
        for (const protocol::ListedImport& function : module.functions)
            if (function.importClass == ImportClass::Missing)
                missing.push_back(moduleKey(module.name) + ".dll!" + function.name);
    }
    if (missing.empty())
        return;
    status = missingImport;
    problem = "missing imports (no module exports them): ";
    for (size_t i = 0; i < missing.size(); ++i)
        problem += (i ? ", " : "") + missing[i];
}

} // namespace

int listImports(const std::string& path, std::ostream& out, std::ostream& err, bool strict)
{
    Answer answer = askGuest(path, strict);
    // Nothing has gone to out yet, so a failed listing leaves only the line on err.
    if (!answer.imports) {
        err << "vantu: " << answer.line << "\n";
        return answer.status;
    }
    const event::Imports& imports = *answer.imports;
    size_t counts[5] = {};
    size_t total = 0;
    out << path << ": " << (imports.is64 ? "x86-64" : "i386") << (imports.isDll ? " DLL" : " program") << "\n";
    for (const protocol::ListedModule& module : imports.modules) {
        out << oneLine(module.name) << (module.known ? "" : " (the system has no such module)") << "\n";
        for (const protocol::ListedImport& function : module.functions) {
            std::string name = className(function.importClass);
            // Pads the class to a column of 15, so \"real\" gets 11 spaces and the longest,
            // \"compatibility\", gets 2. The max keeps resize from ever cutting a name.
            name.resize(std::max<size_t>(name.size(), 15), ' ');
            out << "    " << name << oneLine(function.name) << "\n";
            ++counts[static_cast<size_t>(function.importClass)];
            ++total;
        }
    }
    auto counted = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    out << counted(total, "import", "imports") << ": " << counts[size_t(ImportClass::Real)] << " real, "
        << counted(counts[size_t(ImportClass::LoggingStub)], "logging stub", "logging stubs") << ", "
        << counted(counts[size_t(ImportClass::SilentStub)], "silent stub", "silent stubs") << ", "
        << counts[size_t(ImportClass::Compatibility)] << " compatibility, " << counts[size_t(ImportClass::Missing)]
        << " missing\n";
    // The stream keeps no reason, so it is the last system call's.
    if (!out.flush()) {
        err << "vantu: cannot write the import list to standard output: " << std::strerror(errno) << "\n";
        return outputFailed;
    }
    // Tested only now because a DLL's imports are listed like a program's; it is just the start
    // that is refused.
    if (imports.isDll) {
        err << "vantu: " << path << " cannot start: it is a DLL, not a program\n";
        return notAProgram;
    }
    // A run also needs the rest of the system, and looks for it first.
    std::string missing = missingSystemPart(findSystemTree(), imports.is64 ? Arch::x86_64 : Arch::i386, !strict);
    if (!missing.empty()) {
        err << "vantu: " << path << " cannot start: " << missing << "\n";
        return systemIncomplete;
    }
    int status = 0;
    std::string problem;
    findProblem(imports, status, problem);
    if (status != 0)
        err << "vantu: " << path << " cannot start: " << problem << "\n";
    return status;
}

} // namespace vantu::runner
