#include "host/common/guest_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "host/common/guest_fds.h"
#include "host/common/guest_policy.h"

namespace vantu {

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

constexpr char sandboxLayerMissing = guestFds::reportLayerMissing;
constexpr char otherFailure = guestFds::reportOtherFailure;

// Released guests not yet reaped (killed, so they go by themselves).
std::mutex releasedLock;
std::vector<pid_t> released;

// Waits up to `milliseconds` for the child to end, woken the moment it
// does (its pidfd), and takes its wait status.
std::optional<int> waitFor(pid_t pid, int pidfd, int milliseconds)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, milliseconds) < 0 && errno == EINTR) { }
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

bool writeAll(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// How the child takes on its ids.
enum class Identity {
    Caller,       // as the caller (not root): its own ids, mapped to root inside by the child itself
    NobodyInside, // root, with namespaces: the driver maps the namespace's root to nobody, the child becomes it
    Nobody,       // root, without namespaces: the child becomes nobody
};

struct ChildPlan {
    int guestBinary;
    char* const* argv;
    bool namespaces;
    Identity identity;
    const char* uidMap;
    const char* gidMap;
    int mapped; // NobodyInside: readable once the driver has written the maps
    int commandEnd, eventEnd, sharedArea, policyEnd, report;
};

// No supplementary groups, and `id` for every user and group id. By
// system call: glibc's wrappers would ask threads that exist only in the
// parent to change theirs too, and wait for them forever.
bool takeIds(unsigned id)
{
    return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, id, id, id) == 0 &&
           syscall(SYS_setresuid, id, id, id) == 0;
}

// The stack the child runs on between clone and exec.
struct ChildStack {
    static constexpr size_t size = 64u << 10;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ChildStack()
    {
        if (base == MAP_FAILED)
            base = nullptr;
    }
    ~ChildStack()
    {
        if (base)
            munmap(base, size);
    }
    void* top() const { return static_cast<char*>(base) + size; }
};

// The child between clone and exec: only system calls, no allocation. It
// shares the driver's memory, so it writes nothing but its own stack.
[[noreturn]] void becomeGuest(const ChildPlan& plan)
{
    auto fail = [&](char kind, const char* what) {
        const char* why = std::strerror(errno);
        char k[1] = {kind};
        if (write(plan.report, k, 1) == 1 && writeText(plan.report, what) && writeText(plan.report, ": ") &&
            writeText(plan.report, why) && kind == sandboxLayerMissing)
            writeText(plan.report, ": ") && writeText(plan.report, enableNamespaces);
        _exit(127);
    };
    // Its own session: no terminal, and a signal to "my process group"
    // reaches nobody else.
    setsid();
    uid_t nobody = guestOutsideIdWhenRoot;
    switch (plan.identity) {
    case Identity::Caller:
        if (plan.namespaces) {
            // The child shares the driver's memory, whose non-dumpable flag
            // makes /proc/self root's: the maps could not be written by a
            // user. The flag is the driver's too, so it is lifted for these
            // three writes alone, not for the driver's whole run.
            prctl(PR_SET_DUMPABLE, 1);
            bool mapped = writeFile("/proc/self/setgroups", "deny") && writeFile("/proc/self/uid_map", plan.uidMap) &&
                          writeFile("/proc/self/gid_map", plan.gidMap);
            prctl(PR_SET_DUMPABLE, 0);
            if (!mapped)
                fail(sandboxLayerMissing, "cannot map the guest's user namespace");
        }
        break;
    case Identity::NobodyInside: {
        char byte;
        if (read(plan.mapped, &byte, 1) != 1)
            _exit(127); // the driver gave up; it reports why
        // Root inside is nobody outside: taking it on leaves root's own ids.
        if (!takeIds(0))
            fail(sandboxLayerMissing, "cannot become the root of the guest's user namespace");
        break;
    }
    case Identity::Nobody:
        if (!takeIds(nobody))
            fail(otherFailure, "cannot run the guest as nobody");
        break;
    }
    // After the change of ids, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The channel, the shared area, the policy and the report become fds 3
    // to 7, kept across exec. They are moved out of the way first: an end
    // may already be one of them, and dup2 onto itself would keep its
    // close-on-exec flag.
    int from[] = {plan.commandEnd, plan.eventEnd, plan.sharedArea, plan.policyEnd, plan.report};
    int to[] = {guestFds::commands, guestFds::events, guestFds::shared, guestFds::policy, guestFds::report};
    constexpr int count = sizeof from / sizeof from[0];
    int moved[count];
    for (int i = 0; i < count; ++i)
        if ((moved[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 10)) < 0)
            fail(otherFailure, "cannot pass the channel to the guest");
    int guestBinary = fcntl(plan.guestBinary, F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < count; ++i)
        if (guestBinary < 0 || dup2(moved[i], to[i]) < 0)
            fail(otherFailure, "cannot pass the channel to the guest");
    // By descriptor: nobody may lack the right to search the path to it.
    // With no environment: the guest reads none, and a variable could
    // change how its C library starts (GLIBC_TUNABLES, MALLOC_*).
    char* const noEnvironment[] = {nullptr};
    fexecve(guestBinary, plan.argv, noEnvironment);
    fail(otherFailure, "cannot run the guest");
    _exit(127);
}

