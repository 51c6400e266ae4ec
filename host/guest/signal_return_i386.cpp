// The i386 guest's way back from a signal handler. Every kernel call of a
// program is a signal (the gate's trap), so its return is half of the
// gate's own cost: the quickest way this processor and kernel give a
// 32-bit process is taken. The kernel's vDSO enters with the syscall
// instruction where the processor takes it in 32-bit mode (AMD), and the
// kernel's 32-bit syscall entry serves rt_sigreturn as any call; int 0x80
// is slower on some machines by several microseconds. The vDSO's own
// __kernel_rt_sigreturn is an int 0x80 on Linux today; it stays measurable.
#include <cstring>
#include <elf.h>
#include <sys/auxv.h>

#include "host/common/protocol.h"
#include "host/guest/arch.h"

extern "C" uint8_t vantuSignalReturnBy;
extern "C" uint32_t vantuVdsoSigreturn;

namespace vantu::guest::arch {

namespace {

using protocol::SignalReturn;
static_assert(static_cast<int>(SignalReturn::IntInstruction) == 1 && static_cast<int>(SignalReturn::Syscall) == 2 &&
                  static_cast<int>(SignalReturn::Vdso) == 3,
              "the numbers entry_i386.S tests");

// A function of the vDSO (the kernel's own image, mapped before the
// process started), by name; 0 when it has none.
uint32_t vdsoFunction(const char* name)
{
    auto base = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
    if (base == 0)
        return 0;
    const auto* header = reinterpret_cast<const Elf32_Ehdr*>(base);
    const auto* sections = reinterpret_cast<const Elf32_Shdr*>(base + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM || sections[i].sh_link >= header->e_shnum)
            continue;
        const auto* symbols = reinterpret_cast<const Elf32_Sym*>(base + sections[i].sh_offset);
        const char* names = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf32_Sym); ++k)
            if (ELF32_ST_TYPE(symbols[k].st_info) == STT_FUNC && std::strcmp(names + symbols[k].st_name, name) == 0)
                return static_cast<uint32_t>(base + symbols[k].st_value);
    }
    return 0;
}

// Whether the vDSO's system-call entry, which the kernel patches for this
// processor, uses the syscall instruction (0f 05) before its int 0x80
// (cd 80) fallback.
bool vdsoEntersWithSyscall()
{
    const auto* entry = reinterpret_cast<const uint8_t*>(getauxval(AT_SYSINFO));
    if (!entry)
        return false;
    for (int i = 0; i + 1 < 24; ++i) {
        if (entry[i] == 0xCD && entry[i + 1] == 0x80)
            return false;
        if (entry[i] == 0x0F && entry[i + 1] == 0x05)
            return true;
    }
    return false;
}

uint8_t chosen = static_cast<uint8_t>(SignalReturn::IntInstruction);
bool syscallWorks = false;

} // namespace

void chooseSignalReturn()
{
    vantuVdsoSigreturn = vdsoFunction("__kernel_rt_sigreturn");
    syscallWorks = vdsoEntersWithSyscall();
    chosen = static_cast<uint8_t>(syscallWorks ? SignalReturn::Syscall : SignalReturn::IntInstruction);
    vantuSignalReturnBy = chosen;
}

bool useSignalReturn(SignalReturn way)
{
    if (way == SignalReturn::Chosen)
        way = static_cast<SignalReturn>(chosen);
    if ((way == SignalReturn::Syscall && !syscallWorks) || (way == SignalReturn::Vdso && vantuVdsoSigreturn == 0) ||
        way > SignalReturn::Vdso)
        return false;
    vantuSignalReturnBy = static_cast<uint8_t>(way);
    return true;
}

} // namespace vantu::guest::arch
