// The runner's exit statuses. A program that ends normally gives its own
// exit code; everything else has a status of its own so that scripts can
// tell the cases apart.
//
//   S(name, status, summary)   the summary is what `vantu --help` lists
#pragma once

#define VANTU_EXIT_STATUSES(S)                                                                               \
    S(internalError, 104, "internal error")       /* the runner's own: a bug, or no memory or process */     \
    S(displayLost, 105, "display lost")           /* --window's display went away during the run */          \
    S(notAProgram, 106, "a DLL, not a program")   /* refused before it runs */                               \
    S(systemIncomplete, 107, "system incomplete") /* a guest, the modules folder or an image */              \
    S(outputLimit, 108, "output limit reached")   /* frames, bytes written or the debug log */               \
    S(outputFailed, 109, "output write failed")   /* a frame, the trace or the debug log */                  \
    S(guestCrash, 110, "crash")                   /* access violation, illegal instruction, ... */           \
    S(stackOverflow, 111, "stack overflow")                                                                  \
    S(straySystemCall, 112, "stray system call")            /* a system call outside the gate, refused */    \
    S(deadlock, 113, "deadlock")                            /* waits for a message that can never come */    \
    S(guestLost, 114, "guest lost")                         /* the guest process died without a report */    \
    S(protocolBroken, 115, "guest broke the host protocol") /* a malformed or impossible message */          \
    S(memoryLimit, 116, "memory limit")                     /* the guest's --memory was reached */           \
    S(fileSizeLimit, 117, "file write")                     /* the guest may write no files */               \
    S(sandboxUnavailable, 118, "sandbox unavailable")       /* the machine cannot give a layer */            \
    S(exitCodeTooWide, 119, "exit code above 255")          /* the message gives it in full */               \
    S(usageError, 120, "usage or unwritable output")        /* or an output target that cannot be written */ \
    S(unreadableFile, 121, "unreadable file")                                                                \
    S(notPe, 122, "not PE")                                                                                  \
    S(unsupportedMachine, 123, "unsupported machine") /* a PE image for another processor */                 \
    S(timeLimit, 124, "time limit")                   /* --timeout passed (as timeout(1) does) */            \
    S(malformedImage, 125, "malformed image")         /* breaks the PE format, or cannot be mapped */        \
    S(missingModule, 126, "missing module")           /* imports a module the system does not have */        \
    S(missingImport, 127, "missing import")           /* imports a function no module exports */             \
    S(hangUp, 129, "SIGHUP")                          /* a stop signal ended the run: 128 + its number */    \
    S(interrupted, 130, "SIGINT")                                                                            \
    S(terminated, 143, "SIGTERM")

namespace vantu::runner {

// 0 to 255: the program's exit code (callExitProcess), when it fits.
enum ExitStatus : int {
#define VANTU_EXIT_STATUS(name, status, summary) name = status,
    VANTU_EXIT_STATUSES(VANTU_EXIT_STATUS)
#undef VANTU_EXIT_STATUS
};

} // namespace vantu::runner
