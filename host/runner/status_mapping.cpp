#include "host/runner/status_mapping.h"

#include <cstdio>

#include "host/runner/exit_status.h"
#include "native/kernel_calls/statuses.h"

namespace vantu::runner {

int statusForLoadError(protocol::ErrorKind kind)
{
    switch (kind) {
    case protocol::ErrorKind::Unreadable: return unreadableFile;
    case protocol::ErrorKind::NotPe: return notPe;
    case protocol::ErrorKind::UnsupportedMachine: return unsupportedMachine;
    case protocol::ErrorKind::MissingModule: return missingModule;
    case protocol::ErrorKind::MissingImport: return missingImport;
    case protocol::ErrorKind::SandboxUnavailable: return sandboxUnavailable;
    default: return malformedImage;
    }
}

int statusForParseError(pe::ErrorKind kind)
{
    switch (kind) {
    case pe::ErrorKind::NotPe: return notPe;
    case pe::ErrorKind::UnsupportedMachine: return unsupportedMachine;
    default: return malformedImage;
    }
}

int statusForFault(protocol::FaultKind kind)
{
    switch (kind) {
    case protocol::FaultKind::StackOverflow: return stackOverflow;
    case protocol::FaultKind::StraySystemCall: return straySystemCall;
    case protocol::FaultKind::Deadlock: return deadlock;
    case protocol::FaultKind::MissingImportCalled: return missingImport;
    case protocol::FaultKind::MemoryLimit: return memoryLimit;
    case protocol::FaultKind::FileSizeLimit: return fileSizeLimit;
    default: return guestCrash;
    }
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
