#include "host/guest/zygote.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/common/zygote_request.h"
#include "host/guest/seal.h"

namespace vantu::guest {

namespace {

struct Request {
    std::vector<std::string> arguments;
    int fds[zygote::descriptorCount];
    int received = 0;
};

void closeReceived(Request& r)
{
    for (int i = 0; i < r.received; ++i)
        close(r.fds[i]);
    r.received = 0;
}

// One request; false once the driver has closed the socket (or it broke).
// A malformed one comes back with `arguments` empty.
bool nextRequest(Request& r)
{
    char text[zygote::maxArgumentBytes];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * zygote::descriptorCount)];
    iovec io{text, sizeof text};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(zygote::socketFd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) { }
    if (n <= 0)
        return false;
    r.arguments.clear();
    r.received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (size_t at = 0; CMSG_LEN(sizeof(int) * (at + 1)) <= c->cmsg_len; ++at) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + sizeof(int) * at, sizeof fd);
                if (r.received < zygote::descriptorCount)
                    r.fds[r.received++] = fd;
                else
                    close(fd);
            }
    bool whole = !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && r.received == zygote::descriptorCount && n > 0 &&
                 text[n - 1] == '\0';
    if (whole)
        for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(r.arguments.back().size()) + 1)
            r.arguments.emplace_back(text + at);
    return true;
}

void answer(int32_t value)
{
    while (send(zygote::socketFd, &value, sizeof value, MSG_NOSIGNAL) < 0 && errno == EINTR) { }
}

// The child's first steps: its request's descriptors become 3 to 7 (the
// zygote's socket among the slots they replace), and it takes a process
// group of its own, so that no signal to a process group reaches the
// zygote or another guest.
void takeDescriptors(Request& r)
{
    int moved[zygote::descriptorCount];
    for (int i = 0; i < zygote::descriptorCount; ++i)
        if ((moved[i] = fcntl(r.fds[i], F_DUPFD_CLOEXEC, guestFds::report + 1)) < 0)
            _exit(127);
    closeReceived(r);
    for (int i = 0; i < zygote::descriptorCount; ++i)
        if (dup2(moved[i], guestFds::commands + i) < 0)
            _exit(127);
    for (int fd : moved)
        close(fd);
    setpgid(0, 0);
}

} // namespace

std::vector<std::string> serveAsZygote()
{
    // Nothing but the socket: the standard streams and any other slot go.
    close_range(0, zygote::socketFd - 1, 0);
    close_range(zygote::socketFd + 1, ~0u, 0);
    // Its guests would each drop the whole set, one capability at a time;
    // it keeps its capabilities themselves (a PID namespace needs one). A
    // guest still checks its set (one call, having inherited the knowledge
    // that it is empty), and fails as it would without this.
    emptyBoundingSet();
    Request r;
    while (nextRequest(r)) {
        if (r.arguments.empty()) {
            closeReceived(r);
            answer(-EINVAL);
            continue;
        }
        // A fork (no new stack) whose child is the driver's, in a PID
        // namespace of its own. The C library is not told, which a
        // single-threaded process can afford: raising a signal asks the
        // kernel for the thread's id.
        long pid = syscall(SYS_clone, CLONE_PARENT | CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
        if (pid == 0) {
            takeDescriptors(r);
            return std::move(r.arguments);
        }
        int error = errno;
        closeReceived(r);
        answer(pid > 0 ? static_cast<int32_t>(pid) : -error);
    }
    _exit(0);
}

} // namespace vantu::guest
