// gdb's own signal numbers, which the protocol carries: the same as
// Linux's for the first few, not for SIGBUS, SIGSYS, SIGUSR1 and on.
#pragma once

#include <csignal>

namespace vantu::debugger {

struct SignalPairRecord {
    int linuxNumber;
    int gdb;
};

inline constexpr SignalPairRecord signalPairs[] = {
    {SIGHUP, 1},   {SIGINT, 2},   {SIGQUIT, 3},  {SIGILL, 4},   {SIGTRAP, 5},  {SIGABRT, 6},
    {SIGFPE, 8},   {SIGKILL, 9},  {SIGBUS, 10},  {SIGSEGV, 11}, {SIGSYS, 12},  {SIGPIPE, 13},
    {SIGALRM, 14}, {SIGTERM, 15}, {SIGUSR1, 30}, {SIGUSR2, 31}, {SIGXFSZ, 25}, {SIGSTOP, 17},
};

inline int gdbSignalOf(int linuxSignal)
{
    for (const SignalPairRecord& p : signalPairs)
        if (p.linuxNumber == linuxSignal)
            return p.gdb;
    return 143; // GDB_SIGNAL_UNKNOWN
}

// 0 for a number gdb may send that has no Linux signal here.
inline int linuxSignalOf(int gdbSignal)
{
    for (const SignalPairRecord& p : signalPairs)
        if (p.gdb == gdbSignal)
            return p.linuxNumber;
    return 0;
}

} // namespace vantu::debugger
