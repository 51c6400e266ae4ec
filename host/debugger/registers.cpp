/*
 * Maps the registers gdb knows to their places in the saved machine state, and reads, writes and
 * describes them. One table per architecture drives all of it: a record's index is its register
 * number, its order fixes its place in the block of all registers, and its source, offset and
 * width say which bytes to copy. Both architectures use the same 64-bit state structures, so the
 * 32-bit registers are the low parts of the 64-bit slots. The x87 tag word is converted on the
 * way, and registers without a source read as zero.
 */
#include "host/debugger/registers.h"

#include <cstddef>
#include <cstring>

namespace vantu::debugger {

namespace {

// Fills the last three fields of a record. The width counts bytes in the state, while the second
// field of a record counts the bits gdb sees: GENERAL(rax, 4) takes the low half of rax, which
// comes first in little-endian memory.
#define GENERAL(field, width) RegisterSource::General, offsetof(user_regs_struct, field), width
#define FLOATING(field, width) RegisterSource::Floating, offsetof(user_fpregs_struct, field), width
// Each x87 register has a 16-byte slot of which 10 bytes hold the value, so st2 starts 32 bytes
// into st_space.
#define STACK_REGISTER(i)                                                                \
    {                                                                                    \
        "st" #i, 80, "i387_ext", "core", RegisterSource::Floating,                       \
            static_cast<uint16_t>(offsetof(user_fpregs_struct, st_space) + 16 * (i)), 10 \
    }
// The offset counts bytes, not elements of xmm_space: xmm3 starts at 48.
#define XMM(i)                                                                            \
    {                                                                                     \
        "xmm" #i, 128, "vec128", "sse", RegisterSource::Floating,                         \
            static_cast<uint16_t>(offsetof(user_fpregs_struct, xmm_space) + 16 * (i)), 16 \
    }

// The x87 state after the general registers, the same in both: the
// 64-bit fxsave format keeps no selectors, so fiseg and foseg read as 0.
#define X87_STATE                                                                                                     \
    STACK_REGISTER(0), STACK_REGISTER(1), STACK_REGISTER(2), STACK_REGISTER(3), STACK_REGISTER(4), STACK_REGISTER(5), \
        STACK_REGISTER(6), STACK_REGISTER(7), {"fctrl", 32, "int", "core", FLOATING(cwd, 2)},                         \
        {"fstat", 32, "int", "core", FLOATING(swd, 2)}, {"ftag", 32, "int", "core", RegisterSource::FloatTag, 0, 0},  \
        {"fiseg", 32, "int", "core", RegisterSource::None, 0, 0}, {"fioff", 32, "int", "core", FLOATING(rip, 4)},     \
        {"foseg", 32, "int", "core", RegisterSource::None, 0, 0}, {"fooff", 32, "int", "core", FLOATING(rdp, 4)},     \
    {                                                                                                                 \
        "fop", 32, "int", "core", FLOATING(fop, 2)                                                                    \
    }

// The order is part of the protocol: ecx and edx come before ebx, and eip has to stay at index 8
// for instructionPointerNumber. Inserting or moving an entry renumbers all that follow.
const RegisterRecord i386Registers[] = {
    {"eax", 32, "int32", "core", GENERAL(rax, 4)},
    {"ecx", 32, "int32", "core", GENERAL(rcx, 4)},
    {"edx", 32, "int32", "core", GENERAL(rdx, 4)},
    {"ebx", 32, "int32", "core", GENERAL(rbx, 4)},
    {"esp", 32, "data_ptr", "core", GENERAL(rsp, 4)},
    {"ebp", 32, "data_ptr", "core", GENERAL(rbp, 4)},
    {"esi", 32, "int32", "core", GENERAL(rsi, 4)},
    {"edi", 32, "int32", "core", GENERAL(rdi, 4)},
    {"eip", 32, "code_ptr", "core", GENERAL(rip, 4)},
    {"eflags", 32, "int32", "core", GENERAL(eflags, 4)},
    {"cs", 32, "int32", "core", GENERAL(cs, 4)},
    {"ss", 32, "int32", "core", GENERAL(ss, 4)},
    {"ds", 32, "int32", "core", GENERAL(ds, 4)},
    {"es", 32, "int32", "core", GENERAL(es, 4)},
    {"fs", 32, "int32", "core", GENERAL(fs, 4)},
    {"gs", 32, "int32", "core", GENERAL(gs, 4)},
    X87_STATE,
    XMM(0),
    XMM(1),
    XMM(2),
    XMM(3),
    XMM(4),
    XMM(5),
    XMM(6),
    XMM(7),
    {"mxcsr", 32, "int", "sse", FLOATING(mxcsr, 4)},
};

// The order differs from the 32-bit table, with rbx second and rip at index 16, after r15. eflags
// and the segment registers stay 32 bits wide here too, so the entries are not all the same size.
const RegisterRecord x86_64Registers[] = {
    {"rax", 64, "int64", "core", GENERAL(rax, 8)},
    {"rbx", 64, "int64", "core", GENERAL(rbx, 8)},
    {"rcx", 64, "int64", "core", GENERAL(rcx, 8)},
    {"rdx", 64, "int64", "core", GENERAL(rdx, 8)},
    {"rsi", 64, "int64", "core", GENERAL(rsi, 8)},
    {"rdi", 64, "int64", "core", GENERAL(rdi, 8)},
    {"rbp", 64, "data_ptr", "core", GENERAL(rbp, 8)},
    {"rsp", 64, "data_ptr", "core", GENERAL(rsp, 8)},
    {"r8", 64, "int64", "core", GENERAL(r8, 8)},
    {"r9", 64, "int64", "core", GENERAL(r9, 8)},
    {"r10", 64, "int64", "core", GENERAL(r10, 8)},
    {"r11", 64, "int64", "core", GENERAL(r11, 8)},
    {"r12", 64, "int64", "core", GENERAL(r12, 8)},
    {"r13", 64, "int64", "core", GENERAL(r13, 8)},
    {"r14", 64, "int64", "core", GENERAL(r14, 8)},
    {"r15", 64, "int64", "core", GENERAL(r15, 8)},
    {"rip", 64, "code_ptr", "core", GENERAL(rip, 8)},
    {"eflags", 32, "int32", "core", GENERAL(eflags, 4)},
    {"cs", 32, "int32", "core", GENERAL(cs, 4)},
    {"ss", 32, "int32", "core", GENERAL(ss, 4)},
    {"ds", 32, "int32", "core", GENERAL(ds, 4)},
    {"es", 32, "int32", "core", GENERAL(es, 4)},
    {"fs", 32, "int32", "core", GENERAL(fs, 4)},
    {"gs", 32, "int32", "core", GENERAL(gs, 4)},
    X87_STATE,
    XMM(0),
    XMM(1),
    XMM(2),
    XMM(3),
    XMM(4),
    XMM(5),
    XMM(6),
    XMM(7),
    XMM(8),
    XMM(9),
    XMM(10),
    XMM(11),
    XMM(12),
    XMM(13),
    XMM(14),
    XMM(15),
    {"mxcsr", 32, "int", "sse", FLOATING(mxcsr, 4)},
};

#undef GENERAL
#undef FLOATING
#undef STACK_REGISTER
#undef XMM
#undef X87_STATE

// The vector type of the xmm registers, as gdb shows them.
const char vectorTypes[] = R"(<vector id="v4f" type="ieee_single" count="4"/>
<vector id="v2d" type="ieee_double" count="2"/>
<vector id="v16i8" type="int8" count="16"/>
<vector id="v8i16" type="int16" count="8"/>
<vector id="v4i32" type="int32" count="4"/>
<vector id="v2i64" type="int64" count="2"/>
<union id="vec128">
<field name="v4_float" type="v4f"/>
<field name="v2_double" type="v2d"/>
<field name="v16_int8" type="v16i8"/>
<field name="v8_int16" type="v8i16"/>
<field name="v4_int32" type="v4i32"/>
<field name="v2_int64" type="v2i64"/>
<field name="uint128" type="uint128"/>
</union>
)";

// Any source but General gives the floating-point state, so callers deal with FloatTag and None
// before they call this. The result is a byte pointer because the records' offsets count bytes.
uint8_t* sourceBytes(RegisterSource source, MachineStateRecord& state)
{
    return source == RegisterSource::General ? reinterpret_cast<uint8_t*>(&state.general)
                                             : reinterpret_cast<uint8_t*>(&state.floating);
}

// fxsave keeps one bit per register (1: in use); gdb shows the full tag
// word, two bits per register: 0 valid, 1 zero, 2 special, 3 empty.
uint16_t fullTagWord(const user_fpregs_struct& fp)
{
    // Bits 11 to 13 of the status word hold the number of the physical register that is st(0).
    unsigned top = (fp.swd >> 11) & 7;
    uint16_t tags = 0;
    for (unsigned physical = 0; physical < 8; ++physical) {
        unsigned tag = 3;
        // The bits of ftw go by physical register, but st_space is ordered from the top of the
        // stack, so the index has to be converted.
        if (fp.ftw & (1u << physical)) {
            // st(i) holds physical register (top + i) mod 8.
            unsigned st = (physical - top) & 7;
            const auto* bytes = reinterpret_cast<const uint8_t*>(fp.st_space) + 16 * st;
            // Bytes 8 and 9 hold the sign and the 15-bit exponent; the mask drops the sign.
            uint16_t exponent = static_cast<uint16_t>((bytes[8] | bytes[9] << 8) & 0x7fff);
            uint64_t mantissa;
            std::memcpy(&mantissa, bytes, 8);
            // An exponent of all ones is an infinity or a NaN.
            if (exponent == 0x7fff)
                tag = 2;
            else if (exponent == 0)
                tag = mantissa == 0 ? 1 : 2;
            else
                tag = (mantissa >> 63) ? 0 : 2;
        }
        // If only physical 7 is in use and holds 1.0, the result is 0x3fff: seven empty pairs
        // below a valid one.
        tags = static_cast<uint16_t>(tags | tag << (2 * physical));
    }
    return tags;
}

} // namespace

