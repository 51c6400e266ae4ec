// Starts a guest process of one architecture and holds its channel: used
// by the runner and by the tests. The guest binaries and the modules are
// found relative to the build's bin/ folder unless given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "host/common/protocol.h"

namespace vantu {

enum class GuestArch { i386, x86_64 };

class GuestProcess {
public:
    GuestProcess() = default;
    ~GuestProcess();
    GuestProcess(const GuestProcess&) = delete;
    GuestProcess& operator=(const GuestProcess&) = delete;

    // Starts bin/vantu-guest32 or vantu-guest64 from binDir.
    bool start(GuestArch arch, const std::string& binDir, std::string& error);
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
    std::optional<int> status_;
};

// The folder holding the running executable (for finding the guests).
std::string executableDir();

} // namespace vantu
