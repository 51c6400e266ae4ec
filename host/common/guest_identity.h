// Who a guest is inside and outside its user namespace, and the steps that
// make it so. Shared by a guest's own start (guest_process.cpp) and the
// prepared root that a batch's guests join (prepared_root.cpp). The child's
// steps run between clone and exec in memory shared with the driver: only
// system calls, no allocation.
#pragma once

#include <cstddef>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>

namespace vantu {

// The outside user and group a guest runs as when its driver is root:
// nobody, never root.
inline constexpr uid_t guestOutsideIdWhenRoot = 65534;

extern const char* const enableNamespaces; // how to enable user namespaces, for a refusal's line

// How the child takes on its ids.
enum class Identity {
    Caller,       // as the caller (not root): its own ids, mapped to root inside by the child itself
    NobodyInside, // root, with namespaces: the driver maps the namespace's root to nobody, the child becomes it
    Nobody,       // root, without namespaces: the child becomes nobody
};

// The identity this driver's guests take.
Identity guestIdentity(bool namespaces);

// The maps that make the caller's own user and group root inside.
struct OwnIdMaps {
    std::string uid, gid;
};
OwnIdMaps ownIdMaps();

// The child's steps; each gives nullptr when done, or what failed (errno
// set).
// In a user namespace the child has just made: Caller writes its own maps,
// NobodyInside waits until `mapped` is readable (the driver wrote the maps
// with mapToNobody) and becomes the namespace's root.
const char* takeIdsInNewNamespace(Identity identity, const char* uidMap, const char* gidMap, int mapped);
// In a user namespace it joined, whose maps are written: Caller is root
// inside already, NobodyInside becomes it.
const char* takeIdsInJoinedNamespace(Identity identity);
// No supplementary groups, and `id` for every user and group id.
bool takeIds(unsigned id);

// The driver's step for NobodyInside: the namespace's root is nobody
// outside. Only a process with CAP_SETUID outside may write such a map.
bool mapToNobody(pid_t pid, std::string& error);

// The stack a child runs on between clone and exec (or its end).
struct ChildStack {
    static constexpr size_t size = 64u << 10;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ChildStack()
    {
        if (base == MAP_FAILED)
            base = nullptr;
    }
    ~ChildStack()
    {
        if (base)
            munmap(base, size);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    void* top() const { return static_cast<char*>(base) + size; }
    // The lower half, for a second child the first one starts.
    void* middle() const { return static_cast<char*>(base) + size / 2; }
};

} // namespace vantu
