/*
 * Turns the bytes of a kernel call's record into JSON by walking a layout table that gives each
 * field's name, offset, kind and way of display. Two walks share that table: the raw one keeps
 * plain numbers, the readable one replaces them with names, texts and window numbers where it can.
 * Both recurse into nested records, and neither checks lengths, so the caller has to make sure
 * that the bytes cover the whole layout first.
 */
#include "host/runner/trace_json.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/common/hex.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"

namespace vantu::runner {

namespace {

// A debugLog record's madeBy.
const char* logMakerName(protocol::LogMaker maker)
{
    switch (maker) {
    case protocol::LogMaker::Program: return "program";
    case protocol::LogMaker::System: return "system";
    case protocol::LogMaker::Compatibility: return "compatibility";
    case protocol::LogMaker::None: break;
    }
    return "unknown";
}

// Copies instead of casting the pointer, since a field's bytes need not be aligned for T.
template <class T> T load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Null when the number has no name, so that each caller picks its own fallback; the first match
// wins.
const char* nameOf(const NamedValue* begin, const NamedValue* end, int64_t number)
{
    for (const NamedValue* n = begin; n != end; ++n)
        if (n->value == number)
            return n->name;
    return nullptr;
}

// A field's value widened, signed where the record is signed.
int64_t signedValue(const FieldLayout& f, const uint8_t* p)
{
    switch (f.kind) {
    case FieldKind::u32: return load<uint32_t>(p);
    case FieldKind::i32: return load<int32_t>(p);
    default: return static_cast<int64_t>(load<uint64_t>(p));
    }
}

// Keeps the field's own type, so a 64-bit value above the signed range stays positive in the JSON,
// where signedValue would make it negative.
TraceRecord rawValue(const FieldLayout& f, const uint8_t* p)
{
    switch (f.kind) {
    case FieldKind::u32: return load<uint32_t>(p);
    case FieldKind::i32: return load<int32_t>(p);
    default: return load<uint64_t>(p);
    }
}

// Every field the layout shows, by name; bytes holds at least layout.size.
TraceRecord decodeRaw(const RecordLayout& layout, const uint8_t* bytes)
{
    TraceRecord out = TraceRecord::object();
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& f = layout.fields[i];
        if (!f.shown)
            continue;
        // A nested record's offsets count from its own start, so the pointer moves to it before
        // the recursion.
        out[f.name] = f.kind == FieldKind::record ? decodeRaw(*f.record, bytes + f.offset)
                                                  : rawValue(f, bytes + f.offset);
    }
    return out;
}

// Chooses by the pointer's value first: null gives JSON null, one below atomLimit is an atom
// rather than an address. Otherwise the text is looked up by the field's offset in the outermost
// record, not by address, and the bare address stands when no text came for that field.
TraceRecord textValue(uint64_t address, uint32_t offset, const std::vector<protocol::RecordText>& texts)
{
    if (address == 0)
        return nullptr;
    if (address < atomLimit)
        return "atom " + hex(address);
    for (const protocol::RecordText& t : texts)
        if (t.offset == offset)
            return t.readable ? TraceRecord(t.text) : TraceRecord("unreadable text at " + hex(address));
    return hex(address);
}

TraceRecord readableValue(const FieldLayout& f, const uint8_t* p, uint32_t offset,
                          const std::vector<protocol::RecordText>& texts, const WindowTable& windows)
{
    int64_t value = signedValue(f, p);
    // An i32 is cut back to 32 bits before it widens, so that -1 shows as ffffffff and not with
    // sixteen digits.
    uint64_t bits = f.kind == FieldKind::i32 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
    switch (f.display) {
    case FieldDisplay::address: return hex(bits);
    case FieldDisplay::text: return textValue(bits, offset, texts);
    case FieldDisplay::windowId: return readableWindowId(windows, bits);
    case FieldDisplay::windowHandle: return windowByHandle(windows, bits);
    case FieldDisplay::message: return messageName(static_cast<uint32_t>(bits));
    // Compared as 32 bits, so the default is recognized whether the field is signed or unsigned.
    case FieldDisplay::position:
        if (static_cast<int32_t>(bits) == CW_USEDEFAULT)
            return "CW_USEDEFAULT";
        return value;
    case FieldDisplay::showCommand: {
        const char* name = nameOf(std::begin(showCommandNames), std::end(showCommandNames), value);
        return name ? TraceRecord(name) : TraceRecord(value);
    }
    case FieldDisplay::flags: return hex(bits);
    // Small codes read best in decimal, larger ones in hex: 3 stays 3, while 256 or a negative i32
    // such as -1 goes to hex.
    case FieldDisplay::exitCode: return bits > 255 ? TraceRecord(hex(bits)) : TraceRecord(value);
    case FieldDisplay::shown:
    case FieldDisplay::hidden: break;
    }
    return rawValue(f, p);
}

// Here base is where this record starts within the outermost one. It grows with each nesting,
// because textValue matches texts by that absolute offset: a field at 8 in a record nested at 16
// is looked up as 24.
TraceRecord decodeReadable(const RecordLayout& layout, const uint8_t* bytes, uint32_t base,
                           const std::vector<protocol::RecordText>& texts, const WindowTable& windows)
{
    TraceRecord out = TraceRecord::object();
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& f = layout.fields[i];
        if (!f.shown)
            continue;
        const uint8_t* p = bytes + f.offset;
        out[f.name] = f.kind == FieldKind::record ? decodeReadable(*f.record, p, base + f.offset, texts, windows)
                                                  : readableValue(f, p, base + f.offset, texts, windows);
    }
    return out;
}

