// How the start-up turns the system's command line into a program's
// arguments: the tail after the program name (WinMain's command line), the
// argv vector (main's and wmain's), and UTF-16 to UTF-8 for the narrow
// entries. Freestanding and header-only, so that the host's tests check the
// very code the start-up runs.
//
// The rules are the C runtime's: the program name ends at the next space or
// tab, or, when it starts with a quote, at the next quote (backslashes are
// plain there). In the arguments that follow, spaces and tabs separate
// outside quotes; a quote starts or ends a quoted part; 2n backslashes
// before a quote give n backslashes and the quote keeps its meaning, 2n+1
// give n backslashes and a literal quote; two quotes inside a quoted part
// give one literal quote; other backslashes are plain.
#pragma once

namespace vantu::start {

using Size = decltype(sizeof 0);

constexpr bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Where the program name ends: at its closing quote's successor or at the
// first blank.
constexpr const char16_t* afterProgramName(const char16_t* line)
{
    if (*line == u'"') {
        ++line;
        while (*line != 0 && *line != u'"')
            ++line;
        return *line == u'"' ? line + 1 : line;
    }
    while (*line != 0 && !isBlank(*line))
        ++line;
    return line;
}

// The command line without the program name and the blanks after it.
constexpr const char16_t* commandTail(const char16_t* line)
{
    line = afterProgramName(line);
    while (isBlank(*line))
        ++line;
    return line;
}

// The sizes splitArguments needs: argument count and characters (each
// argument with its terminating zero).
struct ArgumentSizes {
    Size count = 0;
    Size characters = 0;
};

// Splits line into arguments. With text and argv null it only measures;
// otherwise it writes each argument, zero-terminated, into text (room for
// sizes.characters) and its start into argv (room for sizes.count + 1,
// the last one null).
constexpr ArgumentSizes splitArguments(const char16_t* line, char16_t* text, char16_t** argv)
{
    ArgumentSizes sizes;
    auto put = [&](char16_t c) {
        if (text != nullptr)
            text[sizes.characters] = c;
        ++sizes.characters;
    };
    auto begin = [&]() {
        if (argv != nullptr)
            argv[sizes.count] = text + sizes.characters;
        ++sizes.count;
    };

    // The program name (none in an empty line): copied as it stands,
    // without its quotes.
    const char16_t* end = afterProgramName(line);
    if (*line != 0) {
        begin();
        for (const char16_t* c = line; c != end; ++c)
            if (*c != u'"')
                put(*c);
        put(0);
    }

    line = end;
    for (;;) {
        while (isBlank(*line))
            ++line;
        if (*line == 0)
            break;
        begin();
        bool quoted = false;
        while (*line != 0 && (quoted || !isBlank(*line))) {
            Size backslashes = 0;
            while (*line == u'\\') {
                ++backslashes;
                ++line;
            }
            if (*line != u'"') {
                // Plain backslashes; what follows them is read next round.
                for (Size i = 0; i < backslashes; ++i)
                    put(u'\\');
                if (backslashes == 0)
                    put(*line++);
                continue;
            }
            for (Size i = 0; i < backslashes / 2; ++i)
                put(u'\\');
            if (backslashes % 2 == 1) {
                put(u'"');
            } else if (quoted && line[1] == u'"') {
                put(u'"');
                ++line;
            } else {
                quoted = !quoted;
            }
            ++line;
        }
        put(0);
    }
    if (argv != nullptr)
        argv[sizes.count] = nullptr;
    return sizes;
}

// Converts zero-terminated UTF-16 to UTF-8, the terminator included; an
// unpaired surrogate becomes U+FFFD. With out null it only measures.
// Returns the bytes written.
constexpr Size toUtf8(const char16_t* in, char* out)
{
    Size bytes = 0;
    auto put = [&](unsigned value) {
        if (out != nullptr)
            out[bytes] = static_cast<char>(value);
        ++bytes;
    };
    for (;; ++in) {
        unsigned c = *in;
        if (c >= 0xD800 && c <= 0xDBFF && in[1] >= 0xDC00 && in[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            ++in;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | c >> 6);
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | c >> 12);
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | c >> 18);
            put(0x80 | (c >> 12 & 0x3F));
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        }
        if (c == 0)
            return bytes;
    }
}

} // namespace vantu::start
