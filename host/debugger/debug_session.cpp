#include "host/debugger/debug_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/debugger/gdb_signals.h"
#include "host/debugger/hex_text.h"
#include "host/debugger/library_list.h"

namespace vantu::debugger {

namespace {

constexpr uint8_t int3 = 0xcc;

bool isFaultSignal(int signal) { return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE; }

} // namespace

DebugSession::~DebugSession()
{
    finish();
    for (int fd : {listenFd_, clientFd_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
    if (!boundPath_.empty())
        unlink(boundPath_.c_str());
}

std::string DebugSession::listen(std::string& error)
{
    listenFd_ = listenOn(settings_.address, error);
    if (listenFd_ < 0)
        return "";
    if (settings_.address.unixSocket)
        boundPath_ = settings_.address.path;
    waitingForEntry_ = settings_.waitAtEntry;
    std::string target = gdbTarget(settings_.address);
    std::string command = "gdb-multiarch " + settings_.program + " -ex 'target remote " + target + "'";
    announce_ = "gdb: connect to " + target + " (" + command + ")";
    return settings_.waitAtEntry ? "waiting at the program's entry for gdb on " + target + ": " + command
                                 : "gdb can attach on " + target + ": " + command;
}

bool DebugSession::attach(pid_t guest, std::string& error)
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // ptrace binds the tracer to one thread: the seizing one serves.
    std::mutex started;
    std::condition_variable ready;
    std::optional<bool> result;
    thread_ = std::thread([&, guest] {
        bool ok = tracee_.seize(guest, error);
        {
            std::lock_guard<std::mutex> lock(started);
            result = ok;
        }
        ready.notify_one();
        if (!ok)
            return;
        tracing_ = true;
        serve();
        // Whatever ended the loop, nobody waits on it any more.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        done_.notify_all();
    });
    std::unique_lock<std::mutex> lock(started);
    ready.wait(lock, [&] { return result.has_value(); });
    if (!*result) {
        lock.unlock();
        thread_.join();
    }
    return *result;
}

void DebugSession::call(const std::function<void()>& f)
{
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (quit_)
        return;
    uint64_t ticket = ++requestsPosted_;
    requests_.push_back(f);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    done_.wait(lock, [&] { return requestsServed_ >= ticket || quit_; });
}

void DebugSession::finish()
{
    if (!thread_.joinable())
        return;
    call([this] {
        quit_ = true;
        if (tracing_ && holdStill())
            detachGuest();
        closeClient();
    });
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    done_.notify_all();
}

protocol::Clock::duration DebugSession::timeStopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto total = stoppedTotal_;
    if (stoppedSince_)
        total += protocol::Clock::now() - *stoppedSince_;
    return total;
}

std::string DebugSession::endReason() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return endReason_;
}

void DebugSession::markStopped(bool stopped)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped && !stoppedSince_)
        stoppedSince_ = protocol::Clock::now();
    if (!stopped && stoppedSince_) {
        stoppedTotal_ += protocol::Clock::now() - *stoppedSince_;
        stoppedSince_.reset();
    }
}

void DebugSession::serve()
{
    while (!quit_) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        if (tracing_)
            fds.push_back({tracee_.stopDescriptor(), POLLIN, 0});
        int connection = clientFd_ >= 0 ? clientFd_ : (tracing_ ? listenFd_ : -1);
        if (connection >= 0)
            fds.push_back({connection, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        serveRequests();
        if (quit_)
            return;
        while (tracing_) {
            std::optional<TraceStopRecord> stop = tracee_.next();
            if (!stop)
                break;
            onStop(*stop);
        }
        if (connection >= 0 && (fds.back().revents & (POLLIN | POLLHUP | POLLERR))) {
            if (connection == listenFd_)
                acceptClient();
            else if (connection == clientFd_)
                readClient();
        }
    }
}

void DebugSession::serveRequests()
{
    char buffer[64];
    while (read(wake_[0], buffer, sizeof buffer) > 0) { }
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (requests_.empty())
                return;
            f = std::move(requests_.front());
            requests_.pop_front();
        }
        f();
        std::lock_guard<std::mutex> lock(mutex_);
        ++requestsServed_;
        done_.notify_all();
    }
}

// --- the runner's requests ---

