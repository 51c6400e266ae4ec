#include "host/guest/channel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/common/shared_ring.h"

namespace vantu::guest {

namespace {

// The command socket, read with recvmsg until the Load's descriptors are
// taken (the loading filter allows exactly that), then with read().
class CommandSource : public protocol::ByteSource {
public:
    explicit CommandSource(int fd) : fd_(fd), plain_(fd) { }
    Got read(uint8_t* into, size_t size, protocol::Deadline deadline, size_t& got, std::string& error) override
    {
        if (!receiving_)
            return plain_.read(into, size, deadline, got, error);
        for (;;) {
            ssize_t n = receive(into, size, error);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (error.empty())
                    error = std::string("cannot read the channel: ") + std::strerror(errno);
                return Got::Failed;
            }
            if (n == 0)
                return Got::Ended;
            got = static_cast<size_t>(n);
            return Got::Bytes;
        }
    }
    std::vector<int> take()
    {
        receiving_ = false;
        return std::move(files_);
    }

private:
    ssize_t receive(uint8_t* into, size_t size, std::string& error)
    {
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * protocol::maxLoadFiles)];
        iovec io{into, size};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        // By number: glibc may route recvmsg through socketcall on i386,
        // which the filter does not allow.
        ssize_t n = syscall(SYS_recvmsg, fd_, &m, MSG_CMSG_CLOEXEC);
        if (n < 0)
            return n;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                files_.push_back(fd);
            }
        }
        if (m.msg_flags & MSG_CTRUNC) {
            error = "more descriptors came with a command than a Load has";
            errno = EMSGSIZE;
            return -1;
        }
        return n;
    }
    int fd_;
    protocol::PipeSource plain_;
    bool receiving_ = true;
    std::vector<int> files_;
};

CommandSource* commandSource = nullptr;
int sharedFd = -1;
RingWriter events;
uint64_t arenaNext = shared::arenaOffset;
uint64_t arenaEnd = 0;
constexpr uint64_t populateLimit = 16u << 20;
// The first framebuffer, mapped while the guest waited for its program
// (see warmFirstFramebuffer); null once used or dropped.
void* warmAddress = nullptr;
uint64_t warmBytes = 0;
// The framebuffers handed out, whose pages go back at the program's exit
// once the driver has read a frame from them.
std::vector<std::pair<void*, uint64_t>> framebuffers;
bool readByDriver = false;
bool areaReused = false;
std::optional<protocol::MessageReader> commands;
std::vector<uint8_t> encodingRoom;
// A large event's bytes are not kept for the next (mostly small) one.
constexpr size_t keptRoomLimit = 64u << 10;

// Reports are cut to what the protocol carries.
std::string bounded(const std::string& text) { return text.substr(0, protocol::maxReport); }

// A driver that went away cannot be told anything more: end quietly.
void put(const uint8_t* data, size_t size)
{
    if (!events.put(data, size))
        _exit(0);
}

} // namespace

bool openChannel(int commandFd, int eventFd, int area, uint64_t memoryBytes, std::string& error)
{
    void* base = mmap(nullptr, shared::arenaOffset, PROT_READ | PROT_WRITE, MAP_SHARED, area, 0);
    if (base == MAP_FAILED) {
        error = std::string("cannot map the shared area: ") + std::strerror(errno);
        return false;
    }
    events = RingWriter(static_cast<shared::ControlBlock*>(base), static_cast<uint8_t*>(base) + shared::ringOffset,
                        eventFd);
    sharedFd = area;
    arenaEnd = shared::areaSize(memoryBytes);
    auto source = std::make_unique<CommandSource>(commandFd);
    commandSource = source.get();
    commands.emplace(std::move(source), protocol::commandSizeLimit);
    return true;
}

protocol::Message nextCommand()
{
    protocol::Message message;
    if (commands->next(message, std::nullopt) != protocol::Received::Message)
        _exit(0);
    return message;
}

std::vector<int> takeReceivedFiles() { return commandSource->take(); }

void sendEncoded(uint32_t kind, wire::Encoded payload)
{
    if (!payload.frame(kind))
        _exit(0);
    size_t from = 0;
    for (const wire::Encoded::Splice& s : payload.splices) {
        put(payload.bytes.data() + from, s.at - from);
        put(s.data.data(), s.data.size());
        from = s.at;
    }
    put(payload.bytes.data() + from, payload.bytes.size() - from);
    // A log line waits for the driver's next look at the ring (or for the
    // ring to fill); anything else may be what the driver waits for.
    if (!events.wake(kind != protocol::Kind<protocol::event::KernelCall>::number))
        _exit(0);
    if (payload.bytes.capacity() <= keptRoomLimit)
        encodingRoom = std::move(payload.bytes);
}

