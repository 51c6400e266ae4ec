// The guest under ptrace, from the runner's side: the guest is the
// runner's child in a user namespace the runner made, so the runner may
// trace it without any privilege the guest holds or gains. Every ptrace
// request comes from the thread that seized the guest; a waiter thread
// turns the guest's stops into bytes on a pipe, so that the tracing thread
// can wait for them and for gdb's socket in one poll().
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "host/debugger/registers.h"

namespace vantu::debugger {

struct TraceStopRecord {
    bool ended = false; // the guest exited or was killed: nothing more comes
    int status = 0;     // waitpid's status of a stop
};

class Tracee {
public:
    Tracee() = default;
    ~Tracee();
    Tracee(const Tracee&) = delete;
    Tracee& operator=(const Tracee&) = delete;

    bool seize(pid_t pid, std::string& error);
    pid_t pid() const { return pid_; }
    // Readable when a stop is waiting for next().
    int stopDescriptor() const { return stops_[0]; }
    std::optional<TraceStopRecord> next();
    // Waits for the next stop (or the end) without gdb.
    TraceStopRecord waitNext();

    bool interrupt();
    bool resume(bool step, int signal);
    bool detach(int signal);
    bool signalInfo(siginfo_t& info);
    bool readState(MachineStateRecord& state);
    bool writeState(const MachineStateRecord& state);
    uint64_t instructionPointer();
    bool setInstructionPointer(uint64_t ip);
    // Bytes of the guest's memory (code included: read-only pages are
    // written as a debugger writes them); how many were done.
    size_t readMemory(uint64_t address, void* out, size_t size);
    size_t writeMemory(uint64_t address, const void* bytes, size_t size);
    // The x86 debug registers DR0 to DR7.
    std::optional<uint64_t> readDebugRegister(int number);
    bool writeDebugRegister(int number, uint64_t value);
    // Lets the waiter thread go once the guest has ended.
    void joinWaiter();

private:
    void waitForStops();

    pid_t pid_ = -1;
    int memory_ = -1;
    int stops_[2] = {-1, -1};
    std::thread waiter_;
};

} // namespace vantu::debugger
