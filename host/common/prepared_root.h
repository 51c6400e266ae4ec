// A user and mount namespace whose root is already the empty one
// (empty_root.h), made once by a batch before its workers start and joined
// by every guest they start (GuestSandbox::preparedRoot), each of which
// then makes only a
// PID namespace of its own. Copying the runner's mounts, writing the id
// maps, the pivot and the unmount of the old root (which waits for every
// core), and their teardown at the guest's end, so happen once per batch
// instead of once per program. Why sharing them is sound: README,
// "Isolation".
#pragma once

#include <string>

namespace vantu {

class PreparedRoot {
public:
    PreparedRoot() = default;
    ~PreparedRoot();
    PreparedRoot(const PreparedRoot&) = delete;
    PreparedRoot& operator=(const PreparedRoot&) = delete;

    // Makes the namespaces in a short-lived child with the ids a guest
    // takes, and holds them by descriptor (close-on-exec: no guest gets
    // one). false with why; sandboxUnavailable() then says whether the
    // machine cannot give them.
    bool make(std::string& error);
    bool sandboxUnavailable() const { return unavailable_; }
    int userNamespace() const { return userNamespace_; }
    int mountNamespace() const { return mountNamespace_; }

private:
    int userNamespace_ = -1;
    int mountNamespace_ = -1;
    bool unavailable_ = false;
};

} // namespace vantu
