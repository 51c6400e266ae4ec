// Starts a guest process of one architecture and holds its channel: used
// by the runner and by the tests. The guest binaries and the modules are
// found relative to the build's bin/ folder unless given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "host/common/arch.h"
#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/common/shared_ring.h"

namespace vantu {

// How a guest process is sealed once it has mapped its images (see README,
// "Isolation"). Every layer is on unless a caller turns it off on purpose.
struct GuestSandbox {
    uint64_t memoryBytes = 2048ull << 20; // the guest's address space
    bool namespaces = true;               // user, mount (an empty root), PID, network, IPC and UTS namespaces
    bool allowlist = true;                // the system-call allowlist (off: the gate's trap alone; tests only)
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
    // The channel: commands out, events in, neither waiting past the
    // deadline. A refused or broken event says why in receiveError().
    template <class M> bool send(const M& command, protocol::Deadline deadline)
    {
        return sendEncoded(protocol::Kind<M>::number, wire::encode(command), deadline);
    }
    bool sendEncoded(uint32_t kind, wire::Encoded payload, protocol::Deadline deadline)
    {
        return protocol::sendMessage(commandFd_, kind, std::move(payload), deadline);
    }
    protocol::Received receive(protocol::Message& out, protocol::Deadline deadline);
    const std::string& receiveError() const;
    // A presented frame's pixels where the guest's framebuffer lies in the
    // shared area; nullopt when they do not lie inside it.
    std::optional<std::span<const uint8_t>> framePixels(const protocol::event::Frame& frame) const;
    // Ends the guest if it still runs and returns its wait status.
    int finish();
    // The guest has reported its own end: it is ended without waiting for
    // it to go (see releaseEnded()); finish() then reports status 0.
    void release();
    void kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int commandFd_ = -1;
    int eventFd_ = -1;
    bool sandboxUnavailable_ = false;
    SharedArea shared_;
    std::optional<protocol::MessageReader> events_;
    std::optional<int> status_;
};

// Reaps, without waiting, the released guests that have gone since. A
// process that starts guests one after another calls it now and then (each
// release does); one that exits leaves the rest to init.
void reapReleasedGuests();

// The guest program for arch in binDir.
std::string guestPath(Arch arch, const std::string& binDir);

} // namespace vantu
