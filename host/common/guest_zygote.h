// The driver's side of guest zygotes (host/guest/zygote.h): a batch worker
// starts one per architecture, in the batch's prepared root, the first time
// it needs a guest of that architecture, and asks it for each guest after.
// The zygote is the driver's child; so is every guest it makes.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "host/common/arch.h"

namespace vantu {

class PreparedRoot;

class GuestZygote {
public:
    GuestZygote() = default;
    ~GuestZygote();
    GuestZygote(const GuestZygote&) = delete;
    GuestZygote& operator=(const GuestZygote&) = delete;

    // Runs the guest binary at path as a zygote in the prepared root; false
    // with why.
    bool start(const std::string& path, const PreparedRoot& root, std::string& error);
    // A guest with these arguments and its descriptors (in the order of
    // guestFds::commands to guestFds::report): true with its process id.
    // A zygote that cannot answer is ended, and serves no more.
    bool spawn(const std::vector<std::string>& arguments, std::span<const int> fds, pid_t& pid);
    // Started, and not ended since.
    bool running() const { return socket_ >= 0; }

private:
    void end();
    int socket_ = -1;
    pid_t pid_ = -1;
};

// A driver's zygotes, one per architecture, each started on first use
// (by the thread that starts the guests: they all end with it).
class GuestZygotes {
public:
    // The zygote for arch, or nullptr when it could not be started (it is
    // not tried again) or has ended since.
    GuestZygote* forArch(Arch arch, const std::string& path, const PreparedRoot& root);

private:
    std::mutex lock_;
    GuestZygote zygotes_[2];
    bool tried_[2] = {false, false};
};

// Starts a zygote process (guest_process.cpp, with the guests' own start):
// the guest binary at path, joined to root, with socketEnd as its socket.
bool startZygoteProcess(const std::string& path, const PreparedRoot& root, int socketEnd, pid_t& pid,
                        std::string& error);

} // namespace vantu
