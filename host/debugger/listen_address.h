// Where the runner waits for gdb: HOST:PORT on a loopback address only
// (127.0.0.0/8, ::1 or localhost; port 0 picks a free one), or unix:PATH.
#pragma once

#include <optional>
#include <string>

namespace vantu::debugger {

struct ListenAddressRecord {
    bool unixSocket = false;
    std::string host; // numeric, as bound
    unsigned port = 0;
    std::string path;
};

// The address, or nullopt with why in error.
std::optional<ListenAddressRecord> parseListenAddress(const std::string& text, std::string& error);

// Binds and listens; the socket, or -1 with error set. A port of 0 is
// replaced by the one bound.
int listenOn(ListenAddressRecord& address, std::string& error);

// What gdb's `target remote` takes for the address.
std::string gdbTarget(const ListenAddressRecord& address);

} // namespace vantu::debugger
