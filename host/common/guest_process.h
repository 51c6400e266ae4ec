// Starts a guest process of one architecture and holds its channel: used
// by the runner and by the tests. The guest binaries and the modules are
// found relative to the build's bin/ folder unless given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "host/common/arch.h"
#include "host/common/protocol.h"

namespace vantu {

// How a guest process is sealed once it has mapped its images (see README,
// "Isolation"). Every layer is on unless a caller turns it off on purpose.
struct GuestSandbox {
    uint64_t memoryBytes = 2048ull << 20; // the guest's address space
    bool namespaces = true;  // user, mount (an empty root), PID, network, IPC and UTS namespaces
    bool allowlist = true;   // the system-call allowlist (off: the gate's trap alone; tests only)
};

class GuestProcess {
public:
    GuestProcess() = default;
    ~GuestProcess();
    GuestProcess(const GuestProcess&) = delete;
    GuestProcess& operator=(const GuestProcess&) = delete;

    // Starts bin/vantu-guest32 or vantu-guest64 from binDir in a new
    // session, in its own namespaces, with the policy it seals itself with.
    bool start(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox = {});
    // After a failed start: the machine cannot give a layer of the sandbox
    // (the error says which and how to enable it).
    bool sandboxUnavailable() const { return sandboxUnavailable_; }
    bool send(protocol::Command command, const protocol::Writer& payload = {});
    // Waits for the next event; nullopt when the guest is gone or when
    // timeoutMs (negative: no limit) passes first (then timedOut() is true).
    std::optional<protocol::Message> receive(int timeoutMs = -1);
    bool timedOut() const { return timedOut_; }
    // Ends the guest if it still runs and returns its wait status.
    int finish();
    void kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int commandFd_ = -1;
    int eventFd_ = -1;
    bool timedOut_ = false;
    bool sandboxUnavailable_ = false;
    std::optional<int> status_;
};

// The folder holding the running executable (for finding the guests).
std::string executableDir();

} // namespace vantu