void DebugSession::onLoaded(const protocol::event::Loaded& loaded)
{
    images_.clear();
    for (const protocol::ImageReport& image : loaded.images)
        images_.push_back({image.base, image.base + image.size});
    libraries_ = libraryList(loaded, settings_.modulesDir);
    const protocol::ImageReport* program = programImage(loaded);
    if (waitingForEntry_) {
        // /proc's memory file writes the breakpoint while the guest waits
        // for its Start command.
        waitingForEntry_ = program && program->entry != 0 && tracing_ &&
                           insertBreakpoint(program->entry, &BreakpointRecord::entry);
        // Without an entry to stop at, a debugger already there stops the
        // program now.
        if (!waitingForEntry_ && clientFd_ >= 0 && running_ && tracing_) {
            interruptPending_ = true;
            tracee_.interrupt();
        }
    }
}

void DebugSession::onEnding(int status)
{
    endStatus_ = status;
    if (replyOnStop_ && clientFd_ >= 0) {
        replyOnStop_ = false;
        send("W" + hexByte(static_cast<uint8_t>(status)));
    }
    running_ = false;
    tracing_ = false;
    markStopped(false);
}

// --- gdb's connection ---

void DebugSession::acceptClient()
{
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    clientFd_ = fd;
    reader_ = PacketReader();
    noAck_ = false;
    // One debugger at a time, and only the first: after it leaves the
    // program runs on alone.
    close(listenFd_);
    listenFd_ = -1;
    // Before the entry, gdb waits for the program to reach it.
    if (running_ && tracing_ && !waitingForEntry_) {
        interruptPending_ = true;
        tracee_.interrupt();
    }
}

void DebugSession::readClient()
{
    char buffer[4096];
    ssize_t n = recv(clientFd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n < 0 && errno == EINTR)
            return;
        // gdb went away without a word: the program runs on, as after detach.
        if (tracing_ && holdStill())
            detachGuest();
        closeClient();
        return;
    }
    reader_.feed(std::string_view(buffer, static_cast<size_t>(n)));
    while (clientFd_ >= 0) {
        std::optional<PacketEvent> event = reader_.next();
        if (!event)
            break;
        switch (event->kind) {
        case PacketEvent::Kind::Interrupt:
            if (tracing_ && running_ && !interruptPending_) {
                interruptPending_ = true;
                tracee_.interrupt();
            }
            break;
        case PacketEvent::Kind::BadPacket:
            if (!noAck_)
                (void)!::send(clientFd_, "-", 1, MSG_NOSIGNAL);
            else
                send("E01");
            break;
        case PacketEvent::Kind::Packet:
            if (!noAck_)
                (void)!::send(clientFd_, "+", 1, MSG_NOSIGNAL);
            handlePacket(event->data);
            break;
        }
    }
}

void DebugSession::closeClient()
{
    if (clientFd_ >= 0)
        close(clientFd_);
    clientFd_ = -1;
}

