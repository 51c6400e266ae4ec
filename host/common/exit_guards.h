// The C runtime's never-returning exports of msvcrt that a program built
// with a stock C runtime calls through a guard: the system's versions
// return to their caller, which such a runtime cannot go past, so the guard
// ends the process with the code the runtime meant.
//
//   G(name, codeIsArgument, fixedCode)
//     codeIsArgument  the exit code is the call's first argument (exit(code))
//     fixedCode       otherwise the runtime's own code: abort 3, _amsg_exit 255
#pragma once

#define VANTU_EXIT_GUARDED_EXPORTS(G) \
    G(_amsg_exit, false, 255)         \
    G(abort, false, 3)                \
    G(exit, true, 0)
