// The registers gdb sees of a guest, per architecture: one table that
// gives the target description (gdb's i386 and amd64 features, in the
// order the `g` packet carries them) and where each register lives in
// what ptrace reads (the general registers and the fxsave area). An i386
// guest traced by the 64-bit runner has the same ptrace layout with the
// upper halves zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/user.h>

#include "host/common/arch.h"

namespace vantu::debugger {

// Everything ptrace gives of a stopped guest's registers.
struct MachineStateRecord {
    user_regs_struct general{};
    user_fpregs_struct floating{};
};

enum class RegisterSource : uint8_t {
    General,  // bytes of user_regs_struct
    Floating, // bytes of the fxsave area
    FloatTag, // the x87 tag word, which fxsave keeps abridged
    None,     // not kept by ptrace: reads as zero, writes are dropped
};

struct RegisterRecord {
    const char* name;
    uint16_t bits;
    const char* type;
    const char* feature; // "core" or "sse"
    RegisterSource source;
    uint16_t offset; // in the source
    uint16_t width;  // bytes the source keeps (the rest reads as zero)
};

std::span<const RegisterRecord> registersOf(Arch arch);
// gdb's number of the instruction pointer, for stop replies.
size_t instructionPointerNumber(Arch arch);

// The target description document (target.xml).
std::string targetDescription(Arch arch);

// One register's bytes (little-endian, bits/8 of them), and setting them.
std::string readRegister(const RegisterRecord& r, const MachineStateRecord& state);
void writeRegister(const RegisterRecord& r, std::string_view bytes, MachineStateRecord& state);

// The `g` packet's bytes, and taking a `G` packet's; false when it has the
// wrong size.
std::string readAllRegisters(Arch arch, const MachineStateRecord& state);
bool writeAllRegisters(Arch arch, std::string_view bytes, MachineStateRecord& state);

} // namespace vantu::debugger
