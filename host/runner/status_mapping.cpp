#include "host/runner/status_mapping.h"

#include <cstdio>

#include "host/runner/exit_status.h"
#include "native/kernel_calls/statuses.h"

namespace vantu::runner {

// Each switch names every kind, with no default, so that a kind added to
// an enum is a build error here (-Werror=switch) until it has its status.
// The codec refuses an event whose kind is not one of the enum's, so only
// the runner's own parser could ever reach past a switch.

int statusForLoadError(protocol::ErrorKind kind)
{
    switch (kind) {
    case protocol::ErrorKind::Unreadable: return unreadableFile;
    case protocol::ErrorKind::NotPe: return notPe;
    case protocol::ErrorKind::UnsupportedMachine: return unsupportedMachine;
    case protocol::ErrorKind::Malformed: return malformedImage;
    case protocol::ErrorKind::MissingModule: return missingModule;
    case protocol::ErrorKind::MissingImport: return missingImport;
    case protocol::ErrorKind::LoadFailed:
        return malformedImage; // mapped, it would not fit in memory
    // The guest cannot carry out what the runner asked: the two disagree
    // on the protocol, which no program can cause.
    case protocol::ErrorKind::BadCommand: return internalError;
    case protocol::ErrorKind::SandboxUnavailable: return sandboxUnavailable;
    case protocol::ErrorKind::None: return protocolBroken; // an error that says there is none
    }
    return protocolBroken;
}

int statusForParseError(pe::ErrorKind kind)
{
    switch (kind) {
    case pe::ErrorKind::NotPe: return notPe;
    case pe::ErrorKind::UnsupportedMachine: return unsupportedMachine;
    case pe::ErrorKind::Malformed: return malformedImage;
    case pe::ErrorKind::None: return internalError; // the parser failed without saying how
    }
    return internalError;
}

int statusForFault(protocol::FaultKind kind)
{
    switch (kind) {
    case protocol::FaultKind::Crash: return guestCrash;
    case protocol::FaultKind::StackOverflow: return stackOverflow;
    case protocol::FaultKind::StraySystemCall: return straySystemCall;
    case protocol::FaultKind::Deadlock: return deadlock;
    case protocol::FaultKind::MissingImportCalled: return missingImport;
    case protocol::FaultKind::MemoryLimit: return memoryLimit;
    case protocol::FaultKind::FileSizeLimit: return fileSizeLimit;
    }
    return protocolBroken;
}

namespace {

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

} // namespace

RunEnd programExit(uint32_t code)
{
    if (code > 255)
        return {exitCodeTooWide, "the program exited with code " + hexCode(code) + knownExitCode(code)};
    return {static_cast<int>(code), ""};
}

} // namespace vantu::runner
