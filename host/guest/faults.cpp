#include "host/guest/faults.h"

#include <csignal>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "host/common/hex.h"
#include "host/guest/arch.h"
#include "host/guest/backtrace.h"
#include "host/guest/channel.h"
#include "host/guest/exit_guard.h"
#include "host/guest/loader.h"
#include "host/guest/recent_calls.h"
#include "host/guest/signal_entry.h"
#include "host/guest/source_lines.h"
#include "host/guest/symbols.h"
#include "host/guest/user_copy.h"

namespace vantu::guest {

namespace {

uint64_t guardBegin = 0;
uint64_t guardEnd = 0;

std::string describeFault(int sig, const siginfo_t* info, const ucontext_t* uc)
{
    uint64_t ip = arch::instructionPointer(uc);
    uint64_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    std::string where = describeAddress(ip);
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: {
        bool write = arch::faultWasWrite(uc);
        if (write) {
            if (auto target = exportStartingAt(address))
                return "the program wrote into the function export " + *target + " (at " + where + ")";
        }
        return std::string("access violation (") + (sig == SIGSEGV ? "SIGSEGV" : "SIGBUS") + ") " +
               (write ? "writing " : "reading ") + describeAddress(address) + " at " + where;
    }
    case SIGILL: return "illegal instruction (SIGILL) at " + where;
    case SIGFPE: return "arithmetic fault (SIGFPE: division by zero or overflow) at " + where;
    case SIGTRAP: return "breakpoint (SIGTRAP) at " + where;
    default: return "signal " + std::to_string(sig) + " at " + where;
    }
}

// The lines under a crash's first one: the calls that led to it and the
// kernel calls just before it, indented so that the first line stays the
// one that says what happened.
std::string details(const ucontext_t* uc)
{
    uint64_t ip = arch::instructionPointer(uc);
    std::string out = "\n  backtrace, innermost first:\n    " + describeAddress(ip) + sourceLineNote(ip, false);
    for (uint64_t address : callerAddresses(uc, maxBacktraceFrames))
        out += "\n    " + describeAddress(address) + sourceLineNote(address, true);
    std::vector<std::string> calls = recentKernelCalls();
    out += "\n  last kernel calls, oldest first:";
    if (calls.empty())
        out += " none";
    for (const std::string& call : calls)
        out += "\n    " + call;
    return out;
}

} // namespace

// Entered through vantuFaultEntry, with the host's TLS back in place.
extern "C" void vantuOnFault(int sig, siginfo_t* info, void* context)
{
    auto* uc = static_cast<ucontext_t*>(context);
    // A fault in the guest-memory copy (the kernel's or the reporter's own)
    // fails that copy and nothing else.
    if ((sig == SIGSEGV || sig == SIGBUS) && recoverFromCopyFault(uc))
        return;
    // Any other fault while a report is made is the host's own; it ends
    // the guest with a short line, or without one if that faults too.
    static int reporting = 0;
    if (reporting++ == 1)
        endWithFault(protocol::FaultKind::Crash,
                     "the host faulted at " + hex(arch::instructionPointer(uc)) + " while reporting a crash");
    if (reporting > 1)
        _exit(0);
    uint64_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    // int3 leaves the instruction pointer just past the trap.
    if (sig == SIGTRAP) {
        if (auto import = loader().trappedImportAt(arch::instructionPointer(uc) - 1))
            endWithFault(protocol::FaultKind::MissingImportCalled,
                         "the program called " + *import + ", which no module exports");
        if (auto stop = guardStopAt(arch::instructionPointer(uc) - 1, arch::ecx(uc))) {
            sendNote(stop->line);
            endWithExit(stop->exitCode);
        }
    }
    if ((sig == SIGSEGV || sig == SIGBUS) && address >= guardBegin && address < guardEnd)
        endWithFault(protocol::FaultKind::StackOverflow,
                     "stack overflow at " + describeAddress(arch::instructionPointer(uc)) + details(uc));
    if (sig == SIGXFSZ)
        endWithFault(protocol::FaultKind::FileSizeLimit, "the guest wrote to a file at " +
                                                             describeAddress(arch::instructionPointer(uc)) +
                                                             ": it may write no files (file-size limit 0)");
    endWithFault(protocol::FaultKind::Crash, describeFault(sig, info, uc) + details(uc));
}

void setStackGuard(uint64_t begin, uint64_t end)
{
    guardBegin = begin;
    guardEnd = end;
}

bool installFaultHandlers()
{
    constexpr size_t altStackSize = 1u << 20;
    void* stack = mmap(nullptr, altStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = altStackSize;
    if (sigaltstack(&ss, nullptr) != 0)
        return false;
    arch::recordHostTls();
    arch::chooseSignalReturn();
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGXFSZ})
        if (!arch::installSignalHandler(sig, vantuFaultEntry, sig == SIGSEGV || sig == SIGBUS))
            return false;
    return true;
}

} // namespace vantu::guest
