// Standard output and standard error: what the program writes reaches the
// debug log one line at a time (the log is the system's only output). A
// line is sent at its line feed, or when it fills the buffer; an unfinished
// last line stays unsent, since nothing tells the module the program ends.
// Every output function the stock runtime imports that msvcrt lacks writes
// through the same buffer, narrow text a byte a unit, wide text a unit at a
// time, so the lines keep the order the program wrote them in.
#include "compat/runtime_state.h"
#include "frame/module_lines.h"

namespace {

constexpr int endOfFile = -1;
constexpr unsigned wideEndOfFile = 0xFFFF; // WEOF
constexpr size_t lineCapacity = 256;

// One buffer for both streams: they share the log, in the order written.
char16_t pending[lineCapacity + 1];
size_t pendingLength = 0;
size_t unitsWritten = 0; // every unit put, for fwprintf's count

void sendPending()
{
    pending[pendingLength] = 0;
    logLine(line::outputLine, reinterpret_cast<uintptr_t>(pending));
    pendingLength = 0;
}

void put(char16_t unit)
{
    ++unitsWritten;
    if (unit == u'\n') {
        sendPending();
        return;
    }
    pending[pendingLength++] = unit;
    if (pendingLength == lineCapacity)
        sendPending();
}

bool isOutput(const StreamRecord* stream) { return stream == &streams[1] || stream == &streams[2]; }

// At most `limit` units of the text.
void putNarrow(const char* text, size_t limit = ~size_t{0})
{
    for (; *text != 0 && limit > 0; ++text, --limit)
        put(static_cast<unsigned char>(*text));
}

void putWide(const char16_t* text, size_t limit = ~size_t{0})
{
    for (; *text != 0 && limit > 0; ++text, --limit)
        put(*text);
}

// value / base, bit by bit: the module has no 64-bit division helper on
// i386.
uint64_t divide(uint64_t value, unsigned base, unsigned& remainder)
{
    uint64_t quotient = 0;
    unsigned rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | static_cast<unsigned>(value >> bit & 1);
        quotient <<= 1;
        if (rest >= base) {
            rest -= base;
            quotient |= 1;
        }
    }
    remainder = rest;
    return quotient;
}

void putNumber(uint64_t value, unsigned base, bool upper)
{
    char16_t digits[24];
    size_t count = 0;
    do {
        unsigned digit = 0;
        value = divide(value, base, digit);
        digits[count++] = static_cast<char16_t>(digit < 10 ? u'0' + digit : (upper ? u'A' : u'a') + digit - 10);
    } while (value != 0);
    while (count > 0)
        put(digits[--count]);
}

} // namespace

extern "C" int CDECL fputc(int character, StreamRecord* stream)
{
    if (!isOutput(stream))
        return endOfFile;
    auto byte = static_cast<unsigned char>(character);
    put(byte);
    return byte;
}

extern "C" int CDECL putchar(int character) { return fputc(character, &streams[1]); }

extern "C" int CDECL fputs(const char* text, StreamRecord* stream)
{
    if (!isOutput(stream) || text == nullptr)
        return endOfFile;
    putNarrow(text);
    return 0;
}

extern "C" int CDECL puts(const char* text)
{
    if (text == nullptr)
        return endOfFile;
    putNarrow(text);
    put(u'\n');
    return 0;
}

// The log takes whole lines only, so a flush sends nothing: an unfinished
// line goes on at the next write.
extern "C" int CDECL fflush(StreamRecord*) { return 0; }

extern "C" unsigned CDECL fputwc(unsigned character, StreamRecord* stream)
{
    if (!isOutput(stream))
        return wideEndOfFile;
    put(static_cast<char16_t>(character));
    return character & 0xFFFF;
}

extern "C" int CDECL fputws(const char16_t* text, StreamRecord* stream)
{
    if (!isOutput(stream) || text == nullptr)
        return endOfFile;
    putWide(text);
    return 0;
}

// The runtime's wprintf and friends, as msvcrt formats them: %s and %c are
// wide here, %hs, %S and %hc narrow, %ls and %lc wide; %d, %i, %u, %x, %X
// with h, l, ll or I64; %p; %%. A string's precision limits it; flags,
// width and a number's precision are read and not applied. Returns the
// units written.
extern "C" int CDECL fwprintf(StreamRecord* stream, const char16_t* format, ...)
{
    if (!isOutput(stream) || format == nullptr)
        return -1;
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    size_t start = unitsWritten;
    for (const char16_t* c = format; *c != 0; ++c) {
        if (*c != u'%') {
            put(*c);
            continue;
        }
        ++c;
        while (*c == u'-' || *c == u'+' || *c == u' ' || *c == u'#' || *c == u'0')
            ++c;
        if (*c == u'*') {
            (void)__builtin_va_arg(arguments, int);
            ++c;
        }
        while (*c >= u'0' && *c <= u'9')
            ++c;
        // A string's precision is the most units it writes (mingw-w64's
        // own printf writes its literal runs as "%.*s").
        size_t precision = ~size_t{0};
        if (*c == u'.') {
            ++c;
            precision = 0;
            if (*c == u'*') {
                int given = __builtin_va_arg(arguments, int);
                precision = given < 0 ? ~size_t{0} : static_cast<size_t>(given);
                ++c;
            }
            while (*c >= u'0' && *c <= u'9')
                precision = precision * 10 + static_cast<size_t>(*c++ - u'0');
        }
        bool narrow = false, wide64 = false;
        if (*c == u'h') {
            narrow = true;
            ++c;
        } else if (*c == u'l') {
            ++c;
            if (*c == u'l') {
                wide64 = true;
                ++c;
            }
        } else if (c[0] == u'I' && c[1] == u'6' && c[2] == u'4') {
            wide64 = true;
            c += 3;
        }
        switch (*c) {
        case u'd':
        case u'i': {
            int64_t value = wide64 ? __builtin_va_arg(arguments, int64_t) : __builtin_va_arg(arguments, int);
            if (value < 0)
                put(u'-');
            putNumber(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), 10, false);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            uint64_t value = wide64 ? __builtin_va_arg(arguments, uint64_t) : __builtin_va_arg(arguments, unsigned);
            putNumber(value, *c == u'u' ? 10 : 16, *c == u'X');
            break;
        }
        case u'p': putNumber(reinterpret_cast<uintptr_t>(__builtin_va_arg(arguments, void*)), 16, true); break;
        case u'c': {
            int value = __builtin_va_arg(arguments, int);
            put(narrow ? static_cast<unsigned char>(value) : static_cast<char16_t>(value));
            break;
        }
        case u'S': narrow = true; [[fallthrough]];
        case u's': {
            void* text = __builtin_va_arg(arguments, void*);
            if (text == nullptr)
                putWide(u"(null)", precision);
            else if (narrow)
                putNarrow(static_cast<const char*>(text), precision);
            else
                putWide(static_cast<const char16_t*>(text), precision);
            break;
        }
        case u'%': put(u'%'); break;
        case 0: --c; break; // a lone % at the end
        default: put(*c); break;
        }
    }
    __builtin_va_end(arguments);
    return static_cast<int>(unitsWritten - start);
}
