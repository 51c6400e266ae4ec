// The session's guest: a guest process over its channel.
#pragma once

#include "host/common/guest_process.h"
#include "host/runner/session.h"
#include "host/runner/stop_signals.h"

namespace vantu::runner {

class ProcessConnection : public GuestConnection {
public:
    // A stop signal ends this guest from when it is connected until it is
    // reaped. files: what the Load hands over (its records are the Load's files).
    ProcessConnection(GuestProcess& process, LoadFiles& files) : process_(process), files_(files)
    {
        watchGuest(process.pid());
    }
    ~ProcessConnection() override { watchGuest(0); }
    bool send(uint32_t kind, wire::Encoded payload, protocol::Deadline deadline) override
    {
        if (kind != protocol::Kind<protocol::command::Load>::number)
            return process_.sendEncoded(kind, std::move(payload), deadline);
        bool sent = process_.sendEncoded(kind, std::move(payload), deadline, files_.descriptors());
        files_.close();
        return sent;
    }
    protocol::Received receive(protocol::Message& out, protocol::Deadline deadline) override
    {
        return process_.receive(out, deadline);
    }
    std::string receiveError() const override { return process_.receiveError(); }
    std::optional<std::span<const uint8_t>> framePixels(const protocol::event::Frame& frame) const override
    {
        return process_.framePixels(frame);
    }
    void kill() override { process_.kill(); }
    int finish() override
    {
        watchGuest(0);
        return process_.finish();
    }
    void release() override
    {
        watchGuest(0);
        process_.release();
    }
    int stopSignal() const override { return runner::stopSignal(); }

private:
    GuestProcess& process_;
    LoadFiles& files_;
};

} // namespace vantu::runner
