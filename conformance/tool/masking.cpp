/*
 * Removes or replaces the parts of trace records and log lines that may differ between kernels or
 * runs, so that the rest can be compared directly. maskedRecord first drops whole keys, then masks
 * by event, and finds the record layout by call number to tell addresses from other values. A
 * debug log line goes through maskedLogLine both on its own and inside its trace record, so the
 * two agree.
 */
#include "conformance/tool/masking.h"

#include <regex>

#include "native/kernel_calls/calls.h"

namespace conformance {

namespace {

using vantu::FieldDisplay;
using vantu::FieldKind;
using vantu::RecordLayout;

// Addresses in a decoded record are where the kernel and the modules put
// things, which differs from kernel to kernel: each field the record's
// layout calls an address shows as "<hex>". Numbers, flags and texts stay.
void maskAddresses(nlohmann::ordered_json& decoded, const RecordLayout& layout)
{
    if (!decoded.is_object())
        return;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const vantu::FieldLayout& f = layout.fields[i];
        if (!decoded.contains(f.name))
            continue;
        // A nested record brings its own layout, so its fields are masked by recursion.
        if (f.kind == FieldKind::record)
            maskAddresses(decoded[f.name], *f.record);
        else if (f.display == FieldDisplay::address && decoded[f.name].is_string())
            decoded[f.name] = "<hex>";
    }
}

// Null when the record has no unsigned call number, when findKernelCall finds nothing for it, or
// when the call has no record; maskedRecord then leaves the decoded fields alone.
const RecordLayout* callRecord(const nlohmann::ordered_json& record)
{
    if (!record.contains("call") || !record["call"].is_number_unsigned())
        return nullptr;
    const vantu::KernelCallInfo* info = vantu::findKernelCall(record["call"].get<uint32_t>());
    return info ? info->record : nullptr;
}

} // namespace

nlohmann::ordered_json maskedRecord(nlohmann::ordered_json record)
{
    for (const char* key : {"us", "returnUs", "argument", "record"})
        record.erase(key);
    const std::string event = record.value("event", "");
    // Only the end event loses its line; a debugLog record keeps its own, which is masked below.
    if (event == "end")
        record.erase("line");
    if (event == "created") {
        for (const char* key : {"id", "hwnd"})
            if (record.contains(key))
                record[key] = "<hex>";
        if (record.contains("given") && record["given"].is_object())
            for (const char* key : {"x", "y"})
                if (record["given"].contains(key))
                    record["given"][key] = "<position>";
    }
    if (event == "kernel" && record.value("name", "") == "createWindow" && record.contains("result"))
        record["result"] = "<window id>";
    if (const RecordLayout* layout = callRecord(record); layout && record.contains("decoded"))
        maskAddresses(record["decoded"], *layout);
    if (event == "queued" && record.contains("message"))
        maskAddresses(record["message"], vantu::RecordTraits<vantu::MessageRecord>::layout);
    if (event == "kernel" && record.value("name", "") == "debugLog" && record["line"].is_string())
        record["line"] = maskedLogLine(record["line"]);
    return record;
}

std::string maskedLogLine(const std::string& line)
{
    static const std::regex pid("PID [0-9]+");
    return std::regex_replace(line, pid, "PID <pid>");
}

} // namespace conformance
