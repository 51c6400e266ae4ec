/*
 * Drives one guest process by ptrace requests and through its /proc mem file. seize() has to
 * succeed first: it attaches, opens the memory and starts the waiter thread, which sends stops as
 * TraceStopRecords for next() or waitNext() to read back. Apart from interrupt(), the later ptrace
 * requests need a stopped guest, so a caller takes a stop, reads or changes registers, then calls
 * resume() or detach().
 */
#include "host/debugger/tracee.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantu::debugger {

Tracee::~Tracee()
{
    // Joined before the pipe closes, since the thread still writes to it; this blocks until
    // waitForStops() returns.
    joinWaiter();
    for (int fd : {memory_, stops_[0], stops_[1]})
        if (fd >= 0)
            close(fd);
}

bool Tracee::seize(pid_t pid, std::string& error)
{
    if (pipe2(stops_, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // The guest dies with the runner, as it does untraced.
    if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL)) != 0) {
        error = std::string("cannot trace the guest: ") + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    std::string path = "/proc/" + std::to_string(pid) + "/mem";
    memory_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (memory_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Started last, because the thread reads pid_ and stops_ without a lock.
    waiter_ = std::thread([this] { waitForStops(); });
    return true;
}

void Tracee::waitForStops()
{
    // Looks without reaping first: the guest's end is for its starter to
    // collect, a stop is taken here.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
            break;
        // Takes the stop that waitid left in place; otherwise the next round would see the same
        // one again.
        int status = 0;
        if (waitpid(pid_, &status, __WALL) != pid_)
            break;
        TraceStopRecord stop{false, status};
        // A record is far smaller than PIPE_BUF, so it goes in whole and the reader never gets
        // half of one.
        if (write(stops_[1], &stop, sizeof stop) != sizeof stop)
            return;
    }
    TraceStopRecord end{true, 0};
    (void)!write(stops_[1], &end, sizeof end);
}

std::optional<TraceStopRecord> Tracee::next()
{
    // With a timeout of 0 this does not wait; if poll fails, a queued record stays in the pipe for
    // a later call.
    pollfd p{stops_[0], POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return std::nullopt;
    return waitNext();
}

TraceStopRecord Tracee::waitNext()
{
    TraceStopRecord stop;
    for (;;) {
        ssize_t n = read(stops_[0], &stop, sizeof stop);
        if (n == sizeof stop)
            return stop;
        if (n < 0 && errno == EINTR)
            continue;
        // Another read error or a short read counts as the guest's end, so the caller does not
        // retry for ever.
        return {true, 0};
    }
}

void Tracee::joinWaiter()
{
    if (waiter_.joinable())
        waiter_.join();
}

// Only asks for a stop: the stop itself arrives later, through the pipe.
bool Tracee::interrupt() { return ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0; }

bool Tracee::resume(bool step, int signal)
{
    return ptrace(step ? PTRACE_SINGLESTEP : PTRACE_CONT, pid_, nullptr,
                  reinterpret_cast<void*>(static_cast<intptr_t>(signal))) == 0;
}

bool Tracee::detach(int signal)
{
    return ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal))) == 0;
}

bool Tracee::signalInfo(siginfo_t& info) { return ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &info) == 0; }

bool Tracee::readState(MachineStateRecord& state)
{
    // The general registers are filled first, so after a false return the state may be half new.
    iovec fp{&state.floating, sizeof state.floating};
    return ptrace(PTRACE_GETREGS, pid_, nullptr, &state.general) == 0 &&
           ptrace(PTRACE_GETREGSET, pid_, reinterpret_cast<void*>(NT_PRFPREG), &fp) == 0;
}

bool Tracee::writeState(const MachineStateRecord& state)
{
    iovec fp{const_cast<user_fpregs_struct*>(&state.floating), sizeof state.floating};
    return ptrace(PTRACE_SETREGS, pid_, nullptr, &state.general) == 0 &&
           ptrace(PTRACE_SETREGSET, pid_, reinterpret_cast<void*>(NT_PRFPREG), &fp) == 0;
}

uint64_t Tracee::instructionPointer()
{
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0)
        return 0;
    return regs.rip;
}

bool Tracee::setInstructionPointer(uint64_t ip)
{
    user_regs_struct regs{};
    // PTRACE_SETREGS replaces the whole set, so the other registers are read first and written
    // back unchanged.
    if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0)
        return false;
    regs.rip = ip;
    return ptrace(PTRACE_SETREGS, pid_, nullptr, &regs) == 0;
}

std::optional<uint64_t> Tracee::readDebugRegister(int number)
{
    // The peeked value is itself the return value and may be -1, so only errno tells a failure,
    // and it must be cleared first.
    errno = 0;
    long value = ptrace(PTRACE_PEEKUSER, pid_, offsetof(struct user, u_debugreg) + number * sizeof(long), nullptr);
    if (errno != 0)
        return std::nullopt;
    return static_cast<uint64_t>(value);
}

bool Tracee::writeDebugRegister(int number, uint64_t value)
{
    return ptrace(PTRACE_POKEUSER, pid_, offsetof(struct user, u_debugreg) + number * sizeof(long),
                  reinterpret_cast<void*>(value)) == 0;
}

size_t Tracee::readMemory(uint64_t address, void* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // A transfer may stop short, for instance where mapped memory ends. With size 100, a first
        // read of 60 and a failing second one return 60.
        ssize_t n = pread(memory_, static_cast<char*>(out) + done, size - done, static_cast<off_t>(address + done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t Tracee::writeMemory(uint64_t address, const void* bytes, size_t size)
{
    // A result below size means that many leading bytes have already been changed.
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(memory_, static_cast<const char*>(bytes) + done, size - done,
                           static_cast<off_t>(address + done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace vantu::debugger
