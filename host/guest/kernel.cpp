#include "host/guest/kernel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/common/hex.h"
#include "host/guest/arch.h"
#include "host/guest/channel.h"
#include "host/guest/clock.h"
#include "host/guest/guest_memory.h"
#include "host/guest/log_maker.h"
#include "host/guest/recent_calls.h"
#include "host/guest/text.h"
#include "native/kernel_calls/calls.h"
#include "native/kernel_calls/messages.h"
#include "native/kernel_calls/statuses.h"

namespace vantu::guest {

namespace {

struct KernelWindow {
    uint32_t number = 0; // from 1, in creation order
    uint64_t id = 0;
    uint64_t hwnd = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t pixels = 0;
    uint64_t pixelsOffset = 0; // in the memory shared with the driver
    uint32_t framesPresented = 0;
};

using Clock = std::chrono::steady_clock;

struct KernelState {
    KernelSettings settings;
    std::vector<bool> ruleFired;              // for the rules that fire once (timed and idle)
    std::optional<Clock::time_point> started; // the program's first kernel call
    std::vector<KernelWindow> windows;
    uint32_t defaultPlaced = 0; // windows placed at the default position so far
    std::deque<MessageRecord> queue;
    uint32_t messageClock = 0;
    Clock::time_point inputAskedFor{}; // when the driver last gave its input
};

// How often a program whose queue never runs dry takes in the driver's
// input (the live window's keyboard and mouse) all the same.
constexpr auto inputPollInterval = std::chrono::milliseconds(10);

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

// What a kernel call read and made, for its event and the recent calls.
// One is kept from call to call (see kernelCall), so its buffers, the
// event's among them, grow once and a debug-log line allocates nothing.
struct Trace {
    uint32_t number = 0;
    uint64_t argument = 0;
    std::vector<uint8_t> record;
    std::string text;
    std::u16string rawText;
    LogMakerName maker;        // a debug-log call's
    std::string utf8;          // the debug-log text as read, in UTF-8
    std::u16string recordText; // one of the record's texts, as read
    protocol::event::KernelCall event;

