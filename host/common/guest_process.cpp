#include "host/common/guest_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantu {

GuestProcess::~GuestProcess() { finish(); }

bool GuestProcess::start(GuestArch arch, const std::string& binDir, std::string& error)
{
    // A guest that ended must show as a failed send, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string path = binDir + (arch == GuestArch::i386 ? "/vantu-guest32" : "/vantu-guest64");
    if (access(path.c_str(), X_OK) != 0) {
        error = "cannot run the guest " + path + ": " + std::strerror(errno);
        return false;
    }
    int commands[2];
    int events[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) {
        error = std::string("cannot make pipes: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // The child's channel ends become fds 3 and 4, kept across exec.
        // They are moved out of the way first: a pipe end may already be
        // fd 3 or 4, and dup2 onto itself would keep its close-on-exec flag.
        int commandEnd = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
        int eventEnd = fcntl(events[1], F_DUPFD_CLOEXEC, 10);
        dup2(commandEnd, 3);
        dup2(eventEnd, 4);
        execl(path.c_str(), path.c_str(), "--commands", "3", "--events", "4", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(commands[0]);
    close(events[1]);
    pid_ = pid;
    commandFd_ = commands[1];
    eventFd_ = events[0];
    return true;
}

bool GuestProcess::send(protocol::Command command, const protocol::Writer& payload)
{
    return commandFd_ >= 0 && protocol::send(commandFd_, static_cast<uint32_t>(command), payload);
}

std::optional<protocol::Message> GuestProcess::receive(int timeoutMs)
{
    if (eventFd_ < 0)
        return std::nullopt;
    if (timeoutMs >= 0) {
        pollfd p{eventFd_, POLLIN, 0};
        int ready;
        do
            ready = poll(&p, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            timedOut_ = true;
            return std::nullopt;
        }
    }
    return protocol::receive(eventFd_);
}

void GuestProcess::kill()
{
    if (pid_ > 0 && !status_)
        ::kill(pid_, SIGKILL);
}

int GuestProcess::finish()
{
    if (commandFd_ >= 0) {
        close(commandFd_);
        commandFd_ = -1;
    }
    if (pid_ > 0 && !status_) {
        int status = 0;
        // A guest whose channel closed ends by itself; one that hangs in
        // guest code is ended.
        for (int i = 0; i < 200; ++i) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = status;
                break;
            }
            usleep(i < 20 ? 1000 : 10000);
        }
        if (!status_) {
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

std::string executableDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace vantu
