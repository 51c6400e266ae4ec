#include "host/common/guest_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/common/guest_fds.h"
#include "host/common/guest_policy.h"
#include "host/common/shared_ring.h"

namespace vantu {

GuestProcess::~GuestProcess() { finish(); }

namespace {

// User (so the rest needs no privilege), mount (the empty root) and PID
// (no other process to see or signal). No network, IPC or UTS namespace:
// the guest's filters refuse every call that reaches what they would
// hide (sockets, System V IPC and message queues, the host name), and a
// network namespace alone costs more than the rest of the start together.
constexpr long namespaceFlags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID;
const char* const enableNamespaces =
    "user namespaces are disabled on this machine: enable them (sysctl kernel.unprivileged_userns_clone=1 and "
    "user.max_user_namespaces above 0; on Ubuntu also kernel.apparmor_restrict_unprivileged_userns=0) or run "
    "with --no-namespaces";

// The start report's first byte: why the child could not become the guest.
constexpr char sandboxLayerMissing = 'S';
constexpr char otherFailure = 'E';

// Released guests not yet reaped (killed, so they go by themselves).
std::mutex releasedLock;
std::vector<pid_t> released;

// Waits up to `milliseconds` for the child to end, woken the moment it
// does (a pidfd), and takes its wait status.
std::optional<int> waitFor(pid_t pid, int milliseconds)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, milliseconds) < 0 && errno == EINTR) { }
        close(pidfd);
    }
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    return std::nullopt;
}

bool writeText(int fd, const char* text) { return write(fd, text, std::strlen(text)) >= 0; }

bool writeFile(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    close(fd);
    return ok;
}

struct ChildPlan {
    const char* path;
    char* const* argv;
    bool namespaces;
    const char* uidMap;
    const char* gidMap;
    int commandEnd, eventEnd, sharedArea, policyEnd, report;
};

// The child between clone and exec: only system calls, no allocation.
[[noreturn]] void becomeGuest(const ChildPlan& plan)
{
    auto fail = [&](char kind, const char* what) {
        const char* why = std::strerror(errno);
        char k[1] = {kind};
        if (write(plan.report, k, 1) == 1 && writeText(plan.report, what) && writeText(plan.report, ": "))
            writeText(plan.report, why);
        _exit(127);
    };
    // Its own session: no terminal, and a signal to "my process group"
    // reaches nobody else.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The driver's non-dumpable flag came along, and with it /proc/self
    // belongs to root: the maps below could not be written by a user.
    prctl(PR_SET_DUMPABLE, 1);
    if (plan.namespaces) {
        // Root inside its user namespace (so it can make its empty root
        // before sealing), the caller's own ids outside.
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", plan.uidMap) ||
            !writeFile("/proc/self/gid_map", plan.gidMap))
            fail(sandboxLayerMissing, "cannot map the guest's user namespace");
    }
    // The channel, the shared area and the policy become fds 3 to 6, kept
    // across exec. They are moved out of the way first: an end may already
    // be one of them, and dup2 onto itself would keep its close-on-exec flag.
    int from[] = {plan.commandEnd, plan.eventEnd, plan.sharedArea, plan.policyEnd};
    int to[] = {guestFds::commands, guestFds::events, guestFds::shared, guestFds::policy};
    int moved[4];
    for (int i = 0; i < 4; ++i)
        if ((moved[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 10)) < 0)
            fail(otherFailure, "cannot pass the channel to the guest");
    for (int i = 0; i < 4; ++i)
        if (dup2(moved[i], to[i]) < 0)
            fail(otherFailure, "cannot pass the channel to the guest");
    execv(plan.path, plan.argv);
    fail(otherFailure, "cannot run the guest");
    _exit(127);
}

} // namespace

