#include "host/common/message_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vantu::protocol {

int pollTimeout(Deadline deadline)
{
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

namespace {

// Waits until fd is ready for `events`; false when the deadline passed first.
bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = poll(&p, 1, pollTimeout(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // let the read or write report the error
    }
}

bool passed(Deadline deadline) { return deadline && Clock::now() >= *deadline; }

} // namespace

ByteSource::Got PipeSource::read(uint8_t* into, size_t size, Deadline deadline, size_t& got, std::string& error)
{
    got = 0;
    for (;;) {
        if (stagedBegin_ < stagedEnd_) {
            got = std::min(size, stagedEnd_ - stagedBegin_);
            std::memcpy(into, staged_.data() + stagedBegin_, got);
            stagedBegin_ += got;
            return Got::Bytes;
        }
        if (deadline && !waitFor(fd_, POLLIN, deadline))
            return Got::TimedOut;
        bool direct = size >= staged_.size();
        ssize_t n = direct ? ::read(fd_, into, size) : ::read(fd_, staged_.data(), staged_.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            error = std::string("cannot read the channel: ") + std::strerror(errno);
            return Got::Failed;
        }
        if (n == 0)
            return Got::Ended;
        if (direct) {
            got = static_cast<size_t>(n);
            return Got::Bytes;
        }
        stagedBegin_ = 0;
        stagedEnd_ = static_cast<size_t>(n);
    }
}

MessageReader::Filled MessageReader::fill(uint8_t* into, size_t size, Deadline deadline, size_t& got)
{
    got = 0;
    while (got < size) {
        size_t n = 0;
        switch (source_->read(into + got, size - got, deadline, n, error_)) {
        case ByteSource::Got::Bytes: got += n; break;
        case ByteSource::Got::Ended: return Filled::Ended;
        case ByteSource::Got::TimedOut: return Filled::TimedOut;
        case ByteSource::Got::Failed: return Filled::Failed;
        }
    }
    return Filled::Yes;
}

Received MessageReader::next(Message& out, Deadline deadline)
{
    if (passed(deadline))
        return Received::TimedOut;
    uint32_t header[2];
    size_t got = 0;
    switch (fill(reinterpret_cast<uint8_t*>(header), sizeof header, deadline, got)) {
    case Filled::Yes: break;
    case Filled::TimedOut: return Received::TimedOut;
    case Filled::Ended:
        if (got == 0)
            return Received::Ended;
        error_ = "the channel ended inside a message header";
        return Received::Broken;
    case Filled::Failed: return Received::Broken;
    }
    std::optional<uint64_t> limit = limit_(header[0]);
    if (!limit) {
        error_ = "a message of unknown kind " + std::to_string(header[0]);
        return Received::Broken;
    }
    if (header[1] > *limit) {
        error_ = "a message of kind " + std::to_string(header[0]) + " announcing " + std::to_string(header[1]) +
                 " bytes, above its limit of " + std::to_string(*limit);
        return Received::Broken;
    }
    out.kind = header[0];
    out.size = header[1];
    // Not zeroed: the pages are touched only as the bytes arrive.
    out.data.reset(new (std::nothrow) uint8_t[out.size == 0 ? 1 : out.size]);
    if (!out.data) {
        error_ = "no memory for a message of " + std::to_string(out.size) + " bytes";
        return Received::Broken;
    }
    switch (fill(out.data.get(), out.size, deadline, got)) {
    case Filled::Yes: return Received::Message;
    case Filled::TimedOut: return Received::TimedOut;
    case Filled::Ended:
        error_ = "the channel ended after " + std::to_string(got) + " of a message's " + std::to_string(out.size) +
                 " bytes";
        return Received::Broken;
    case Filled::Failed: return Received::Broken;
    }
    return Received::Broken;
}

namespace {

// The first byte of a message with the descriptors attached.
bool sendWithFiles(int fd, const uint8_t* first, std::span<const int> files, Deadline deadline)
{
    std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * files.size()));
    for (;;) {
        iovec io{const_cast<uint8_t*>(first), 1};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control.data();
        m.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
        std::memcpy(CMSG_DATA(c), files.data(), sizeof(int) * files.size());
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline) && passed(deadline))
                return false;
            continue;
        }
        return false;
    }
}

} // namespace

bool sendMessage(int fd, uint32_t kind, wire::Encoded payload, Deadline deadline, std::span<const int> files)
{
    if (fd < 0 || !payload.frame(kind))
        return false;
    if (deadline) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK))
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    auto writeAll = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                if (!waitFor(fd, POLLOUT, deadline) && passed(deadline))
                    return false;
                continue;
            }
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    };
    size_t from = 0;
    if (!files.empty()) {
        if (!sendWithFiles(fd, payload.bytes.data(), files, deadline))
            return false;
        from = 1; // the header's first byte: every splice lies after the header
    }
    for (const wire::Encoded::Splice& s : payload.splices) {
        if (!writeAll(payload.bytes.data() + from, s.at - from) || !writeAll(s.data.data(), s.data.size()))
            return false;
        from = s.at;
    }
    return writeAll(payload.bytes.data() + from, payload.bytes.size() - from);
}

} // namespace vantu::protocol
