#include "host/common/protocol.h"

#include <cerrno>
#include <unistd.h>

namespace vantu::protocol {

namespace {

bool writeAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool send(int fd, uint32_t type, const std::vector<uint8_t>& payload)
{
    uint32_t header[2] = {type, static_cast<uint32_t>(payload.size())};
    return writeAll(fd, header, sizeof header) && writeAll(fd, payload.data(), payload.size());
}

std::optional<Message> receive(int fd)
{
    uint32_t header[2];
    if (!readAll(fd, header, sizeof header) || header[1] > maxPayload)
        return std::nullopt;
    Message m;
    m.type = header[0];
    m.payload.resize(header[1]);
    if (!readAll(fd, m.payload.data(), m.payload.size()))
        return std::nullopt;
    return m;
}

} // namespace vantu::protocol
