#include "host/runner/trace_json.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/records.h"

namespace vantu::runner {

namespace {

template <class T> bool as(const std::vector<uint8_t>& record, T& out)
{
    if (record.size() < sizeof(T))
        return false;
    std::memcpy(&out, record.data(), sizeof(T));
    return true;
}

const char* callName(uint32_t number)
{
    switch (number) {
    case callDebugLog: return "debugLog";
    case callCreateWindow: return "createWindow";
    case callShowWindow: return "showWindow";
    case callGetMessage: return "getMessage";
    case callPostMessage: return "postMessage";
    case callGetOrCreateWindowFramebuffer: return "getOrCreateWindowFramebuffer";
    case callSwapWindowFramebuffer: return "swapWindowFramebuffer";
    case callExitProcess: return "exitProcess";
    default: return "unknown";
    }
}

nlohmann::json message(const MessageRecord& m)
{
    return {{"hwnd", m.hwnd}, {"message", m.message}, {"wParam", m.wParam}, {"lParam", m.lParam},
            {"time", m.time}, {"ptX", m.ptX},         {"ptY", m.ptY}};
}

} // namespace

std::string kernelCallJson(uint32_t number, uint64_t argument, uint64_t result, const std::vector<uint8_t>& record,
                           const std::string& text)
{
    nlohmann::json j = {{"call", number}, {"name", callName(number)}, {"argument", argument}, {"result", result}};
    nlohmann::json r;
    switch (number) {
    case callDebugLog:
        if (DebugLogRecord d; as(record, d))
            r = {{"text", d.text}, {"value1", d.value1}, {"value2", d.value2}};
        j["line"] = text;
        break;
    case callCreateWindow:
        if (CreateWindowRecord c; as(record, c))
            r = {{"windowClass", c.windowClass}, {"window", c.window}, {"className", c.className},
                 {"windowName", c.windowName},   {"style", c.style},   {"x", c.x},
                 {"y", c.y},                     {"width", c.width},   {"height", c.height},
                 {"parent", c.parent},           {"menu", c.menu},     {"instance", c.instance},
                 {"param", c.param}};
        break;
    case callShowWindow:
        if (ShowWindowRecord s; as(record, s))
            r = {{"command", s.command}, {"windowId", s.windowId}};
        break;
    case callGetMessage:
        if (GetMessageRecord g; as(record, g))
            r = {{"message", message(g.message)}, {"hwndFilter", g.hwndFilter}, {"filterMin", g.filterMin},
                 {"filterMax", g.filterMax}};
        break;
    case callPostMessage:
        if (PostMessageRecord p; as(record, p))
            r = {{"hwnd", p.hwnd}, {"message", p.message}, {"wParam", p.wParam}, {"lParam", p.lParam}};
        break;
    case callGetOrCreateWindowFramebuffer:
    case callSwapWindowFramebuffer:
        if (WindowFramebufferRecord f; as(record, f))
            r = {{"windowId", f.windowId}, {"framebufferInfo", f.framebufferInfo}};
        break;
    case callExitProcess:
        r = {{"exitCode", static_cast<uint32_t>(argument)}};
        break;
    }
    if (!r.is_null())
        j["record"] = r;
    return j.dump();
}

} // namespace vantu::runner