// A guest's filter, compiled once per process for each setting: a
// batch's guests all see themselves as process 1, so theirs are the same.
bool cachedPolicy(const PolicySettings& settings, PolicyPhase phase, const std::vector<uint8_t>*& bpf,
                  std::string& error)
{
    using Key = std::tuple<Arch, pid_t, bool, PolicyPhase>;
    static std::mutex lock;
    static std::map<Key, std::vector<uint8_t>> compiled;
    Key key{settings.arch, settings.guestPid, settings.benchmarkSignal, phase};
    std::lock_guard guard(lock);
    auto found = compiled.find(key);
    if (found == compiled.end()) {
        std::vector<uint8_t> program;
        if (!compileGuestPolicy(settings, phase, program, error))
            return false;
        // A driver without namespaces gives each guest its own process
        // id: those filters are not kept.
        if (settings.guestPid != 1)
            compiled.clear();
        found = compiled.emplace(key, std::move(program)).first;
    }
    bpf = &found->second;
    return true;
}

// The two policies as the guest reads them: each a u32 byte count and its
// raw BPF; both empty without the allowlist.
bool writePolicies(int fd, Arch arch, const GuestSandbox& sandbox, pid_t guestPid, std::string& error)
{
    static const std::vector<uint8_t> none;
    for (PolicyPhase phase : {PolicyPhase::Loading, PolicyPhase::Running}) {
        const std::vector<uint8_t>* bpf = &none;
        if (sandbox.allowlist && !cachedPolicy({arch, guestPid, sandbox.benchmarkSignal}, phase, bpf, error))
            return false;
        auto size = static_cast<uint32_t>(bpf->size());
        if (!writeAll(fd, &size, sizeof size) || !writeAll(fd, bpf->data(), bpf->size())) {
            error = std::string("cannot hand the guest its system-call policy: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Root's guest: its namespace's root is nobody outside. Only a process
// with CAP_SETUID outside may write such a map, so the driver writes it.
bool mapToNobody(pid_t pid, std::string& error)
{
    std::string map = "0 " + std::to_string(guestOutsideIdWhenRoot) + " 1";
    std::string proc = "/proc/" + std::to_string(pid);
    if (writeFile((proc + "/uid_map").c_str(), map.c_str()) && writeFile((proc + "/gid_map").c_str(), map.c_str()))
        return true;
    error = std::string("cannot map the guest's user namespace: ") + std::strerror(errno);
    return false;
}

// Whether this process is root with nobody to become: in a user namespace
// of its own that maps only root (unshare --map-root-user) it is someone
// else outside already, and nobody does not exist there.
bool readRootWithNobody()
{
    if (geteuid() != 0)
        return false;
    FILE* map = std::fopen("/proc/self/uid_map", "re");
    if (!map)
        return false;
    bool found = false;
    unsigned long inside = 0, outside = 0, count = 0;
    while (!found && std::fscanf(map, "%lu %lu %lu", &inside, &outside, &count) == 3)
        found = guestOutsideIdWhenRoot >= inside && guestOutsideIdWhenRoot - inside < count;
    std::fclose(map);
    return found;
}

// Asked once: neither answer changes while the driver runs.
bool rootWithNobody()
{
    static const bool answer = readRootWithNobody();
    return answer;
}

void closeEnd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

void prepareDriverProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_DUMPABLE, 0);
}

// Every descriptor start makes; whatever is left open when start returns
// is closed here, on every path.
struct GuestProcess::StartEnds {
    int commands[2] = {-1, -1};
    int events[2] = {-1, -1};
    int policy[2] = {-1, -1};
    int report[2] = {-1, -1};
    int mapped[2] = {-1, -1};
    int guestBinary = -1;
    ~StartEnds()
    {
        for (int* pair : {commands, events, policy, report, mapped})
            for (int i = 0; i < 2; ++i)
                closeEnd(pair[i]);
        closeEnd(guestBinary);
    }
    bool open(const std::string& path, std::string& error)
    {
        guestBinary = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (guestBinary < 0) {
            error = "cannot run the guest " + path + ": " + std::strerror(errno);
            return false;
        }
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 || pipe2(events, O_CLOEXEC) != 0 ||
            pipe2(policy, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
            error = std::string("cannot make the guest's channel: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The child's ends, once it holds its own copies.
    void closeChildEnds()
    {
        closeEnd(commands[0]);
        closeEnd(events[1]);
        closeEnd(policy[0]);
        closeEnd(report[1]);
        closeEnd(mapped[0]);
        closeEnd(guestBinary);
    }
};

GuestProcess::~GuestProcess()
{
    finish();
    events_.reset();
    if (areas_ && shared_) {
        areas_->giveBack(std::move(shared_), pidfd_);
        pidfd_ = -1;
    }
    closeEnd(pidfd_);
}

bool GuestProcess::start(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox)
{
    return begin(arch, binDir, error, sandbox) && awaitSealed(error);
}

bool GuestProcess::begin(Arch arch, const std::string& binDir, std::string& error, const GuestSandbox& sandbox)
{
    std::string path = guestPath(arch, binDir);
    if (access(path.c_str(), X_OK) != 0) {
        error = "cannot run the guest " + path + ": " + std::strerror(errno);
        return false;
    }
    StartEnds ends;
    if (!ends.open(path, error))
        return false;
    areas_ = sandbox.areas;
    if (areas_) {
        shared_ = areas_->take(sandbox.memoryBytes, error);
    } else if (shared_ = std::make_unique<SharedArea>(); !shared_->create(sandbox.memoryBytes, error, false)) {
        shared_.reset();
    }
    if (!shared_)
        return false;
    if (!launch(path, arch, sandbox, ends, error))
        return false;
    // Its thread started once the guest is on its way, not before.
    if (!sandbox.warmFramebuffer)
        shared_->allocateFirstFramebufferMeanwhile();
    commandFd_ = ends.commands[1];
    ends.commands[1] = -1;
    eventFd_ = ends.events[0];
    ends.events[0] = -1;
    // The doorbell is emptied without waiting.
    fcntl(eventFd_, F_SETFL, fcntl(eventFd_, F_GETFL) | O_NONBLOCK);
    sealReport_ = ends.report[0];
    ends.report[0] = -1;
    bool policiesWritten = writePolicies(ends.policy[1], arch, sandbox, sandbox.namespaces ? 1 : pid_, error);
    closeEnd(ends.policy[1]);
    if (!policiesWritten) {
        kill();
        finish();
        return false;
    }
    return true;
}

bool GuestProcess::launch(const std::string& path, Arch arch, const GuestSandbox& sandbox, StartEnds& ends,
                          std::string& error)
{
    std::vector<std::string> args = {path,
                                     "--commands",
                                     std::to_string(guestFds::commands),
                                     "--events",
                                     std::to_string(guestFds::events),
                                     "--shared",
                                     std::to_string(guestFds::shared),
                                     "--policy",
                                     std::to_string(guestFds::policy),
                                     "--report",
                                     std::to_string(guestFds::report),
                                     "--memory",
                                     std::to_string(sandbox.memoryBytes)};
    if (!sandbox.namespaces)
        args.push_back("--without-namespaces");
    if (!sandbox.allowlist)
        args.push_back("--without-allowlist");
    if (sandbox.warmFramebuffer)
        args.push_back("--warm-framebuffer");
    if (sandbox.areas)
        args.push_back("--reused-area");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    bool root = rootWithNobody();
    Identity identity = !root ? Identity::Caller : sandbox.namespaces ? Identity::NobodyInside : Identity::Nobody;
    std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
    std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
    ChildPlan plan{ends.guestBinary, argv.data(),    sandbox.namespaces, identity,
                   uidMap.c_str(),   gidMap.c_str(), ends.mapped[0],     ends.commands[0],
                   ends.events[1],   shared_->fd(),  ends.policy[0],     ends.report[1]};

    // The child shares this process's memory until it execs, on a stack of
    // its own: copying the driver's page tables for a child that only
    // execs would make every thread of a busy driver (vantu batch) take a
    // fault, and the machine a TLB flush, for each page it writes next.
    // Until the exec the plan must stay: the driver waits for it (execWatch
    // closes at the exec) before this frame goes.
    long flags = SIGCHLD | CLONE_VM | (sandbox.namespaces ? namespaceFlags : 0);
    ChildStack stack;
    int execWatch[2];
    if (!stack.base || pipe2(execWatch, O_CLOEXEC) != 0) {
        error = std::string("cannot start the guest: ") + std::strerror(errno);
        return false;
    }
    // Above the numbers the child gives the channel (its dup2 would close
    // the watch before the exec).
    if (int high = fcntl(execWatch[1], F_DUPFD_CLOEXEC, guestFds::report + 1); high >= 0) {
        close(execWatch[1]);
        execWatch[1] = high;
    } else {
        error = std::string("cannot start the guest: ") + std::strerror(errno);
        close(execWatch[0]);
        close(execWatch[1]);
        return false;
    }
    auto childMain = [](void* p) -> int { becomeGuest(*static_cast<const ChildPlan*>(p)); };
    auto pid = static_cast<pid_t>(clone(childMain, stack.top(), static_cast<int>(flags), &plan));
    close(execWatch[1]);
    struct ExecWait {
        int fd;
        ~ExecWait()
        {
            char byte;
            while (read(fd, &byte, 1) < 0 && errno == EINTR) { }
            close(fd);
        }
    } execWait{execWatch[0]};
    if (pid < 0) {
        int e = errno;
        if (sandbox.namespaces && (e == EPERM || e == EINVAL || e == ENOSPC || e == EUSERS)) {
            sandboxUnavailable_ = true;
            error = std::string("cannot create the guest's namespaces (") + std::strerror(e) + "): " + enableNamespaces;
        } else {
            error = std::string("cannot start the guest: ") + std::strerror(e);
        }
        return false;
    }
    pid_ = pid;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ends.closeChildEnds();
    shared_->closeDescriptor();
    if (identity == Identity::NobodyInside) {
        char go = 1;
        bool mapped = mapToNobody(pid, error);
        if (!mapped || write(ends.mapped[1], &go, 1) != 1) {
            sandboxUnavailable_ = !mapped;
            if (mapped)
                error = std::string("cannot start the guest: ") + std::strerror(errno);
            kill();
            finish();
            return false;
        }
    }
    closeEnd(ends.mapped[1]);
    return true;
}

bool GuestProcess::awaitSealed(std::string& error)
{
    if (sealReport_ < 0) {
        error = "the guest was not started";
        return false;
    }
    // The guest writes why it could not be sealed, or nothing: it closes
    // the report once the loading filter is in place.
    std::string failure;
    char buffer[512];
    for (ssize_t n; (n = read(sealReport_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        failure.append(buffer, static_cast<size_t>(n));
    }
    closeEnd(sealReport_);
    if (!failure.empty()) {
        sandboxUnavailable_ = failure[0] == sandboxLayerMissing;
        error = failure.substr(1);
        finish();
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        error = "the guest ended before it was sealed";
        finish();
        return false;
    }
    events_.emplace(std::make_unique<RingSource>(*shared_, eventFd_), protocol::eventSizeLimit);
    return true;
}

bool GuestProcess::load(protocol::command::Load load, LoadFiles& files, protocol::Deadline deadline)
{
    load.files = files.records();
    bool sent = sendEncoded(protocol::Kind<protocol::command::Load>::number, wire::encode(load), deadline,
                            files.descriptors());
    files.close();
    return sent;
}

protocol::Received GuestProcess::receive(protocol::Message& out, protocol::Deadline deadline)
{
    if (eventFd_ < 0 || !events_)
        return protocol::Received::Ended;
    return events_->next(out, deadline);
}

std::optional<std::span<const uint8_t>> GuestProcess::framePixels(const protocol::event::Frame& frame) const
{
    if (!shared_)
        return std::nullopt;
    return shared_->arenaBytes(frame.pixelsOffset, protocol::framePixelBytes(frame));
}

const std::string& GuestProcess::receiveError() const
{
    static const std::string none;
    return events_ ? events_->error() : none;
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

void GuestProcess::kill()
{
    if (pid_ > 0 && !status_)
        ::kill(pid_, SIGKILL);
}

int GuestProcess::finish()
{
    closeEnd(sealReport_);
    closeEnd(commandFd_);
    if (shared_ && shared_->control())
        markDriverGone(*shared_->control());
    if (pid_ > 0 && !status_) {
        // A guest whose channel closed ends by itself; one that hangs in
        // guest code is ended.
        status_ = waitFor(pid_, pidfd_, 2000);
        if (!status_) {
            int status = 0;
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status_ = status;
        }
    }
    closeEnd(eventFd_);
    return status_.value_or(0);
}

std::string guestPath(Arch arch, const std::string& binDir)
{
    return binDir + (arch == Arch::i386 ? "/vantu-guest32" : "/vantu-guest64");
}

} // namespace vantu