std::vector<uint8_t> takeEncodingRoom() { return std::move(encodingRoom); }

void sendError(protocol::ErrorKind kind, const std::string& message)
{
    sendEvent(protocol::event::Error{kind, bounded(message)});
}

void sendValue(uint64_t value) { sendEvent(protocol::event::Value{value}); }

void sendNote(const std::string& line) { sendEvent(protocol::event::Note{bounded(line)}); }

void endWithExit(uint32_t exitCode)
{
    sendEvent(protocol::event::Exit{exitCode});
    // The driver took every frame it read before the program went on, so
    // the framebuffers' pages go now, on the guest's time: the driver's
    // view of them, which it keeps until its own end, would free them
    // there while the run waits. A driver that read none has no view:
    // the guest's own exit frees them.
    if (readByDriver && !areaReused)
        for (auto [address, bytes] : framebuffers)
            madvise(address, static_cast<size_t>(bytes), MADV_REMOVE);
    _exit(0);
}

void framebuffersRead() { readByDriver = true; }

void areaIsReused() { areaReused = true; }

void endWithFault(protocol::FaultKind kind, const std::string& message)
{
    sendEvent(protocol::event::Fault{kind, bounded(message)});
    _exit(0);
}

void warmFirstFramebuffer(uint64_t size)
{
    uint64_t pages = shared::wholePages(size);
    if (warmAddress || arenaNext != shared::arenaOffset || pages > arenaEnd - arenaNext || pages > SIZE_MAX)
        return;
    // Allocated in one call (a reused area has its pages already), then
    // mapped in one. Populating for reading maps the pages that exist
    // sixteen at a fault, writable (a shared memfd mapping needs no
    // notice of a first write), where populating for writing takes a
    // fault for each: less than half the time, and the program's writes
    // still fault on none of them. A kernel without MADV_POPULATE_READ
    // leaves the mapping to the program's first writes.
    if (!areaReused)
        fallocate64(sharedFd, 0, static_cast<off64_t>(arenaNext), static_cast<off64_t>(pages));
    void* p = mmap64(nullptr, static_cast<size_t>(pages), PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd,
                     static_cast<off64_t>(arenaNext));
    if (p == MAP_FAILED)
        return;
    madvise(p, static_cast<size_t>(pages), MADV_POPULATE_READ);
    warmAddress = p;
    warmBytes = pages;
}

bool dropWarmFramebuffer()
{
    if (!warmAddress)
        return false;
    munmap(warmAddress, static_cast<size_t>(warmBytes));
    warmAddress = nullptr;
    return true;
}

uint64_t mapSharedFramebuffer(uint64_t size, uint64_t& offset)
{
    uint64_t pages = shared::wholePages(size);
    if (size == 0 || pages > arenaEnd - arenaNext || pages > SIZE_MAX) {
        errno = ENOMEM;
        return 0;
    }
    // The warm pages are the arena's first: they serve the first
    // framebuffer that fits in them, cut to its size.
    if (warmAddress && pages <= warmBytes) {
        void* p = warmAddress;
        warmAddress = nullptr;
        if (pages < warmBytes)
            munmap(static_cast<uint8_t*>(p) + pages, static_cast<size_t>(warmBytes - pages));
        offset = arenaNext;
        arenaNext += pages;
        framebuffers.emplace_back(p, pages);
        return reinterpret_cast<uintptr_t>(p);
    }
    dropWarmFramebuffer();
    // A window's framebuffer is painted whole: its pages come in one call
    // rather than one fault each (on a large one, as they are touched).
    int populate = pages <= populateLimit ? MAP_POPULATE : 0;
    void* p = mmap64(nullptr, static_cast<size_t>(pages), PROT_READ | PROT_WRITE, MAP_SHARED | populate, sharedFd,
                     static_cast<off64_t>(arenaNext));
    if (p == MAP_FAILED)
        return 0;
    offset = arenaNext;
    arenaNext += pages;
    framebuffers.emplace_back(p, pages);
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace vantu::guest
