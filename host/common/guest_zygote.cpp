#include "host/common/guest_zygote.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/common/zygote_request.h"

namespace vantu {

namespace {

// A zygote answers at once; one that does not within this is taken as
// broken.
constexpr int answerMilliseconds = 5000;

} // namespace

GuestZygote::~GuestZygote() { end(); }

void GuestZygote::end()
{
    if (socket_ >= 0)
        close(socket_); // the zygote ends when its socket does
    socket_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) { }
    }
    pid_ = -1;
}

bool GuestZygote::start(const std::string& path, const PreparedRoot& root, std::string& error)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("cannot make the zygote's socket: ") + std::strerror(errno);
        return false;
    }
    bool started = startZygoteProcess(path, root, ends[0], pid_, error);
    close(ends[0]);
    if (!started) {
        close(ends[1]);
        pid_ = -1;
        return false;
    }
    socket_ = ends[1];
    return true;
}

bool GuestZygote::spawn(const std::vector<std::string>& arguments, std::span<const int> fds, pid_t& pid)
{
    if (socket_ < 0 || fds.size() != zygote::descriptorCount)
        return false;
    std::string text;
    for (const std::string& a : arguments)
        text.append(a).push_back('\0');
    if (text.size() > zygote::maxArgumentBytes)
        return false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * zygote::descriptorCount)] = {};
    iovec io{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * zygote::descriptorCount);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * zygote::descriptorCount);
    ssize_t sent;
    while ((sent = sendmsg(socket_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) { }
    int32_t answer = 0;
    pollfd p{socket_, POLLIN, 0};
    bool answered = sent == static_cast<ssize_t>(text.size());
    if (answered) {
        int ready;
        while ((ready = poll(&p, 1, answerMilliseconds)) < 0 && errno == EINTR) { }
        ssize_t n = -1;
        if (ready == 1)
            while ((n = recv(socket_, &answer, sizeof answer, 0)) < 0 && errno == EINTR) { }
        answered = n == sizeof answer;
    }
    if (!answered) {
        end();
        return false;
    }
    if (answer <= 0)
        return false;
    pid = answer;
    return true;
}

GuestZygote* GuestZygotes::forArch(Arch arch, const std::string& path, const PreparedRoot& root)
{
    int at = is64(arch) ? 1 : 0;
    std::lock_guard guard(lock_);
    if (!tried_[at]) {
        tried_[at] = true;
        std::string error;
        zygotes_[at].start(path, root, error);
    }
    return zygotes_[at].running() ? &zygotes_[at] : nullptr;
}

} // namespace vantu
