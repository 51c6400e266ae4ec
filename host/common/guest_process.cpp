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
#include "host/common/guest_identity.h"
#include "host/common/guest_policy.h"
#include "host/common/prepared_root.h"
#include "host/common/zygote_request.h"

namespace vantu {

namespace {

// User (so the rest needs no privilege), mount (the empty root) and PID
// (no other process to see or signal). No network, IPC or UTS namespace:
// the guest's filters refuse every call that reaches what they would
// hide (sockets, System V IPC and message queues, the host name), and a
// network namespace alone costs more than the rest of the start together.
constexpr long namespaceFlags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID;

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

struct ChildPlan {
    int guestBinary;
    char* const* argv;
    bool namespaces;
    Identity identity;
    const char* uidMap;
    const char* gidMap;
    int mapped; // NobodyInside: readable once the driver has written the maps
    int commandEnd, eventEnd, sharedArea, policyEnd, report;
    // Joining a prepared root: its namespaces, the guest's own stack, and
    // what the joining child leaves for the driver.
    const PreparedRoot* root = nullptr;
    bool ownPidNamespace = true; // off for a zygote, whose guests each get one
    void* guestStack = nullptr;
    pid_t joinedGuest = 0;
    const char* joinFailed = nullptr; // with its errno
    int joinErrno = 0;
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
    // Its own process group, so that a signal to "my process group"
    // reaches nobody else. Not a session of its own: that would give each
    // guest a scheduler group (an autogroup) to make and take apart, and
    // a guest holds no descriptor of a terminal, nor may it make a call
    // that could reach one.
    setpgid(0, 0);
    if (plan.identity == Identity::Nobody) {
        if (!takeIds(guestOutsideIdWhenRoot))
            fail(otherFailure, "cannot run the guest as nobody");
    } else if (plan.namespaces) {
        const char* failed = plan.root ? takeIdsInJoinedNamespace(plan.identity)
                                       : takeIdsInNewNamespace(plan.identity, plan.uidMap, plan.gidMap, plan.mapped);
        if (failed)
            fail(sandboxLayerMissing, failed);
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
    // A zygote has its socket alone (in the commands' slot).
    for (int i = 0; i < count; ++i)
        if (from[i] >= 0 && (moved[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 10)) < 0)
            fail(otherFailure, "cannot pass the channel to the guest");
    int guestBinary = fcntl(plan.guestBinary, F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < count; ++i)
        if (guestBinary < 0 || (from[i] >= 0 && dup2(moved[i], to[i]) < 0))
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
        // id: the filters of earlier guests' ids go (this guest's other
        // phase stays, for the guest is handed both).
        std::erase_if(compiled, [&](const auto& entry) {
            pid_t pid = std::get<1>(entry.first);
            return pid != 1 && pid != settings.guestPid;
        });
        found = compiled.emplace(key, std::move(program)).first;
    }
    bpf = &found->second;
    return true;
}

// A batch's guest: joins the prepared root's user and mount namespaces
// (which sets its root and working folder to the empty root), starts the
// guest in a PID namespace of its own as the driver's child (CLONE_PARENT:
// a PID namespace that the prepared user namespace owns can be made only
// from inside it, which the multithreaded driver cannot enter), and ends.
int joinPreparedRoot(ChildPlan& plan)
{
    auto fail = [&](const char* what) {
        plan.joinFailed = what;
        plan.joinErrno = errno;
        return 1;
    };
    if (setns(plan.root->userNamespace(), CLONE_NEWUSER) != 0)
        return fail("cannot join the guests' user namespace");
    if (setns(plan.root->mountNamespace(), CLONE_NEWNS) != 0)
        return fail("cannot join the guests' mount namespace");
    auto guestMain = [](void* p) -> int { becomeGuest(*static_cast<const ChildPlan*>(p)); };
    long flags = SIGCHLD | CLONE_VM | CLONE_PARENT | (plan.ownPidNamespace ? CLONE_NEWPID : 0);
    pid_t pid = clone(guestMain, plan.guestStack, static_cast<int>(flags), &plan);
    if (pid < 0)
        return fail("cannot create the guest's PID namespace");
    plan.joinedGuest = pid;
    return 0;
}

// The driver's side of joinPreparedRoot: waits for the joining child
// (it ends as soon as the guest is started) and says why when it failed.
bool joined(pid_t joiner, const ChildPlan& plan, std::string& error)
{
    int status = 0;
    while (waitpid(joiner, &status, 0) < 0 && errno == EINTR) { }
    if (plan.joinedGuest > 0)
        return true;
    if (!plan.joinFailed)
        error = "cannot start the guest: the child that joins its namespaces ended with status " +
                std::to_string(status);
    else
        error = std::string(plan.joinFailed) + ": " + std::strerror(plan.joinErrno);
    return false;
}

// Starts the child that becomes the guest binary (for a prepared root, the
// child that joins it and starts that one) and returns once it runs the
// binary, or with why not. The child shares this process's memory until it
// execs, on a stack of its own: copying the driver's page tables for a
// child that only execs would make every thread of a busy driver (vantu
// batch) take a fault, and the machine a TLB flush, for each page it
// writes next. Until the exec the plan must stay: this waits for it
// (execWatch closes at the exec). A joining child shares the stack with
// the guest it starts (each has half). mappedGo: the driver's end of the
// go-ahead a NobodyInside child waits for once its maps are written.
// Nothing else is done in that wait: the child runs on this processor
// until its exec moves it (a woken task is often placed on its waker's
// processor), so work here would delay it by as long as it takes.
bool startChild(ChildPlan& plan, int mappedGo, pid_t& pid, bool& unavailable, std::string& error)
{
    long flags = SIGCHLD | CLONE_VM | (plan.namespaces && !plan.root ? namespaceFlags : 0);
    ChildStack stack;
    plan.guestStack = stack.middle();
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
    auto joinMain = [](void* p) -> int { return joinPreparedRoot(*static_cast<ChildPlan*>(p)); };
    auto child = static_cast<pid_t>(
        clone(plan.root ? joinMain : childMain, stack.top(), static_cast<int>(flags), &plan));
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
    if (child < 0) {
        int e = errno;
        if (plan.namespaces && (e == EPERM || e == EINVAL || e == ENOSPC || e == EUSERS)) {
            unavailable = true;
            error = std::string("cannot create the guest's namespaces (") + std::strerror(e) + "): " + enableNamespaces;
        } else {
            error = std::string("cannot start the guest: ") + std::strerror(e);
        }
        return false;
    }
    if (plan.root && !joined(child, plan, error)) {
        unavailable = plan.joinFailed != nullptr;
        return false;
    }
    pid = plan.root ? plan.joinedGuest : child;
    if (plan.identity == Identity::NobodyInside && !plan.root) {
        char go = 1;
        bool mapped = mapToNobody(child, error);
        if (!mapped || write(mappedGo, &go, 1) != 1) {
            unavailable = !mapped;
            if (mapped)
                error = std::string("cannot start the guest: ") + std::strerror(errno);
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            pid = -1;
            return false;
        }
    }
    return true;
}

// The process id a guest's filters name: 1 in its own PID namespace.
pid_t pidInFilters(const GuestSandbox& sandbox, pid_t pid) { return sandbox.namespaces ? 1 : pid; }

// A guest's two filters, loading then running, compiled once per setting;
// both empty without the allowlist.
bool guestPolicies(Arch arch, const GuestSandbox& sandbox, pid_t guestPid, const std::vector<uint8_t>* (&bpf)[2],
                   std::string& error)
{
    static const std::vector<uint8_t> none;
    const PolicyPhase phases[] = {PolicyPhase::Loading, PolicyPhase::Running};
    for (int k = 0; k < 2; ++k) {
        bpf[k] = &none;
        if (sandbox.allowlist && !cachedPolicy({arch, guestPid, sandbox.benchmarkSignal}, phases[k], bpf[k], error))
            return false;
    }
    return true;
}

// The two policies as the guest reads them: each a u32 byte count and its
// raw BPF.
bool writePolicies(int fd, Arch arch, const GuestSandbox& sandbox, pid_t guestPid, std::string& error)
{
    const std::vector<uint8_t>* bpf[2];
    if (!guestPolicies(arch, sandbox, guestPid, bpf, error))
        return false;
    for (const std::vector<uint8_t>* phase : bpf) {
        auto size = static_cast<uint32_t>(phase->size());
        if (!writeAll(fd, &size, sizeof size) || !writeAll(fd, phase->data(), phase->size())) {
            error = std::string("cannot hand the guest its system-call policy: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void closeEnd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

void compileFiltersAhead(const GuestSandbox& sandbox)
{
    if (!sandbox.namespaces)
        return;
    std::string error;
    const std::vector<uint8_t>* bpf[2];
    for (Arch arch : {Arch::i386, Arch::x86_64})
        guestPolicies(arch, sandbox, pidInFilters(sandbox, 0), bpf, error);
}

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
    bool policiesWritten = writePolicies(ends.policy[1], arch, sandbox, pidInFilters(sandbox, pid_), error);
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
    // A batch's guests join the batch's prepared root.
    const PreparedRoot* root = sandbox.namespaces ? sandbox.preparedRoot : nullptr;
    if (!sandbox.namespaces)
        args.push_back("--without-namespaces");
    if (root)
        args.push_back("--in-prepared-root");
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
    Identity identity = guestIdentity(sandbox.namespaces);
    OwnIdMaps maps = ownIdMaps();
    ChildPlan plan{ends.guestBinary, argv.data(),      sandbox.namespaces, identity,
                   maps.uid.c_str(), maps.gid.c_str(), ends.mapped[0],     ends.commands[0],
                   ends.events[1],   shared_->fd(),    ends.policy[0],     ends.report[1]};
    plan.root = root;
    // From the worker's zygote when it has one: no exec, no C library
    // start. A zygote that cannot serve leaves the guest to the exec.
    bool forked = false;
    if (root && sandbox.zygotes) {
        int fds[] = {plan.commandEnd, plan.eventEnd, plan.sharedArea, plan.policyEnd, plan.report};
        GuestZygote* zygote = sandbox.zygotes->forArch(arch, path, *root);
        forked = zygote && zygote->spawn(args, fds, pid_);
    }
    if (!forked && !startChild(plan, ends.mapped[1], pid_, sandboxUnavailable_, error))
        return false;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    ends.closeChildEnds();
    shared_->closeDescriptor();
    return true;
}

bool startZygoteProcess(const std::string& path, const PreparedRoot& root, int socketEnd, pid_t& pid,
                        std::string& error)
{
    int binary = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (binary < 0) {
        error = "cannot run the guest " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string program = path, zygoteArgument = zygote::argument;
    char* argv[] = {program.data(), zygoteArgument.data(), nullptr};
    // Its socket alone, in the commands' slot; in the driver's PID
    // namespace, so that the guests it makes are the driver's children
    // with ids the driver knows, each in a PID namespace of its own.
    ChildPlan plan{binary, argv, true, guestIdentity(true), nullptr, nullptr, -1, socketEnd, -1, -1, -1, -1};
    plan.root = &root;
    plan.ownPidNamespace = false;
    bool unavailable = false;
    bool started = startChild(plan, -1, pid, unavailable, error);
    close(binary);
    return started;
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
