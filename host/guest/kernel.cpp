#include "host/guest/kernel.h"

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/guest_memory.h"
#include "host/guest/recent_calls.h"
#include "host/guest/text.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/statuses.h"

namespace vantu::guest {

namespace {

struct KernelWindow {
    uint64_t id = 0;
    uint64_t hwnd = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t pixels = 0;
    uint64_t pixelsOffset = 0; // in the memory shared with the driver
    uint32_t framesPresented = 0;
    int32_t showCommand = -1;
};

struct KernelState {
    KernelSettings settings;
    std::vector<KernelWindow> windows;
    std::deque<MessageRecord> queue;
    uint32_t messageClock = 0;
};

KernelState& state()
{
    static KernelState s;
    return s;
}

// Window ids differ from every address and, on x86-64, use the upper half,
// so a module that cuts them or mixes them up with handles is caught.
uint64_t newWindowId()
{
    uint64_t n = state().windows.size() + 1;
    return arch::pointerSize == 8 ? (0x100000000ull | n) : n;
}

KernelWindow* findWindow(uint64_t id)
{
    for (KernelWindow& w : state().windows)
        if (w.id == id)
            return &w;
    return nullptr;
}

struct Trace {
    uint32_t number;
    uint64_t argument;
    std::vector<uint8_t> record;
    std::string text;
    std::u16string rawText;
};

bool reporting = true;

void report(const Trace& t, uint64_t result)
{
    if (!reporting)
        return;
    noteKernelCall(t.number, result, t.text);
    sendEvent(protocol::event::KernelCall{t.number, t.argument, result, t.record,
                                          t.text.substr(0, protocol::maxLogLine), t.rawText});
}

template <class T> bool readRecord(uint64_t address, T& out, Trace& t)
{
    if (!guestMemory().read(address, &out, sizeof out))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(&out);
    t.record.assign(p, p + sizeof out);
    return true;
}

std::string formatValue(char16_t kind, uint64_t value)
{
    char buf[32];
    if (kind == u'u') {
        std::snprintf(buf, sizeof buf, "%" PRIu64, value);
        return buf;
    }
    if (kind == u'8') {
        std::snprintf(buf, sizeof buf, "0x%016" PRIx64, value);
        return buf;
    }
    std::u16string s;
    if (!guestMemory().readString16(value, s, 1024))
        return "(unreadable string at " + std::string(buf, std::snprintf(buf, sizeof buf, "0x%" PRIx64, value)) + ")";
    return utf8FromUtf16(s);
}

// Fills "%u", "%8" and "%S" in order from the two values.
std::string formatLine(const std::u16string& text, uint64_t value1, uint64_t value2)
{
    std::u16string literal;
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        if (text[i] == u'%' && (next == u'u' || next == u'8' || next == u'S') && used < 2) {
            out += utf8FromUtf16(literal);
            literal.clear();
            out += formatValue(next, used == 0 ? value1 : value2);
            ++used;
            ++i;
        } else {
            literal.push_back(text[i]);
        }
    }
    return out + utf8FromUtf16(literal);
}

uint64_t onDebugLog(uint64_t address, Trace& t)
{
    DebugLogRecord r;
    if (!readRecord(address, r, t))
        return statusAccessViolation;
    if (!guestMemory().readString16(r.text, t.rawText, protocol::maxLogUnits)) {
        t.text = "(unreadable debug-log text)";
        return statusAccessViolation;
    }
    t.text = formatLine(t.rawText, r.value1, r.value2);
    return 0;
}

uint32_t usableSide(int32_t requested, uint32_t fallback)
{
    if (requested <= 0)
        return fallback; // CW_USEDEFAULT is INT_MIN
    return static_cast<uint32_t>(requested) > maxFramebufferSide ? maxFramebufferSide
                                                                 : static_cast<uint32_t>(requested);
}

uint64_t onCreateWindow(uint64_t address, Trace& t)
{
    CreateWindowRecord r;
    if (!readRecord(address, r, t))
        return 0;
    KernelWindow w;
    w.id = newWindowId();
    w.hwnd = r.window;
    w.width = usableSide(r.width, defaultFramebufferWidth);
    w.height = usableSide(r.height, defaultFramebufferHeight);
    state().windows.push_back(w);
    return w.id;
}

uint64_t onShowWindow(uint64_t address, Trace& t)
{
    ShowWindowRecord r;
    if (!readRecord(address, r, t))
        return statusAccessViolation;
    KernelWindow* w = findWindow(r.windowId);
    if (!w)
        return statusInvalidHandle;
    w->showCommand = r.command;
    return 1;
}

bool passesFilter(const MessageRecord& m, uint64_t hwnd, uint32_t low, uint32_t high)
{
    if (m.message == WM_QUIT)
        return true; // the end of the loop is never filtered away
    if (hwnd != 0 && m.hwnd != hwnd)
        return false;
    if ((low != 0 || high != 0) && (m.message < low || m.message > high))
        return false;
    return true;
}

uint64_t onGetMessage(uint64_t address, Trace& t)
{
    GetMessageRecord r;
    if (!guestMemory().read(address, &r, sizeof r)) {
        t.text = "(unreadable get-message record)";
        return statusAccessViolation;
    }
    if (!guestMemory().canWrite(address, sizeof(MessageRecord)))
        return statusAccessViolation;
    auto& queue = state().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!passesFilter(*it, r.hwndFilter, r.filterMin, r.filterMax))
            continue;
        r.message = *it;
        queue.erase(it);
        r.message.time = ++state().messageClock;
        guestMemory().write(address, &r.message, sizeof r.message);
        const auto* p = reinterpret_cast<const uint8_t*>(&r);
        t.record.assign(p, p + sizeof r);
        return r.message.message == WM_QUIT ? 0 : 1;
    }
    // Nothing else can ever add to the queue while the only thread waits:
    // the process would hang, so it ends here with a clear report.
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    t.record.assign(p, p + sizeof r);
    report(t, 0);
    endWithFault(protocol::FaultKind::Deadlock,
                 "the program waits for a message that can never come (GetMessage on an empty queue)");
}

