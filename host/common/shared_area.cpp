// The driver's side of the shared area (declared in shared_ring.h): the
// guests never make one, so what it needs (a thread) stays out of them.
#include "host/common/shared_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace vantu {

SharedArea::~SharedArea()
{
    if (firstFramebuffer_.joinable())
        firstFramebuffer_.join();
    if (base_)
        munmap(base_, shared::arenaOffset);
    if (clearing_)
        munmap(clearing_, firstFramebufferBytes);
    if (arena_)
        munmap(const_cast<uint8_t*>(arena_), arenaSize_);
    if (viewFd_ >= 0)
        close(viewFd_);
    closeDescriptor();
}

bool SharedArea::create(uint64_t memoryBytes, std::string& error, bool allocateFirstFramebuffer)
{
    uint64_t size = shared::areaSize(memoryBytes);
    fd_ = memfd_create("vantu-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) {
        error = std::string("cannot make the guest's shared memory: ") + std::strerror(errno);
        return false;
    }
    // Sealed at its size: the guest can neither shrink it under our
    // mappings (which would make reading them fault) nor grow it.
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = std::string("cannot size the guest's shared memory: ") + std::strerror(errno);
        return false;
    }
    void* base = mmap(nullptr, shared::arenaOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    arenaSize_ = size - shared::arenaOffset;
    // Only the place for the arena is taken here; the framebuffers are
    // mapped into it as frames come (most runs use a few pages of it, and
    // a view of all of it would cost its unmapping at every run's end).
    void* arena = mmap(nullptr, arenaSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    viewFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (base == MAP_FAILED || arena == MAP_FAILED || viewFd_ < 0) {
        error = std::string("cannot map the guest's shared memory: ") + std::strerror(errno);
        if (base != MAP_FAILED)
            munmap(base, shared::arenaOffset);
        if (arena != MAP_FAILED)
            munmap(arena, arenaSize_);
        return false;
    }
    base_ = static_cast<uint8_t*>(base);
    arena_ = static_cast<const uint8_t*>(arena);
    control_ = reinterpret_cast<shared::ControlBlock*>(base_);
    // The guest maps its first framebuffer at the arena's start and fills
    // it at once. Its pages allocated here, on another core while the
    // guest starts, leave the guest only their mapping and clearing: about
    // half of what making them costs it. fallocate fills holes only, so
    // whatever the guest wrote first stays; a smaller framebuffer leaves
    // the rest unused.
    if (allocateFirstFramebuffer)
        allocateFirstFramebufferMeanwhile();
    return true;
}

void SharedArea::allocateFirstFramebufferMeanwhile()
{
    if (viewFd_ < 0 || firstFramebuffer_.joinable())
        return;
    uint64_t first = std::min(arenaSize_, firstFramebufferBytes);
    try {
        firstFramebuffer_ = std::thread([fd = viewFd_, first] {
            fallocate(fd, 0, static_cast<off_t>(shared::arenaOffset), static_cast<off_t>(first));
        });
    } catch (const std::system_error&) {
        // no thread to spare: the guest makes the pages itself
    }
}

bool SharedArea::clearForNextGuest(std::string& error)
{
    if (firstFramebuffer_.joinable())
        firstFramebuffer_.join();
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    uint64_t kept = std::min(arenaSize_, firstFramebufferBytes);
    uint64_t keptEnd = shared::arenaOffset + kept;
    // Holes read as zeros: the control block and the ring go whole, and
    // so does the arena past the first framebuffer, wherever the last
    // guest wrote in it.
    constexpr int punch = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
    if (fallocate(viewFd_, punch, 0, static_cast<off_t>(shared::arenaOffset)) != 0 ||
        (size() > keptEnd &&
         fallocate(viewFd_, punch, static_cast<off_t>(keptEnd), static_cast<off_t>(size() - keptEnd)) != 0))
        return fail("cannot clear the guest's shared memory");
    // The first framebuffer's pages stay for the next guest, zeroed here:
    // far cheaper than freeing them and making them again.
    if (!clearing_) {
        void* p = mmap(nullptr, firstFramebufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, viewFd_,
                       static_cast<off_t>(shared::arenaOffset));
        if (p == MAP_FAILED)
            return fail("cannot map the guest's shared memory");
        // Mapped for writing in one call rather than a fault a page
        // (about a third less); a kernel without it takes the faults.
        madvise(p, kept, MADV_POPULATE_WRITE);
        clearing_ = static_cast<uint8_t*>(p);
    }
    std::memset(clearing_, 0, kept);
    closeDescriptor();
    fd_ = fcntl(viewFd_, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        return fail("cannot hand the guest its shared memory");
    return true;
}

void SharedArea::closeDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::optional<std::span<const uint8_t>> SharedArea::arenaBytes(uint64_t offset, uint64_t size) const
{
    if (offset < shared::arenaOffset)
        return std::nullopt;
    uint64_t at = offset - shared::arenaOffset;
    if (at > arenaSize_ || size > arenaSize_ - at)
        return std::nullopt;
    // The guest hands out framebuffers from the arena's start upwards, so
    // the view grows as one piece, in place: what it showed stays valid.
    uint64_t end = std::min(arenaSize_, shared::wholePages(at + size));
    if (end > viewEnd_) {
        void* grown = mmap(const_cast<uint8_t*>(arena_) + viewEnd_, end - viewEnd_, PROT_READ,
                           MAP_SHARED | MAP_FIXED | MAP_NORESERVE, viewFd_,
                           static_cast<off_t>(shared::arenaOffset + viewEnd_));
        if (grown == MAP_FAILED)
            return std::nullopt;
        viewEnd_ = end;
    }
    return std::span<const uint8_t>(arena_ + at, size);
}

} // namespace vantu
