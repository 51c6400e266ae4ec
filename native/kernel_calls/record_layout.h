// How a kernel record is declared: once, as a list of fields, from which
// come both the C++ structure and a description of every field (name,
// offset, size, kind, how a trace shows it) that the host reads to decode
// records generically.
//
//   #define VANTU_FOO_FIELDS(F) F(uint64_t, first, shown) F(uint32_t, flags, hidden) ...
//   VANTU_DEFINE_RECORD(FooRecord, VANTU_FOO_FIELDS)
//
// A field's type is uint32_t, int32_t, uint64_t or another record. The last
// column says what the value means, so that a trace can show it as a
// person reads it:
//   shown         a number
//   hidden        padding or a private field: left out of traces
//   address       an address in the guest (or a handle that is one)
//   text          the address of zero-terminated UTF-16 text, or an atom
//                 when below 0x10000 (a class name may be either)
//   windowId      the kernel's id of a window
//   windowHandle  a window's HWND (0: none)
//   message       a window message number (messages.h names them)
//   position      a coordinate or size, CW_USEDEFAULT among the values
//   showCommand   a ShowWindow command (SW_SHOWDEFAULT, ...)
//   flags         a bit mask, shown in hex
//   exitCode      a process's exit code (a status code when it is one)
// Each record is
// checked to have no implicit padding and every field at its natural
// alignment, so the i386 and x86-64 builds lay it out the same way.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vantu {

enum class FieldKind : uint8_t { u32, i32, u64, record };

enum class FieldDisplay : uint8_t {
    shown,
    hidden,
    address,
    text,
    windowId,
    windowHandle,
    message,
    position,
    showCommand,
    flags,
    exitCode,
};

// Text fields have this many low values that are atoms rather than addresses.
inline constexpr uint64_t atomLimit = 0x10000;

struct RecordLayout;

struct FieldLayout {
    const char* name;
    uint32_t offset;
    uint32_t size;
    FieldKind kind;
    bool shown;                 // false: left out of traces
    FieldDisplay display;       // what the value means
    const RecordLayout* record; // kind record: the nested record's layout
};

struct RecordLayout {
    const char* name;
    uint32_t size;
    const FieldLayout* fields;
    uint32_t fieldCount;
};

// Specialised for every record by VANTU_DEFINE_RECORD.
template <class Record> struct RecordTraits;

template <class T> struct FieldKindOf {
    static constexpr FieldKind kind = FieldKind::record;
    static constexpr const RecordLayout* record = &RecordTraits<T>::layout;
};
template <> struct FieldKindOf<uint32_t> {
    static constexpr FieldKind kind = FieldKind::u32;
    static constexpr const RecordLayout* record = nullptr;
};
template <> struct FieldKindOf<int32_t> {
    static constexpr FieldKind kind = FieldKind::i32;
    static constexpr const RecordLayout* record = nullptr;
};
template <> struct FieldKindOf<uint64_t> {
    static constexpr FieldKind kind = FieldKind::u64;
    static constexpr const RecordLayout* record = nullptr;
};

// Fields follow each other without gaps, each at a multiple of its own
// size (records at a multiple of 8), and the record ends at the next
// multiple of 8 after the last one.
constexpr bool isPacked(const RecordLayout& layout)
{
    uint32_t end = 0;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& f = layout.fields[i];
        uint32_t alignment = f.kind == FieldKind::record ? 8 : f.size;
        if (f.offset != end || f.offset % alignment != 0)
            return false;
        end = f.offset + f.size;
    }
    return layout.size == (end + 7) / 8 * 8;
}

} // namespace vantu

#define VANTU_RECORD_MEMBER(type, name, trace) type name;
#define VANTU_RECORD_FIELD_LAYOUT(type, name, trace)                                    \
    ::vantu::FieldLayout{#name,                                                         \
                         static_cast<uint32_t>(offsetof(Self, name)),                   \
                         static_cast<uint32_t>(sizeof(type)),                           \
                         ::vantu::FieldKindOf<type>::kind,                              \
                         ::vantu::FieldDisplay::trace != ::vantu::FieldDisplay::hidden, \
                         ::vantu::FieldDisplay::trace,                                  \
                         ::vantu::FieldKindOf<type>::record},

#define VANTU_DEFINE_RECORD(Record, FIELDS)                                                                           \
    struct alignas(8) Record {                                                                                        \
        FIELDS(VANTU_RECORD_MEMBER)                                                                                   \
    };                                                                                                                \
    template <> struct RecordTraits<Record> {                                                                         \
        using Self = Record;                                                                                          \
        static constexpr FieldLayout fields[] = {FIELDS(VANTU_RECORD_FIELD_LAYOUT)};                                  \
        static constexpr RecordLayout layout = {#Record, sizeof(Record), fields, sizeof(fields) / sizeof(fields[0])}; \
    };                                                                                                                \
    static_assert(isPacked(RecordTraits<Record>::layout), #Record " has a gap or a misaligned field")