uint64_t onPostMessage(uint64_t address, Trace& t)
{
    PostMessageRecord r;
    if (!readRecord(address, r, t))
        return 0;
    MessageRecord m{};
    m.hwnd = r.hwnd;
    m.message = r.message;
    m.wParam = r.wParam;
    m.lParam = r.lParam;
    state().queue.push_back(m);
    return 1;
}

// Writes the window's framebuffer description into the caller's block.
bool describeFramebuffer(const KernelWindow& w, uint64_t infoAddress)
{
    FramebufferInfo info{};
    info.pixels = w.pixels;
    info.width = w.width;
    info.height = w.height;
    return guestMemory().write(infoAddress, &info, offsetof(FramebufferInfo, kernelPrivate));
}

uint64_t onGetOrCreateWindowFramebuffer(uint64_t address, Trace& t)
{
    WindowFramebufferRecord r;
    if (!readRecord(address, r, t))
        return statusAccessViolation;
    KernelWindow* w = findWindow(r.windowId);
    if (!w)
        return statusInvalidHandle;
    if (!guestMemory().canWrite(r.framebufferInfo, offsetof(FramebufferInfo, kernelPrivate)))
        return statusAccessViolation;
    if (w->pixels == 0) {
        w->pixels = guestMemory().mapFramebuffer(static_cast<size_t>(w->width) * w->height * 4, w->pixelsOffset);
        if (w->pixels == 0)
            return statusAccessViolation;
    }
    describeFramebuffer(*w, r.framebufferInfo);
    return 1;
}

// Queues the script's messages for the frame that window w just presented.
void runFrameRules(const KernelWindow& w)
{
    auto& windows = state().windows;
    uint32_t number = static_cast<uint32_t>(&w - windows.data()) + 1;
    for (const protocol::FrameRule& rule : state().settings.frameRules) {
        if (rule.frame != w.framesPresented || (rule.window != 0 && rule.window != number))
            continue;
        MessageRecord m{};
        m.hwnd = w.hwnd;
        m.message = rule.message;
        m.wParam = rule.wParam;
        m.lParam = rule.lParam;
        state().queue.push_back(m);
    }
}

uint64_t onSwapWindowFramebuffer(uint64_t address, Trace& t)
{
    WindowFramebufferRecord r;
    if (!readRecord(address, r, t))
        return statusAccessViolation;
    KernelWindow* w = findWindow(r.windowId);
    if (!w)
        return statusInvalidHandle;
    if (w->pixels == 0)
        return statusInvalidHandle; // nothing was ever drawn
    ++w->framesPresented;
    sendEvent(protocol::event::Frame{w->id, w->framesPresented, w->width, w->height, w->pixelsOffset});
    runFrameRules(*w);
    return 1;
}

// The process ends here; the call is reported first since nothing follows.
uint64_t onExitProcess(uint64_t exitCode, Trace& t)
{
    report(t, 0);
    endWithExit(static_cast<uint32_t>(exitCode));
}

} // namespace

void configureKernel(const KernelSettings& settings) { state().settings = settings; }

void setKernelReporting(bool on) { reporting = on; }

void queueKernelMessage(const MessageRecord& message) { state().queue.push_back(message); }

uint64_t kernelCall(uint32_t number, uint64_t argument)
{
    Trace t{number, argument, {}, {}, {}};
    uint64_t result = 0;
    switch (number) {
#define VANTU_KERNEL_CALL_CASE(number, Name, Record, passing)                                              \
    case call##Name:                                                                                       \
        result = on##Name(argument, t);                                                                    \
        break;
        VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_CASE)
#undef VANTU_KERNEL_CALL_CASE
    default:
        result = statusInvalidSystemService;
        break;
    }
    report(t, result);
    return result;
}

} // namespace vantu::guest
