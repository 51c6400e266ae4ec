// gdb's hardware breakpoints and watchpoints (Z1 to Z4) in the guest's x86
// debug registers: four addresses, each 1, 2, 4 or 8 aligned bytes, set
// through ptrace like the other registers (the guest cannot reach them).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/debugger/tracee.h"

namespace vantu::debugger {

enum class WatchKind : uint8_t { Execute, Write, Read, Access };

struct WatchHitRecord {
    WatchKind kind = WatchKind::Write;
    uint64_t address = 0;
};

class DebugRegisters {
public:
    // False when the four are taken, or the span is not one the processor
    // can watch.
    bool insert(Tracee& tracee, WatchKind kind, uint64_t address, uint64_t length);
    void remove(Tracee& tracee, WatchKind kind, uint64_t address, uint64_t length);
    void removeAll(Tracee& tracee);
    // Which one stopped the guest (from DR6, which is cleared), if any.
    std::optional<WatchHitRecord> hit(Tracee& tracee);

private:
    struct SlotRecord {
        bool used = false;
        WatchKind kind = WatchKind::Write;
        uint64_t address = 0;
        uint64_t length = 0;
    };
    bool apply(Tracee& tracee);
    std::array<SlotRecord, 4> slots_{};
};

} // namespace vantu::debugger