void DebugSession::send(const std::string& data)
{
    if (clientFd_ < 0)
        return;
    std::string framed = framePacket(data);
    for (size_t done = 0; done < framed.size();) {
        ssize_t n = ::send(clientFd_, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closeClient();
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void DebugSession::handlePacket(const std::string& packet)
{
    if (packet.empty()) {
        send("");
        return;
    }
    char first = packet[0];
    bool resumes = first == 'c' || first == 's' || first == 'C' || first == 'S' || (packet.rfind("vCont;", 0) == 0);
    if (resumes) {
        std::string error = answerResume(packet);
        if (!error.empty())
            send(error);
        return;
    }
    if (first == '?') {
        if (endStatus_)
            send("W" + hexByte(static_cast<uint8_t>(*endStatus_)));
        else if (running_ && tracing_)
            replyOnStop_ = true; // answered when the interrupt lands
        else
            send(stopReply_);
        return;
    }
    if (packet == "QStartNoAckMode") {
        send("OK");
        noAck_ = true;
        return;
    }
    if (first == 'k') {
        killGuest();
        return;
    }
    if (first == 'D') {
        if (tracing_ && holdStill())
            detachGuest();
        send("OK");
        closeClient();
        return;
    }
    send(answer(packet));
}

// --- the guest ---

DebugSession::StopRecord DebugSession::classify(const TraceStopRecord& stop)
{
    if (stop.ended)
        return {StopRecord::Kind::Ended, 0, 0};
    int signal = WSTOPSIG(stop.status);
    if ((stop.status >> 16) == PTRACE_EVENT_STOP)
        return {StopRecord::Kind::Interrupt, 0, 0};
    // Every kernel call is a SIGSYS for the guest's own handler: it goes on
    // at once, without a look at its details.
    if (signal != SIGTRAP && !isFaultSignal(signal))
        return {StopRecord::Kind::PassOn, signal, 0};
    siginfo_t info{};
    tracee_.signalInfo(info);
    if (signal == SIGTRAP) {
        uint64_t ip = tracee_.instructionPointer();
        if (info.si_code == SI_KERNEL && breakpoints_.count(ip - 1))
            return {StopRecord::Kind::Breakpoint, SIGTRAP, ip - 1};
        if (info.si_code == TRAP_HWBKPT)
            if (std::optional<WatchHitRecord> hit = debugRegisters_.hit(tracee_))
                return {StopRecord::Kind::Watchpoint, SIGTRAP, hit->address, hit->kind};
        // A step over a kernel call ends its system call with a trap of its
        // own, delivered after the SIGSYS: once the step goes through the
        // handler to its return point, that trap is stale.
        if ((info.si_code == TRAP_TRACE || info.si_code == TRAP_BRKPT) && stepReturn_ != 0)
            return {StopRecord::Kind::StaleStep, SIGTRAP, 0};
        if (stepping_ && (info.si_code == TRAP_TRACE || info.si_code == TRAP_BRKPT))
            return {StopRecord::Kind::StepDone, SIGTRAP, 0};
        return {StopRecord::Kind::PassOn, SIGTRAP, 0};
    }
    // A fault the kernel raised in the program or a module is the
    // program's; one in the guest's own code (its fault-safe copies) is the
    // guest's business.
    if (isFaultSignal(signal) && info.si_code > 0 && inImage(tracee_.instructionPointer()))
        return {StopRecord::Kind::Fault, signal, 0};
    return {StopRecord::Kind::PassOn, signal, 0};
}

void DebugSession::onStop(const TraceStopRecord& stop)
{
    StopRecord why = classify(stop);
    if (why.kind == StopRecord::Kind::Ended) {
        tracing_ = false;
        running_ = false;
        markStopped(false);
        if (endStatus_ && replyOnStop_) {
            replyOnStop_ = false;
            send("W" + hexByte(static_cast<uint8_t>(*endStatus_)));
        }
        return;
    }
    running_ = false;
    switch (why.kind) {
    case StopRecord::Kind::Interrupt:
        if (interruptPending_) {
            interruptPending_ = false;
            stopForGdb(SIGINT, "");
        } else {
            resumeUnseen(0);
        }
        return;
    case StopRecord::Kind::Breakpoint: {
        tracee_.setInstructionPointer(why.address);
        BreakpointRecord b = breakpoints_[why.address];
        if (b.stepReturn) {
            removeBreakpoint(why.address, &BreakpointRecord::stepReturn);
            stepReturn_ = 0;
        }
        if (b.entry) {
            removeBreakpoint(why.address, &BreakpointRecord::entry);
            waitingForEntry_ = false;
        }
        if (b.gdb)
            stopForGdb(SIGTRAP, "swbreak:;");
        else if (b.entry || stepping_)
            stopForGdb(SIGTRAP, "");
        else
            resumeUnseen(0); // a step's return point, reached after gdb went on
        return;
    }
    case StopRecord::Kind::Watchpoint: {
        static const char* const reasons[] = {"hwbreak:;", "watch:", "rwatch:", "awatch:"};
        std::string reason = reasons[static_cast<int>(why.watch)];
        if (why.watch != WatchKind::Execute)
            reason += hexNumber(why.address) + ";";
        stopForGdb(SIGTRAP, reason);
        return;
    }
    case StopRecord::Kind::StepDone: stopForGdb(SIGTRAP, ""); return;
    case StopRecord::Kind::StaleStep: resumeUnseen(0); return;
    case StopRecord::Kind::Fault:
        faultSignal_ = why.signal;
        if (clientFd_ < 0 && !announcedFault_) {
            announcedFault_ = true;
            std::cerr << "vantu: the program faulted (signal " << why.signal << "); " << announce_ << "\n";
        }
        stopForGdb(why.signal, "");
        return;
    case StopRecord::Kind::PassOn:
        if (interruptPending_) {
            // Held here for gdb; the signal goes on when gdb resumes.
            interruptPending_ = false;
            passOn_ = why.signal;
            stopForGdb(SIGINT, "");
        } else {
            resumeUnseen(why.signal);
        }
        return;
    case StopRecord::Kind::Ended: return;
    }
}

void DebugSession::stopForGdb(int signal, const std::string& extra)
{
    markStopped(true);
    stopReply_ = "T" + hexByte(static_cast<uint8_t>(gdbSignalOf(signal))) + extra + "thread:1;";
    if (replyOnStop_ && clientFd_ >= 0) {
        replyOnStop_ = false;
        send(stopReply_);
    }
}

void DebugSession::resumeUnseen(int signal)
{
    if (stepReturn_ != 0) {
        // On the way through a signal's handler to where the step resumes.
        tracee_.resume(false, signal);
    } else if (stepping_ && signal != 0) {
        // The signal's handler runs whole; the step ends where it returns.
        uint64_t ip = tracee_.instructionPointer();
        if (insertBreakpoint(ip, &BreakpointRecord::stepReturn))
            stepReturn_ = ip;
        tracee_.resume(false, signal);
    } else {
        tracee_.resume(stepping_, signal);
    }
    running_ = true;
}

void DebugSession::resume(bool step, int signal)
{
    stepping_ = step;
    int deliver = passOn_ ? passOn_ : signal;
    passOn_ = 0;
    faultSignal_ = 0;
    markStopped(false);
    resumeUnseen(deliver);
}

bool DebugSession::holdStill()
{
    if (!running_)
        return true;
    if (!interruptPending_)
        tracee_.interrupt();
    interruptPending_ = false;
    for (;;) {
        TraceStopRecord stop = tracee_.waitNext();
        StopRecord why = classify(stop);
        if (why.kind == StopRecord::Kind::Ended) {
            tracing_ = false;
            running_ = false;
            return false;
        }
        running_ = false;
        // The guest's own signal goes on when it is let go; a stop of the
        // debugger's own (a breakpoint, a watchpoint, a step) is undone.
        if (why.kind == StopRecord::Kind::Breakpoint)
            tracee_.setInstructionPointer(why.address);
        else if (why.kind == StopRecord::Kind::PassOn || why.kind == StopRecord::Kind::Fault)
            passOn_ = why.signal;
        return true;
    }
}

void DebugSession::detachGuest()
{
    removeAllBreakpoints();
    debugRegisters_.removeAll(tracee_);
    int signal = passOn_ ? passOn_ : faultSignal_;
    passOn_ = faultSignal_ = 0;
    tracee_.detach(signal);
    tracing_ = false;
    running_ = true;
    markStopped(false);
}

void DebugSession::killGuest()
{
    if (!tracing_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        endReason_ = "the debugger ended the program";
    }
    kill(tracee_.pid(), SIGKILL);
    markStopped(false);
}

bool DebugSession::insertBreakpoint(uint64_t address, bool BreakpointRecord::*flag)
{
    auto it = breakpoints_.find(address);
    if (it == breakpoints_.end()) {
        uint8_t original = 0;
        if (tracee_.readMemory(address, &original, 1) != 1 || tracee_.writeMemory(address, &int3, 1) != 1)
            return false;
        it = breakpoints_.emplace(address, BreakpointRecord{original}).first;
    }
    it->second.*flag = true;
    return true;
}

void DebugSession::removeBreakpoint(uint64_t address, bool BreakpointRecord::*flag)
{
    auto it = breakpoints_.find(address);
    if (it == breakpoints_.end())
        return;
    it->second.*flag = false;
    if (it->second.gdb || it->second.entry || it->second.stepReturn)
        return;
    tracee_.writeMemory(address, &it->second.original, 1);
    breakpoints_.erase(it);
}

void DebugSession::removeAllBreakpoints()
{
    stepReturn_ = 0;
    for (auto& [address, b] : breakpoints_)
        tracee_.writeMemory(address, &b.original, 1);
    breakpoints_.clear();
}

std::string DebugSession::readGuest(uint64_t address, size_t size)
{
    std::string bytes(size, '\0');
    bytes.resize(tracee_.readMemory(address, bytes.data(), size));
    // gdb sees the program's own bytes, not the breakpoints.
    for (auto it = breakpoints_.lower_bound(address); it != breakpoints_.end() && it->first < address + bytes.size();
         ++it)
        bytes[it->first - address] = static_cast<char>(it->second.original);
    return bytes;
}

bool DebugSession::writeGuest(uint64_t address, const std::string& bytes)
{
    std::string patched = bytes;
    for (auto it = breakpoints_.lower_bound(address); it != breakpoints_.end() && it->first < address + bytes.size();
         ++it) {
        it->second.original = static_cast<uint8_t>(bytes[it->first - address]);
        patched[it->first - address] = static_cast<char>(int3);
    }
    return tracee_.writeMemory(address, patched.data(), patched.size()) == patched.size();
}

bool DebugSession::inImage(uint64_t address) const
{
    for (const ImageSpanRecord& image : images_)
        if (address >= image.begin && address < image.end)
            return true;
    return false;
}

} // namespace vantu::debugger
