// Starts a guest process of one architecture and holds its channel: used
// by the runner and by the tests. A guest is prepared first (start: it is
// sealed and waits for its program), then given its files with the Load
// (load). The guest binaries are found in the build's bin/ folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

#include "host/common/arch.h"
#include "host/common/guest_identity.h"
#include "host/common/guest_zygote.h"
#include "host/common/load_files.h"
#include "host/common/message_stream.h"
#include "host/common/protocol.h"
#include "host/common/shared_area_pool.h"
#include "host/common/shared_ring.h"

namespace vantu {

class PreparedRoot;

// How a guest process is sealed (see README, "Isolation"). Every layer is
// on unless a caller turns it off on purpose.
struct GuestSandbox {
    uint64_t memoryBytes = 2048ull << 20; // the guest's address space
    bool namespaces = true;               // user, mount (an empty root), PID, network, IPC and UTS namespaces
    bool allowlist = true;                // the system-call filters (off: the gate's trap alone; tests only)
    bool benchmarkSignal = false;         // the benchmark harness's floor (guest_policy.h); never a run's
    bool warmFramebuffer = false;         // the guest faults in a default-size framebuffer while it waits for the
                                          // Load (so the driver makes none of its pages in the background)
    SharedAreaPool* areas = nullptr;      // where the guest's shared area comes from and goes back to once the
                                          // guest has gone (a batch worker's); none: a fresh one per guest
    // With namespaces: the user and mount namespace (with the empty root)
    // that the guest joins instead of making its own; it makes only its
    // PID namespace. A batch holds one for all its guests.
    const PreparedRoot* preparedRoot = nullptr;
    // With a prepared root: the zygotes the guest is forked from instead of
    // exec'd (a batch worker's; see host/guest/zygote.h). None: exec'd.
    GuestZygotes* zygotes = nullptr;
};

// Once, before a process starts its first guest: a guest that ended shows
// as a failed send instead of ending the driver (SIGPIPE ignored), and the
// driver is not dumpable, so a process of the same user can neither read
// its memory through /proc nor trace it.
void prepareDriverProcess();

// Compiles the filters of guests with namespaces (each process 1 of its
// own PID namespace, so theirs are the same) for both architectures, so
// that the processes forked after it (a batch's workers) find them
// compiled instead of each compiling them itself. Nothing to do without
// namespaces; a failure is left for the guest's start to report. Safe
// beside other threads, as the guests' starts are.
void compileFiltersAhead(const GuestSandbox& sandbox);

class GuestProcess {
public:
    GuestProcess() = default;
    ~GuestProcess();
    GuestProcess(const GuestProcess&) = delete;
    GuestProcess& operator=(const GuestProcess&) = delete;

    // Prepares a guest: starts bin/vantu-guest32 or vantu-guest64 from
    // binDir in a new session and its own namespaces, and returns once it
    // has sealed itself (empty root, limits, no capabilities, no new
    // privileges, every other descriptor closed, the loading filter) and
    // waits for its Load, before anything of a program is chosen.
    bool start(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox = {});
    // start in two halves, so that the driver's own work (opening the
    // program's files) runs while the guest execs and seals itself:
    // begin returns once the guest runs its own binary and has its
    // policies; awaitSealed once it is sealed (or with why not). Nothing is
    // handed to the guest before awaitSealed has returned true.
    bool begin(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox = {});
    bool awaitSealed(std::string& error);
    // After a failed start: the machine cannot give a layer of the sandbox
    // (the error says which and how to enable it).
    bool sandboxUnavailable() const { return sandboxUnavailable_; }
    // Hands the prepared guest its files: load.files becomes their records,
    // and their descriptors travel with the command (the guest's from then
    // on: files is closed here).
    bool load(protocol::command::Load load, LoadFiles& files, protocol::Deadline deadline);
    // The channel: commands out, events in, neither waiting past the
    // deadline. A refused or broken event says why in receiveError().
    template <class M> bool send(const M& command, protocol::Deadline deadline)
    {
        return sendEncoded(protocol::Kind<M>::number, wire::encode(command), deadline);
    }
    bool sendEncoded(uint32_t kind, wire::Encoded payload, protocol::Deadline deadline, std::span<const int> files = {})
    {
        return protocol::sendMessage(commandFd_, kind, std::move(payload), deadline, files);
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
    struct StartEnds;
    bool launch(const std::string& path, Arch arch, const GuestSandbox& sandbox, StartEnds& ends, std::string& error);
    int sealReport_ = -1; // between begin and awaitSealed: the guest's report of its seal
    pid_t pid_ = -1;
    int pidfd_ = -1; // the guest's, from its start: tells when it has gone
    int commandFd_ = -1;
    int eventFd_ = -1;
    bool sandboxUnavailable_ = false;
    std::unique_ptr<SharedArea> shared_;
    SharedAreaPool* areas_ = nullptr;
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
