// What the kernel hands to ntdll's entry: the process id, the program
// entry and the module-entry table. A real run takes the program's entry
// and the loaded modules in the system's order; the test driver may
// describe other start-ups (testing/start_variants.h).
#pragma once

#include <cstdint>
#include <vector>

namespace vantu::guest {

struct StartupPlan {
    uint64_t processId = 1;
    uint64_t programEntry = 0;     // 0: no program entry
    bool hasTable = true;          // false: a null table address
    std::vector<uint64_t> slots;   // the module entries, in order
    uint64_t slotCount = 0;        // what the record states: normally slots.size()
    uint32_t tableAddressHigh = 0; // upper 32 bits put into the table address slot
};

// The loaded modules' entries in the system's order (ntdll excluded; the
// compatibility module, if loaded, last).
std::vector<uint64_t> moduleEntries();

// The start-up of a real run: the program's own entry and every module.
StartupPlan programStartupPlan(uint64_t processId);

} // namespace vantu::guest
