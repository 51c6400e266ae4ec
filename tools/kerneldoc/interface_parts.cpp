#include "tools/kerneldoc/interface_parts.h"

#include <cctype>
#include <iomanip>
#include <set>
#include <sstream>

#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/statuses.h"

namespace kerneldoc {

namespace {

using namespace vantu;

std::string hex(uint64_t value, int digits = 0)
{
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(digits) << value;
    return s.str();
}

// GitHub's anchor for a heading: its text in lower case.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* typeName(const FieldLayout& f)
{
    switch (f.kind) {
    case FieldKind::u32: return "u32";
    case FieldKind::i32: return "i32";
    case FieldKind::u64: return "u64";
    case FieldKind::record: return f.record->name;
    }
    return "?";
}

const char* meaning(FieldDisplay display)
{
    switch (display) {
    case FieldDisplay::shown: return "a number";
    case FieldDisplay::hidden: return "padding or private: the kernel neither reads nor writes it";
    case FieldDisplay::address: return "an address in the process (i386: zero-extended)";
    case FieldDisplay::text:
        return "the address of zero-terminated UTF-16LE text, or an atom when below 0x10000";
    case FieldDisplay::windowId: return "a window id the kernel handed out";
    case FieldDisplay::windowHandle: return "a window's HWND (0: none)";
    case FieldDisplay::message: return "a window message number";
    case FieldDisplay::position: return "a coordinate or size; CW_USEDEFAULT (-2147483648) leaves it to the system";
    case FieldDisplay::showCommand: return "a ShowWindow command (SW_...)";
    case FieldDisplay::flags: return "a bit mask";
    case FieldDisplay::exitCode: return "a process's exit code";
    }
    return "?";
}

const char* passing(ArgumentPassing p)
{
    return p == ArgumentPassing::byAddress ? "the record's address" : "the value itself";
}

void writeFields(std::ostream& out, const RecordLayout& record, uint32_t base, const std::string& prefix)
{
    for (uint32_t i = 0; i < record.fieldCount; ++i) {
        const FieldLayout& f = record.fields[i];
        out << "| " << base + f.offset << " | " << f.size << " | " << typeName(f) << " | `" << prefix << f.name
            << "` | " << (f.kind == FieldKind::record ? "the nested record below" : meaning(f.display)) << " |\n";
        if (f.kind == FieldKind::record)
            writeFields(out, *f.record, base + f.offset, prefix + f.name + ".");
    }
}

void writeRecord(std::ostream& out, const RecordLayout& record)
{
    out << "`" << record.name << "`, " << record.size
        << " bytes, the same on i386 and x86-64 (every field at its natural alignment, no gaps):\n\n";
    out << "| offset | size | type | field | meaning |\n|---|---|---|---|---|\n";
    writeFields(out, record, 0, "");
}

void writeCallTable(std::ostream& out)
{
    out << "| number | hex | call | argument (edx / rdx) | record |\n|---|---|---|---|---|\n";
    for (const KernelCallInfo& call : kernelCalls)
        out << "| " << call.number << " | " << hex(call.number) << " | [" << call.name << "](#" << call.number
            << "-" << lowerCase(call.name) << ") | " << passing(call.passing) << " | `" << call.record->name
            << "` (" << call.record->size << " bytes) |\n";
}

void writeCall(std::ostream& out, const KernelCallInfo& call)
{
    out << "### " << call.number << " " << call.name << "\n\n";
    out << "Call number " << call.number << " (" << hex(call.number) << ") in ecx; in edx / rdx "
        << passing(call.passing) << ".\n\n";
    writeRecord(out, *call.record);
    std::set<const RecordLayout*> nested;
    for (uint32_t i = 0; i < call.record->fieldCount; ++i)
        if (call.record->fields[i].kind == FieldKind::record)
            nested.insert(call.record->fields[i].record);
    for (const RecordLayout* record : nested) {
        out << "\n";
        writeRecord(out, *record);
    }
}

void writeStatuses(std::ostream& out)
{
    out << "| value | Windows name | the system's name | meaning |\n|---|---|---|---|\n";
#define VANTU_STATUS_ROW(name, value, windowsName, meaning) \
    out << "| " << hex(value, 8) << " | `" #windowsName "` | `" #name "` | " << meaning << " |\n";
    VANTU_STATUSES(VANTU_STATUS_ROW)
#undef VANTU_STATUS_ROW
}

void writeNamedValues(std::ostream& out, const NamedValue* values, size_t count, bool asHex)
{
    out << "| name | value |\n|---|---|\n";
    for (size_t i = 0; i < count; ++i)
        out << "| `" << values[i].name << "` | "
            << (asHex ? hex(static_cast<uint64_t>(values[i].value), 4) : std::to_string(values[i].value)) << " |\n";
}

} // namespace

std::map<std::string, PartWriter> interfaceParts()
{
    std::map<std::string, PartWriter> parts;
    parts["calls"] = writeCallTable;
    for (const KernelCallInfo& call : kernelCalls)
        parts[std::string("call:") + call.name] = [&call](std::ostream& out) { writeCall(out, call); };
    parts["record:StartupRecord"] = [](std::ostream& out) { writeRecord(out, RecordTraits<StartupRecord>::layout); };
    parts["record:FramebufferInfo"] = [](std::ostream& out) {
        writeRecord(out, RecordTraits<FramebufferInfo>::layout);
    };
    parts["statuses"] = writeStatuses;
    parts["messages"] = [](std::ostream& out) {
        writeNamedValues(out, windowMessageNames, std::size(windowMessageNames), true);
    };
    parts["show-commands"] = [](std::ostream& out) {
        writeNamedValues(out, showCommandNames, std::size(showCommandNames), false);
    };
    return parts;
}

} // namespace kerneldoc
