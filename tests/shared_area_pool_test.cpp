// A batch worker's shared areas go from guest to guest: never while the
// guest that had one may still run, and only cleared of all it wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/common/shared_area_pool.h"

using namespace vantu;

namespace {

constexpr uint64_t memoryBytes = 64u << 20;

// A stand-in for a guest: a child that marks every page of the area it
// maps (control block, ring, the first framebuffer and far beyond it),
// then waits to be ended (or ends by itself after `lingerMicroseconds`).
struct MarkingChild {
    pid_t pid = -1;
    int pidfd = -1;
    explicit MarkingChild(const SharedArea& area, int lingerMicroseconds = -1)
    {
        int marked[2];
        EXPECT_EQ(pipe(marked), 0);
        pid = fork();
        if (pid == 0) {
            void* p = mmap(nullptr, area.size(), PROT_READ | PROT_WRITE, MAP_SHARED, area.fd(), 0);
            if (p == MAP_FAILED)
                _exit(1);
            for (uint64_t at :
                 {uint64_t{0}, shared::ringOffset + 100, shared::arenaOffset,
                  shared::arenaOffset + shared::defaultFramebufferBytes - 1, shared::arenaOffset + (40u << 20)})
                static_cast<uint8_t*>(p)[at] = 0xa5;
            char done = 1;
            (void)!write(marked[1], &done, 1);
            if (lingerMicroseconds < 0)
                pause();
            else
                usleep(static_cast<useconds_t>(lingerMicroseconds));
            _exit(0);
        }
        close(marked[1]);
        char done;
        EXPECT_EQ(read(marked[0], &done, 1), 1);
        close(marked[0]);
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        EXPECT_GE(pidfd, 0);
    }
    void end()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Which memfd an area is (its address could be a dropped one's again).
ino_t inode(const SharedArea& area)
{
    struct stat s { };
    fstat(area.fd(), &s);
    return s.st_ino;
}

// Whether every byte the child marked reads as zero through a fresh view.
bool clearedOfMarks(const SharedArea& area)
{
    void* p = mmap(nullptr, area.size(), PROT_READ, MAP_SHARED, area.fd(), 0);
    if (p == MAP_FAILED)
        return false;
    auto* bytes = static_cast<const uint8_t*>(p);
    bool clear = true;
    for (uint64_t at : {uint64_t{0}, shared::ringOffset + 100, shared::arenaOffset,
                        shared::arenaOffset + shared::defaultFramebufferBytes - 1, shared::arenaOffset + (40u << 20)})
        clear = clear && bytes[at] == 0;
    munmap(p, area.size());
    return clear;
}

TEST(SharedAreaPool, AnAreaIsHandedOnOnlyOnceItsGuestHasGoneAndOnlyCleared)
{
    SharedAreaPool pool;
    std::string error;
    std::unique_ptr<SharedArea> area = pool.take(memoryBytes, error);
    ASSERT_TRUE(area) << error;
    ino_t first = inode(*area);
    MarkingChild guest(*area);
    pool.giveBack(std::move(area), guest.pidfd);

    // Its guest still runs: a fresh area.
    std::unique_ptr<SharedArea> meanwhile = pool.take(memoryBytes, error);
    ASSERT_TRUE(meanwhile) << error;
    EXPECT_NE(inode(*meanwhile), first);
    EXPECT_TRUE(clearedOfMarks(*meanwhile));

    // A guest with another memory limit gets none of it either.
    guest.end();
    std::unique_ptr<SharedArea> other = pool.take(memoryBytes * 2, error);
    ASSERT_TRUE(other) << error;
    EXPECT_NE(inode(*other), first);

    // Once it has gone: the same area, with nothing of its marks.
    std::unique_ptr<SharedArea> again = pool.take(memoryBytes, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(inode(*again), first);
    EXPECT_GE(again->fd(), 0);
    EXPECT_TRUE(clearedOfMarks(*again));
}

// A guest whose area comes back is ending: the next take waits the moment
// it takes rather than make another area, and still hands on nothing its
// guest could see.
TEST(SharedAreaPool, AnAreaWhoseGuestIsEndingIsWaitedFor)
{
    SharedAreaPool pool(5000); // however busy the machine

    std::string error;
    std::unique_ptr<SharedArea> area = pool.take(memoryBytes, error);
    ASSERT_TRUE(area) << error;
    ino_t first = inode(*area);
    MarkingChild guest(*area, 2000);
    pool.giveBack(std::move(area), guest.pidfd);
    std::unique_ptr<SharedArea> next = pool.take(memoryBytes, error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(inode(*next), first);
    EXPECT_TRUE(clearedOfMarks(*next));
    waitpid(guest.pid, nullptr, 0);
}

TEST(SharedAreaPool, AnAreaWithoutItsGuestsPidfdIsNeverHandedOn)
{
    SharedAreaPool pool;
    std::string error;
    std::unique_ptr<SharedArea> area = pool.take(memoryBytes, error);
    ASSERT_TRUE(area) << error;
    ino_t given = inode(*area);
    pool.giveBack(std::move(area), -1);
    std::unique_ptr<SharedArea> next = pool.take(memoryBytes, error);
    ASSERT_TRUE(next) << error;
    EXPECT_NE(inode(*next), given);
}

} // namespace
