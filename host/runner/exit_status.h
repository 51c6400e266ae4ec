// The runner's exit statuses. A program that ends normally gives its own
// exit code; everything else has a status of its own so that scripts can
// tell the cases apart.
#pragma once

namespace vantu::runner {

enum ExitStatus : int {
    // 0 to 255: the program's exit code (callExitProcess), when it fits.
    notAProgram = 106,         // a DLL given as the program: refused before it runs
    systemIncomplete = 107,    // a guest or the modules folder is missing from the system's tree
    outputLimit = 108,         // frames, bytes written or the debug log reached their limit
    outputFailed = 109,        // writing a frame or the trace failed
    guestCrash = 110,          // access violation, illegal instruction, ...
    stackOverflow = 111,
    straySystemCall = 112,     // a system call outside the gate, refused
    deadlock = 113,            // waits for a message that can never come
    guestLost = 114,           // the guest process died without a report
    protocolBroken = 115,      // the guest sent a malformed or impossible message
    memoryLimit = 116,         // the guest's memory limit (--memory) was reached
    fileSizeLimit = 117,       // the guest wrote to a file (it may write none)
    sandboxUnavailable = 118,  // the machine cannot give a layer of the guest's sandbox
    exitCodeTooWide = 119,     // the exit code is above 255: the message gives it in full
    usageError = 120,          // bad command line, or an output target that cannot be written
    unreadableFile = 121,      // the program cannot be read
    notPe = 122,               // not a PE image
    unsupportedMachine = 123,  // a PE image for another processor
    timeLimit = 124,           // --timeout passed (as timeout(1) does)
    malformedImage = 125,      // breaks the PE format, or cannot be mapped
    missingModule = 126,       // imports a module the system does not have
    missingImport = 127,       // imports a function no module exports
};

} // namespace vantu::runner