// "DebugLog" is traced as "debugLog".
std::string traceName(const char* name)
{
    std::string out = name;
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

} // namespace

std::string messageName(uint32_t message)
{
    if (const char* name = nameOf(std::begin(windowMessageNames), std::end(windowMessageNames), message))
        return name;
    // WM_USER itself is not in this range and shows as plain hex unless the table names it; 0x401
    // becomes WM_USER+0x1.
    if (message > WM_USER && message < 0x8000)
        return "WM_USER+" + hex(message - WM_USER);
    return hex(message);
}

std::string readableWindowId(const WindowTable& windows, uint64_t id)
{
    auto number = windows.byId(id);
    return number ? "window " + std::to_string(*number) : "unknown window " + hex(id);
}

std::string windowByHandle(const WindowTable& windows, uint64_t handle)
{
    if (handle == 0)
        return "no window";
    auto number = windows.byHandle(handle);
    return number ? "window " + std::to_string(*number) : hex(handle);
}

TraceRecord decodeRecordForReading(const RecordLayout& layout, const uint8_t* bytes,
                                   const std::vector<protocol::RecordText>& texts, const WindowTable& windows)
{
    return decodeReadable(layout, bytes, 0, texts, windows);
}

TraceRecord kernelCallRecord(const protocol::event::KernelCall& call, const std::string& line,
                             const WindowTable* windows)
{
    // Null for a number the table does not know; such a call is traced with its number, argument
    // and result alone.
    const KernelCallInfo* info = findKernelCall(call.number);
    TraceRecord j;
    j["name"] = info ? traceName(info->name) : "unknown";
    j["call"] = call.number;
    j["argument"] = call.argument;
    j["result"] = call.result;
    if (!info)
        return j;
    // A call that passes its value has it as its record.
    uint8_t value[sizeof call.argument];
    std::memcpy(value, &call.argument, sizeof value);
    const uint8_t* bytes = nullptr;
    // Either source must cover the whole record before it is decoded. If it is too short, bytes
    // stays null and the call is traced without "record" and "decoded".
    if (info->passing == ArgumentPassing::byValue)
        bytes = info->record->size <= sizeof value ? value : nullptr;
    else if (call.record.size() >= info->record->size)
        bytes = call.record.data();
    if (bytes)
        j["record"] = decodeRaw(*info->record, bytes);
    // The debug log's line is its record as read.
    if (call.number == callDebugLog) {
        j["line"] = line;
        j["module"] = call.module;
        j["madeBy"] = logMakerName(call.maker);
        return j;
    }
    // Without a window table there is nothing to name windows by, so only the raw form is given.
    if (bytes && windows) {
        j["decoded"] = decodeReadable(*info->record, bytes, 0, call.texts, *windows);
        // The new window's id.
        if (call.number == callCreateWindow)
            j["decoded"]["result"] = call.result == 0 ? TraceRecord(nullptr)
                                                      : TraceRecord(readableWindowId(*windows, call.result));
    }
    return j;
}

} // namespace vantu::runner
