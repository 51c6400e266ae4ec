// The first instructions of every host signal handler in the guest
// (signal_entry_<arch>.S): they put the host's own TLS back (i386: gs;
// x86-64: the fs base) whatever the program left there, then enter the
// handler proper. The handlers are entered only through these; the TLS
// they restore is recorded by arch::recordHostTls().
#pragma once

#include <csignal>
#include <cstdint>

extern "C" {
void vantuSystemCallEntry(int, siginfo_t*, void*);
void vantuFaultEntry(int, siginfo_t*, void*);
void vantuOnSystemCall(int, siginfo_t*, void*);
void vantuOnFault(int, siginfo_t*, void*);
}
