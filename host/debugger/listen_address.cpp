/*
 * Turns a text into a loopback or Unix socket address, listens on it and writes it the way gdb
 * takes it. parseListenAddress comes first, because listenOn relies on its checks: it copies the
 * path without testing its length and ignores what inet_pton returns. listenOn stores the bound
 * port in the record, so gdbTarget gives a usable port for a requested 0 only after it.
 */
#include "host/debugger/listen_address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantu::debugger {

std::optional<ListenAddressRecord> parseListenAddress(const std::string& text, std::string& error)
{
    ListenAddressRecord address;
    if (text.rfind("unix:", 0) == 0) {
        address.unixSocket = true;
        address.path = text.substr(5);
        // Staying below the size of sun_path leaves a byte for the terminating null.
        if (address.path.empty() || address.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "a unix socket path of 1 to 107 bytes";
            return std::nullopt;
        }
        return address;
    }
    // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:1234" gives "[::1]"
    // and "1234".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "HOST:PORT or unix:PATH";
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    // inet_pton does not accept the brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    unsigned long number = std::strtoul(port.c_str(), &end, 10);
    // strtoul stops at the first character that is no digit, so "12x" leaves end at 'x'. An empty
    // port leaves end at the terminator and needs its own test.
    if (port.empty() || *end != '\0' || number > 65535) {
        error = "a port from 0 to 65535";
        return std::nullopt;
    }
    address.port = static_cast<unsigned>(number);
    // inet_pton reads numeric addresses only, so the one accepted name is replaced first and no
    // resolver is asked.
    if (host == "localhost")
        host = "127.0.0.1";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) != 127) {
            error = "a loopback address (127.0.0.1, ::1 or localhost): " + host + " is not one";
            return std::nullopt;
        }
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6)) {
            error = "a loopback address (127.0.0.1, ::1 or localhost): " + host + " is not one";
            return std::nullopt;
        }
    } else {
        error = "a numeric loopback address or localhost, not " + host;
        return std::nullopt;
    }
    address.host = host;
    return address;
}

int listenOn(ListenAddressRecord& address, std::string& error)
{
    int fd = -1;
    // The message is built before close, which may change errno.
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    };
    if (address.unixSocket) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The structure starts zeroed, so the path stays terminated.
        std::memcpy(un.sun_path, address.path.c_str(), address.path.size());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0)
            return fail(("cannot listen on " + address.path).c_str());
    } else {
        // Of the numeric forms only IPv6 contains a colon.
        bool six = address.host.find(':') != std::string::npos;
        sockaddr_storage storage{};
        socklen_t size;
        if (six) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(address.port));
            inet_pton(AF_INET6, address.host.c_str(), &a->sin6_addr);
            size = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(address.port));
            inet_pton(AF_INET, address.host.c_str(), &a->sin_addr);
            size = sizeof *a;
        }
        fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        // Has to be set before bind to have an effect; it lets a restarted runner take the port
        // while old connections are still in TIME_WAIT.
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0)
            return fail(("cannot listen on " + gdbTarget(address)).c_str());
        // For port 0 the kernel picks a free port in bind, and this reads it back.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) == 0)
            address.port = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    if (listen(fd, 1) != 0)
        return fail("cannot listen");
    return fd;
}

std::string gdbTarget(const ListenAddressRecord& address)
{
    if (address.unixSocket)
        return address.path;
    // The brackets keep the address's colons apart from the port's.
    if (address.host.find(':') != std::string::npos)
        return "[" + address.host + "]:" + std::to_string(address.port);
    return address.host + ":" + std::to_string(address.port);
}

} // namespace vantu::debugger