bool GuestProcess::start(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox)
{
    // A guest that ended must show as a failed send, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    // The driver is not dumpable: its memory cannot be read or traced
    // through /proc or ptrace by a process of the same user.
    prctl(PR_SET_DUMPABLE, 0);
    std::string path = guestPath(arch, binDir);
    if (access(path.c_str(), X_OK) != 0) {
        error = "cannot run the guest " + path + ": " + std::strerror(errno);
        return false;
    }
    int commands[2];
    int events[2];
    int policy[2];
    int report[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0 || pipe2(policy, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot make pipes: ") + std::strerror(errno);
        return false;
    }
    if (!shared_.create(sandbox.memoryBytes, error))
        return false;
    std::vector<std::string> args = {path,
                                     "--commands",
                                     std::to_string(guestFds::commands),
                                     "--events",
                                     std::to_string(guestFds::events),
                                     "--shared",
                                     std::to_string(guestFds::shared),
                                     "--policy",
                                     std::to_string(guestFds::policy),
                                     "--memory",
                                     std::to_string(sandbox.memoryBytes)};
    if (!sandbox.namespaces)
        args.push_back("--without-namespaces");
    if (!sandbox.allowlist)
        args.push_back("--without-allowlist");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
    std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
    ChildPlan plan{path.c_str(), argv.data(), sandbox.namespaces, uidMap.c_str(), gidMap.c_str(),
                   commands[0],  events[1],   shared_.fd(),       policy[0],      report[1]};

    auto closeAll = [&] {
        for (int fd : {commands[0], commands[1], events[0], events[1], policy[0], policy[1], report[0], report[1]})
            if (fd >= 0)
                close(fd);
    };
    long flags = SIGCHLD | (sandbox.namespaces ? namespaceFlags : 0);
    // Like fork, with the new namespaces: the child runs on a copy of
    // this stack until it execs.
    auto pid = static_cast<pid_t>(syscall(SYS_clone, flags, nullptr, nullptr, nullptr, 0));
    if (pid < 0) {
        int e = errno;
        closeAll();
        if (sandbox.namespaces && (e == EPERM || e == EINVAL || e == ENOSPC || e == EUSERS)) {
            sandboxUnavailable_ = true;
            error = std::string("cannot create the guest's namespaces (") + std::strerror(e) + "): " + enableNamespaces;
        } else {
            error = std::string("cannot start the guest: ") + std::strerror(e);
        }
        return false;
    }
    if (pid == 0)
        becomeGuest(plan);
    for (int* end : {&commands[0], &events[1], &policy[0], &report[1]}) {
        close(*end);
        *end = -1;
    }
    shared_.closeDescriptor();
    pid_ = pid;
    commandFd_ = commands[1];
    eventFd_ = events[0];
    // The doorbell is emptied without waiting.
    fcntl(eventFd_, F_SETFL, fcntl(eventFd_, F_GETFL) | O_NONBLOCK);
    // The policy names the guest's own process id as the guest sees it.
    bool policyWritten = !sandbox.allowlist || writeGuestPolicy(arch, sandbox.namespaces ? 1 : pid, policy[1], error);
    close(policy[1]);
    // The child writes why it failed, or nothing: the report pipe closes
    // at exec.
    std::string failure;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        failure.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    if (!failure.empty() || !policyWritten) {
        finish();
        if (!failure.empty()) {
            sandboxUnavailable_ = failure[0] == sandboxLayerMissing;
            error = failure.substr(1) + (sandboxUnavailable_ ? std::string(": ") + enableNamespaces : "");
        }
        return false;
    }
    events_.emplace(std::make_unique<RingSource>(shared_, eventFd_), protocol::eventSizeLimit);
    return true;
}

protocol::Received GuestProcess::receive(protocol::Message& out, protocol::Deadline deadline)
{
    if (eventFd_ < 0 || !events_)
        return protocol::Received::Ended;
    return events_->next(out, deadline);
}

std::optional<std::span<const uint8_t>> GuestProcess::framePixels(const protocol::event::Frame& frame) const
{
    return shared_.arenaBytes(frame.pixelsOffset, protocol::framePixelBytes(frame));
}

const std::string& GuestProcess::receiveError() const
{
    static const std::string none;
    return events_ ? events_->error() : none;
}

void GuestProcess::kill()
{
    if (pid_ > 0 && !status_)
        ::kill(pid_, SIGKILL);
}

void GuestProcess::release()
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            std::lock_guard lock(releasedLock);
            released.push_back(pid_);
        }
        status_ = 0;
    }
    finish();
    reapReleasedGuests();
}

void reapReleasedGuests()
{
    std::lock_guard lock(releasedLock);
    std::erase_if(released, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

int GuestProcess::finish()
{
    if (commandFd_ >= 0) {
        close(commandFd_);
        commandFd_ = -1;
    }
    if (shared_.control())
        markDriverGone(*shared_.control());
    if (pid_ > 0 && !status_) {
        // A guest whose channel closed ends by itself; one that hangs in
        // guest code is ended.
        status_ = waitFor(pid_, 2000);
        if (!status_) {
            int status = 0;
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status_ = status;
        }
    }
    if (eventFd_ >= 0) {
        close(eventFd_);
        eventFd_ = -1;
    }
    return status_.value_or(0);
}

std::string guestPath(Arch arch, const std::string& binDir)
{
    return binDir + (arch == Arch::i386 ? "/vantu-guest32" : "/vantu-guest64");
}

} // namespace vantu