// The span views a static table, so it stays valid and callers may keep it.
std::span<const RegisterRecord> registersOf(Arch arch)
{
    if (is64(arch))
        return x86_64Registers;
    return i386Registers;
}

// The indexes of rip and eip in the tables above; they have to change together with the tables.
size_t instructionPointerNumber(Arch arch) { return is64(arch) ? 16 : 8; }

// Builds the XML from the same table the register block uses, so names, sizes and order agree with
// what readAllRegisters sends.
std::string targetDescription(Arch arch)
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n";
    xml += std::string("<architecture>") + (is64(arch) ? "i386:x86-64" : "i386") + "</architecture>\n";
    // gdb numbers the registers in the order they are described. Going feature by feature keeps
    // the table's order only because the tables list every core entry before the first sse one.
    for (const char* feature : {"core", "sse"}) {
        xml += std::string("<feature name=\"org.gnu.gdb.i386.") + feature + "\">\n";
        // The xmm registers refer to vec128, so the types have to be defined ahead of them.
        if (std::strcmp(feature, "sse") == 0)
            xml += vectorTypes;
        for (const RegisterRecord& r : registersOf(arch))
            if (std::strcmp(r.feature, feature) == 0)
                xml += std::string("<reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" type=\"" +
                       r.type + "\"/>\n";
        xml += "</feature>\n";
    }
    return xml + "</target>\n";
}