    void begin(uint32_t callNumber, uint64_t callArgument)
    {
        number = callNumber;
        argument = callArgument;
        record.clear();
        text.clear();
        rawText.clear();
        maker.maker = protocol::LogMaker::None;
        maker.module.clear();
    }
};

// The texts that a record's text fields point at, for the trace (atoms,
// below atomLimit, are numbers rather than addresses and are left to it),
// from texts[used] on: the elements there are the last call's, kept for
// their room.
void addRecordTexts(const RecordLayout& layout, const uint8_t* bytes, uint32_t base,
                    std::vector<protocol::RecordText>& texts, size_t& used, std::u16string& scratch)
{
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const FieldLayout& f = layout.fields[i];
        if (f.kind == FieldKind::record) {
            addRecordTexts(*f.record, bytes + f.offset, base + f.offset, texts, used, scratch);
            continue;
        }
        if (f.display != FieldDisplay::text || f.kind != FieldKind::u64 || used == protocol::maxRecordTexts)
            continue;
        uint64_t address;
        std::memcpy(&address, bytes + f.offset, sizeof address);
        if (address < atomLimit)
            continue;
        if (used == texts.size())
            texts.emplace_back();
        protocol::RecordText& out = texts[used++];
        out.offset = base + f.offset;
        out.readable = guestMemory().readString16(address, scratch, 256);
        out.text.clear();
        if (out.readable)
            utf8FromUtf16(scratch, out.text);
        if (out.text.size() > protocol::maxRecordText)
            out.text.resize(protocol::maxRecordText);
    }
}

void report(Trace& t, uint64_t result)
{
    noteKernelCall(t.number, result, t.text);
    // Assigned field by field into the kept event, whose strings keep
    // their room from the last call.
    protocol::event::KernelCall& call = t.event;
    call.number = t.number;
    call.argument = t.argument;
    call.result = result;
    call.record = t.record;
    if (t.number == callDebugLog)
        call.logLine.assign(t.text, 0, protocol::maxLogLine);
    else
        call.logLine.clear();
    if (state().settings.rawLogText)
        call.rawText = t.rawText;
    else
        call.rawText.clear();
    call.time = monotonicNanoseconds();
    call.maker = t.maker.maker;
    call.module = t.maker.module;
    size_t texts = 0;
    const KernelCallInfo* info = findKernelCall(t.number);
    if (info && info->passing == ArgumentPassing::byAddress && t.record.size() >= info->record->size)
        addRecordTexts(*info->record, t.record.data(), 0, call.texts, texts, t.recordText);
    call.texts.resize(texts);
    sendEvent(call);
}

template <class T> bool readRecord(uint64_t address, T& out, Trace& t)
{
    if (!guestMemory().read(address, &out, sizeof out))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(&out);
    t.record.assign(p, p + sizeof out);
    return true;
}

// Appends value as %u (decimal) or %8 (0x and 16 hex digits) show it.
void appendNumber(char kind, uint64_t value, std::string& out)
{
    char digits[20];
    char* end = digits + sizeof digits;
    char* p = end;
    if (kind == 'u') {
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
    } else {
        for (int i = 0; i < 16; ++i, value >>= 4)
            *--p = "0123456789abcdef"[value & 15];
        *--p = 'x';
        *--p = '0';
    }
    out.append(p, end);
}

// Appends the guest's UTF-16 text at `address`, as %S shows it.
void appendGuestString(uint64_t address, std::string& out)
{
    std::u16string s;
    if (!guestMemory().readString16(address, s, 1024))
        out += "(unreadable string at " + hex(address) + ")";
    else
        out += utf8FromUtf16(s);
}

// Fills "%u", "%8" and "%S" in order from the two values, into `out`.
// The text is converted to UTF-8 whole first (into `utf8`): a placeholder
// is ASCII, so it is the same bytes there, and no surrogate pair can
// straddle one.
void formatLine(const std::u16string& text, uint64_t value1, uint64_t value2, std::string& utf8, std::string& out)
{
    utf8FromUtf16(text, utf8);
    out.clear();
    size_t literal = 0; // where the text not yet copied begins
    int used = 0;
    for (size_t i = 0; i + 1 < utf8.size() && used < 2; ++i) {
        char next = utf8[i + 1];
        if (utf8[i] != '%' || (next != 'u' && next != '8' && next != 'S'))
            continue;
        out.append(utf8, literal, i - literal);
        uint64_t value = used == 0 ? value1 : value2;
        if (next == 'S')
            appendGuestString(value, out);
        else
            appendNumber(next, value, out);
        ++used;
        literal = ++i + 1;
    }
    out.append(utf8, literal, std::string::npos);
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
    formatLine(t.rawText, r.value1, r.value2, t.utf8, t.text);
    return 0;
}

constexpr uint64_t maxWindowNameUnits = 1024;

// Where CW_USEDEFAULT puts a window: each one down and right of the last
// default window by a title bar's height, back at the start after a run
// of them (the kernel does not know the screen; the desktop keeps every
// window's corner on it).
constexpr int32_t cascadeStep = 26;
constexpr uint32_t cascadeRun = 10;

// A record's text field for a window event: the text, "#N" for an atom,
// "" when there is none or it cannot be read.
std::string windowText(uint64_t address)
{
    if (address == 0)
        return {};
    if (address < atomLimit)
        return "#" + std::to_string(address);
    std::u16string text;
    if (!guestMemory().readString16(address, text, maxWindowNameUnits))
        return {};
    return utf8FromUtf16(text).substr(0, protocol::maxRecordText);
}

uint64_t onCreateWindow(uint64_t address, Trace& t)
{
    CreateWindowRecord r;
    if (!readRecord(address, r, t))
        return 0;
    KernelState& s = state();
    if (s.windows.size() == protocol::maxWindows)
        return 0;
    protocol::event::WindowCreated created;
    created.time = monotonicNanoseconds();
    created.window = static_cast<uint32_t>(s.windows.size() + 1);
    created.id = newWindowId();
    created.hwnd = r.window;
    created.className = windowText(r.className);
    created.name = windowText(r.windowName);
    created.style = r.style;
    // The class's style is the first field of user32's WNDCLASSW copy.
    if (r.windowClass == 0 || !guestMemory().read(r.windowClass, &created.classStyle, sizeof created.classStyle))
        created.classStyle = 0;
    created.askedX = r.x;
    created.askedY = r.y;
    created.askedWidth = r.width;
    created.askedHeight = r.height;
    // As on Windows, a default x leaves y to the system too.
    if (r.x == CW_USEDEFAULT) {
        int32_t offset = static_cast<int32_t>(s.defaultPlaced++ % cascadeRun) * cascadeStep;
        created.x = created.y = offset;
    } else {
        created.x = r.x;
        created.y = r.y == CW_USEDEFAULT ? 0 : r.y;
    }
    created.width = framebufferSide(r.width, defaultFramebufferWidth);
    created.height = framebufferSide(r.height, defaultFramebufferHeight);
    created.visible = (r.style & WS_VISIBLE) != 0;
    t.text = created.name; // for the recent calls of a crash report
    KernelWindow w;
    w.number = created.window;
    w.id = created.id;
    w.hwnd = created.hwnd;
    w.width = created.width;
    w.height = created.height;
    s.windows.push_back(w);
    sendEvent(created);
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
    sendEvent(protocol::event::WindowShown{monotonicNanoseconds(), w->number, r.command, r.command != SW_HIDE});
    return 1;
}

// A process's windows go with it.
void destroyWindows()
{
    for (const KernelWindow& w : state().windows)
        sendEvent(protocol::event::WindowDestroyed{monotonicNanoseconds(), w.number});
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

// Queues a message; one the kernel makes itself (a script rule's, or the
// driver's input) is reported as queued, with its origin: the rule's index
// or queuedByInput. The program's own posts are their kernel call.
void queueMessage(uint64_t hwnd, uint32_t message, uint64_t wParam, uint64_t lParam,
                  std::optional<uint32_t> origin = std::nullopt, int32_t ptX = 0, int32_t ptY = 0)
{
    MessageRecord m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.ptX = ptX;
    m.ptY = ptY;
    state().queue.push_back(m);
    if (origin)
        sendEvent(protocol::event::MessageQueued{monotonicNanoseconds(), *origin, m});
}

// Queues a timed or idle rule's message when its window exists: for
// window K only once K exists, for any window to each one made so far (a
// message for no window before the first). False while it must wait.
bool fireRule(const protocol::InputRule& rule, uint32_t index)
{
    auto& windows = state().windows;
    if (rule.window > windows.size())
        return false;
    if (rule.window != 0)
        queueMessage(windows[rule.window - 1].hwnd, rule.message, rule.wParam, rule.lParam, index);
    else if (windows.empty())
        queueMessage(0, rule.message, rule.wParam, rule.lParam, index);
    else
        for (const KernelWindow& w : windows)
            queueMessage(w.hwnd, rule.message, rule.wParam, rule.lParam, index);
    return true;
}

uint64_t millisecondsSinceStart()
{
    auto since = Clock::now() - *state().started;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Fires the rules of one trigger that can fire now. For the timed ones,
// `wake` becomes the milliseconds until the next one whose window exists
// falls due.
void fireRules(protocol::RuleTrigger trigger, std::optional<uint64_t>* wake = nullptr)
{
    KernelState& s = state();
    s.ruleFired.resize(s.settings.rules.size());
    uint64_t now = trigger == protocol::RuleTrigger::AfterMs ? millisecondsSinceStart() : 0;
    for (size_t i = 0; i < s.settings.rules.size(); ++i) {
        const protocol::InputRule& rule = s.settings.rules[i];
        if (rule.trigger != trigger || s.ruleFired[i])
            continue;
        if (trigger == protocol::RuleTrigger::AfterMs && rule.when > now) {
            if (wake && rule.window <= s.windows.size() && (!*wake || rule.when - now < **wake))
                *wake = rule.when - now;
            continue;
        }
        s.ruleFired[i] = fireRule(rule, static_cast<uint32_t>(i));
    }
}

// Why a wait that nothing can end finds no message: an empty queue, or
// queued messages that the call's filter leaves out.
std::string whyNothingComes(const GetMessageRecord& r)
{
    size_t queued = state().queue.size();
    if (queued == 0)
        return "GetMessage on an empty queue";
    std::string filter;
    if (r.hwndFilter != 0)
        filter = "window " + hex(r.hwndFilter);
    if (r.filterMin != 0 || r.filterMax != 0)
        filter += (filter.empty() ? "" : ", ") + std::string("messages ") + hex(r.filterMin) + " to " +
                  hex(r.filterMax);
    return "GetMessage filtered to " + filter + ": the " +
           (queued == 1 ? std::string("1 queued message is") : std::to_string(queued) + " queued messages are") +
           " filtered out";
}

bool takeMessage(GetMessageRecord& r)
{
    auto& queue = state().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!passesFilter(*it, r.hwndFilter, r.filterMin, r.filterMax))
            continue;
        r.message = *it;
        queue.erase(it);
        r.message.time = ++state().messageClock;
        return true;
    }
    return false;
}

// Blocks on the channel until the driver's Input, and queues what it
// brings; false when it says that no input can come any more.
bool awaitInput(uint32_t wakeAfterMs)
{
    state().inputAskedFor = Clock::now();
    sendEvent(protocol::event::WaitingForInput{wakeAfterMs});
    for (;;) {
        protocol::Message message = nextCommand();
        std::optional<bool> more;
        auto take = [&](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, protocol::command::Input>) {
                for (const protocol::InputMessage& m : c.messages)
                    if (const KernelWindow* w = m.windowId == 0 ? nullptr : findWindow(m.windowId))
                        queueMessage(w->hwnd, m.message, m.wParam, m.lParam, protocol::event::queuedByInput, m.ptX,
                                     m.ptY);
                more = !c.ended;
            } else {
                sendError(protocol::ErrorKind::BadCommand, "the program waits for a message: only input is taken");
            }
        };
        std::string error;
        if (!protocol::decodeCommand(message.kind, message.payload(), take, error))
            sendError(protocol::ErrorKind::BadCommand, error);
        if (more)
            return *more;
    }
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
    // A queue that never runs dry would keep the driver's input out, which
    // comes only when the program waits: now and then it is asked for
    // without waiting (it never says then that input has ended).
    if (state().settings.waitForInput && !state().queue.empty() &&
        Clock::now() - state().inputAskedFor >= inputPollInterval)
        awaitInput(0);
    for (bool idle = false;; idle = true) {
        std::optional<uint64_t> wake;
        fireRules(protocol::RuleTrigger::AfterMs, &wake);
        if (idle)
            fireRules(protocol::RuleTrigger::OnIdle);
        if (takeMessage(r)) {
            const auto* p = reinterpret_cast<const uint8_t*>(&r);
            t.record.assign(p, p + sizeof r);
            if (!guestMemory().write(address, &r.message, sizeof r.message))
                return statusAccessViolation; // unmapped since it was checked
            return r.message.message == WM_QUIT ? 0 : 1;
        }
        if (!idle)
            continue; // the idle rules get their chance first
        // Without the driver's input or a timed rule to come, nothing can
        // ever add to the queue while the only thread waits: the process
        // would hang, so it ends here with a clear report.
        if ((!state().settings.waitForInput && !wake) ||
            !awaitInput(wake ? static_cast<uint32_t>(std::min<uint64_t>(*wake, protocol::noWake - 1))
                             : protocol::noWake))
            break;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    t.record.assign(p, p + sizeof r);
    report(t, 0);
    destroyWindows();
    endWithFault(protocol::FaultKind::Deadlock,
                 "the program waits for a message that can never come (" + whyNothingComes(r) + ")");
}

uint64_t onPostMessage(uint64_t address, Trace& t)
{
    PostMessageRecord r;
    if (!readRecord(address, r, t))
        return 0;
    queueMessage(r.hwnd, r.message, r.wParam, r.lParam);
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
    return describeFramebuffer(*w, r.framebufferInfo) ? 1 : statusAccessViolation;
}

// Queues the script's messages for the frame that window w just presented.
void runFrameRules(const KernelWindow& w)
{
    uint32_t number = w.number;
    const auto& rules = state().settings.rules;
    for (size_t i = 0; i < rules.size(); ++i) {
        const protocol::InputRule& rule = rules[i];
        if (rule.trigger != protocol::RuleTrigger::AfterFrame || rule.when != w.framesPresented ||
            (rule.window != 0 && rule.window != number))
            continue;
        queueMessage(w.hwnd, rule.message, rule.wParam, rule.lParam, static_cast<uint32_t>(i));
    }
}

// Blocks on the channel until the driver has taken the frame just
// presented: until then the program must not draw into its pixels.
void awaitFrameTaken()
{
    for (bool taken = false; !taken;) {
        protocol::Message message = nextCommand();
        auto take = [&](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, protocol::command::FrameTaken>) {
                taken = true;
                if (c.read)
                    framebuffersRead();
            } else
                sendError(protocol::ErrorKind::BadCommand, "a frame was presented: only FrameTaken is taken");
        };
        std::string error;
        if (!protocol::decodeCommand(message.kind, message.payload(), take, error))
            sendError(protocol::ErrorKind::BadCommand, error);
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
    sendEvent(protocol::event::Frame{w->number, w->framesPresented, w->width, w->height, w->pixelsOffset});
    if (state().settings.framesTaken)
        awaitFrameTaken();
    runFrameRules(*w);
    return 1;
}

// The process ends here; the call is reported first since nothing follows.
uint64_t onExitProcess(uint64_t exitCode, Trace& t)
{
    report(t, 0);
    destroyWindows();
    endWithExit(static_cast<uint32_t>(exitCode));
}

} // namespace

void configureKernel(const KernelSettings& settings) { state().settings = settings; }

void queueKernelMessage(const MessageRecord& message) { state().queue.push_back(message); }

uint64_t kernelCall(uint32_t number, uint64_t argument, const ucontext_t* uc)
{
    // Kernel calls do not nest (none runs program code); one that did
    // would take a fresh trace rather than the kept one.
    static Trace kept;
    static bool keptInUse = false;
    std::optional<Trace> fresh;
    bool nested = keptInUse;
    Trace& t = nested ? fresh.emplace() : kept;
    keptInUse = true;
    t.begin(number, argument);
    if (number == callDebugLog && state().settings.logMakers)
        t.maker = logMakerAt(uc);
    if (!state().started)
        state().started = Clock::now();
    uint64_t result = 0;
    switch (number) {
#define VANTU_KERNEL_CALL_CASE(number, Name, Record, passing, ...) \
    case call##Name: result = on##Name(argument, t); break;
        VANTU_KERNEL_CALLS(VANTU_KERNEL_CALL_CASE)
#undef VANTU_KERNEL_CALL_CASE
    default: result = statusInvalidSystemService; break;
    }
    report(t, result);
    keptInUse = nested;
    return result;
}

} // namespace vantu::guest
