// The two architectures the system is built for and a guest process runs
// on: what the runner, the guest starter and the tests pick between.
#pragma once

#include <string>

namespace vantu {

enum class Arch { i386, x86_64 };

inline constexpr Arch allArchs[] = {Arch::i386, Arch::x86_64};

inline bool is64(Arch arch) { return arch == Arch::x86_64; }

// "i386" / "x86_64": in file names and test names.
inline std::string archName(Arch arch) { return is64(arch) ? "x86_64" : "i386"; }

} // namespace vantu