std::string readRegister(const RegisterRecord& r, const MachineStateRecord& state)
{
    // The zero fill supplies what the source lacks: fctrl is shown as 4 bytes but cwd has 2, ftag
    // gets 2 of its 4, and fiseg and foseg stay zero altogether.
    std::string bytes(r.bits / 8, '\0');
    if (r.source == RegisterSource::FloatTag) {
        uint16_t tags = fullTagWord(state.floating);
        std::memcpy(bytes.data(), &tags, sizeof tags);
    } else if (r.source != RegisterSource::None) {
        // The cast lets sourceBytes serve reading and writing alike; the state is only read here.
        auto& mutableState = const_cast<MachineStateRecord&>(state);
        std::memcpy(bytes.data(), sourceBytes(r.source, mutableState) + r.offset, r.width);
    }
    return bytes;
}

// The reverse of readRegister. A value of the wrong length and a register without a source are
// ignored without a report to the caller.
void writeRegister(const RegisterRecord& r, std::string_view bytes, MachineStateRecord& state)
{
    // No width in the tables exceeds bits / 8, so this test also keeps the copies below within
    // bytes.
    if (bytes.size() != r.bits / 8u)
        return;
    if (r.source == RegisterSource::FloatTag) {
        // Back to the abridged form: a register is in use unless empty.
        uint16_t tags;
        std::memcpy(&tags, bytes.data(), sizeof tags);
        uint16_t abridged = 0;
        // 0x3fff has a pair other than 3 only at the top and gives 0x80. Whether gdb sent valid,
        // zero or special is not kept; fullTagWord works it out again from the register's
        // contents.
        for (unsigned physical = 0; physical < 8; ++physical)
            if (((tags >> (2 * physical)) & 3) != 3)
                abridged = static_cast<uint16_t>(abridged | 1u << physical);
        state.floating.ftw = abridged;
        return;
    }
    if (r.source == RegisterSource::None)
        return;
    uint8_t* target = sourceBytes(r.source, state) + r.offset;
    // Copies only the width the state holds, so of the 4 bytes for fctrl the upper 2 are dropped.
    // The clearing after it relies on every general slot being 8 bytes long.
    std::memcpy(target, bytes.data(), r.width);
    // A 32-bit register written into a 64-bit slot clears its upper half,
    // as the processor does.
    if (r.source == RegisterSource::General && r.width == 4)
        std::memset(target + 4, 0, 4);
}

// Joins the registers without separators, 308 bytes for the 32-bit table and 536 for the 64-bit
// one. writeAllRegisters expects exactly this layout.
std::string readAllRegisters(Arch arch, const MachineStateRecord& state)
{
    std::string out;
    for (const RegisterRecord& r : registersOf(arch))
        out += readRegister(r, state);
    return out;
}

bool writeAllRegisters(Arch arch, std::string_view bytes, MachineStateRecord& state)
{
    size_t total = 0;
    for (const RegisterRecord& r : registersOf(arch))
        total += r.bits / 8;
    // Tested before the first write, so a block of the wrong size leaves the state untouched.
    if (bytes.size() != total)
        return false;
    for (const RegisterRecord& r : registersOf(arch)) {
        // Each register takes its own size from the front of the view. The total matched, so each
        // piece has the length writeRegister asks for.
        writeRegister(r, bytes.substr(0, r.bits / 8), state);
        bytes.remove_prefix(r.bits / 8);
    }
    return true;
}

} // namespace vantu::debugger
