#include "host/runner/trace_json.h"

#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>

#include "native/kernel_calls/calls.h"

namespace vantu::runner {

namespace {

template <class T> T load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Every field the layout shows, by name; bytes holds at least layout.size.
nlohmann::json decodeRecord(const RecordLayout& layout, const uint8_t* bytes)
{
    nlohmann::json out = nlohmann::json::object();
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& f = layout.fields[i];
        if (!f.shown)
            continue;
        const uint8_t* p = bytes + f.offset;
        switch (f.kind) {
        case FieldKind::u32: out[f.name] = load<uint32_t>(p); break;
        case FieldKind::i32: out[f.name] = load<int32_t>(p); break;
        case FieldKind::u64: out[f.name] = load<uint64_t>(p); break;
        case FieldKind::record: out[f.name] = decodeRecord(*f.record, p); break;
        }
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

std::string kernelCallJson(uint32_t number, uint64_t argument, uint64_t result, const std::vector<uint8_t>& record,
                           const std::string& text)
{
    const KernelCallInfo* call = findKernelCall(number);
    nlohmann::json j = {
        {"call", number}, {"name", call ? traceName(call->name) : "unknown"}, {"argument", argument}, {"result", result}};
    if (!call)
        return j.dump();
    if (call->passing == ArgumentPassing::byValue) {
        uint8_t value[sizeof argument];
        std::memcpy(value, &argument, sizeof argument);
        if (call->record->size <= sizeof value)
            j["record"] = decodeRecord(*call->record, value);
    } else if (record.size() >= call->record->size) {
        j["record"] = decodeRecord(*call->record, record.data());
    }
    if (number == callDebugLog)
        j["line"] = text;
    return j.dump();
}

} // namespace vantu::runner
