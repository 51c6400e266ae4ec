// The guest's file system: an empty, read-only tmpfs in place of the root,
// so that no path leads anywhere, not even to /proc. Made by a guest in
// the mount namespace it was started in, or once by a batch for the
// namespace its guests join (prepared_root.h).
#pragma once

namespace vantu {

// Replaces the calling process's root (in a mount namespace of its own,
// holding CAP_SYS_ADMIN there) by the empty tmpfs and detaches the old one.
// Only system calls: it runs in a child that shares its parent's memory.
// nullptr when done; otherwise what failed, with errno set.
const char* enterEmptyRoot();

// Added to a failure of enterEmptyRoot: the one thing a user can do then.
inline constexpr const char* emptyRootAdvice =
    " (this machine does not let a user namespace mount: run with --no-namespaces)";

} // namespace vantu
