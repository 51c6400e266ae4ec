// How a Windows command line splits into arguments, for everything that
// hands a program its argv: the compatibility module (main's arguments from
// msvcrt's command line) and the SDK's start-up (wmain's and WinMain's).
// Freestanding and header-only, for any character type, so that the host's
// tests check the very code both run.
//
// The rules are the C runtime's: the program name ends at the next space or
// tab, or, when it starts with a quote, at the next quote (backslashes are
// plain there). In the arguments that follow, spaces and tabs separate
// outside quotes; a quote starts or ends a quoted part; 2n backslashes
// before a quote give n backslashes and the quote keeps its meaning, 2n+1
// give n backslashes and a literal quote; two quotes inside a quoted part
// give one literal quote; other backslashes are plain.
#pragma once

namespace vantu::arguments {

using Size = decltype(sizeof 0);

template <class Char> constexpr bool isBlank(Char c) { return c == Char(' ') || c == Char('\t'); }

// Where the program name ends: at its closing quote's successor or at the
// first blank.
template <class Char> constexpr const Char* afterProgramName(const Char* line)
{
    if (*line == Char('"')) {
        ++line;
        while (*line != 0 && *line != Char('"'))
            ++line;
        return *line == Char('"') ? line + 1 : line;
    }
    while (*line != 0 && !isBlank(*line))
        ++line;
    return line;
}

// The command line without the program name and the blanks after it.
template <class Char> constexpr const Char* commandTail(const Char* line)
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

// The character type comes from line alone, so that text and argv may be
// null to measure.
template <class T> struct FromLine {
    using Type = T;
};

// Splits line into arguments. With text and argv null it only measures;
// otherwise it writes each argument, zero-terminated, into text (room for
// sizes.characters) and its start into argv (room for sizes.count + 1,
// the last one null).
template <class Char> constexpr ArgumentSizes splitArguments(const Char* line, typename FromLine<Char>::Type* text,
                                                             typename FromLine<Char>::Type** argv)
{
    constexpr Char quote = Char('"');
    constexpr Char backslash = Char('\\');
    ArgumentSizes sizes;
    auto put = [&](Char c) {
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
    const Char* end = afterProgramName(line);
    if (*line != 0) {
        begin();
        for (const Char* c = line; c != end; ++c)
            if (*c != quote)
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
            while (*line == backslash) {
                ++backslashes;
                ++line;
            }
            if (*line != quote) {
                // Plain backslashes; what follows them is read next round.
                for (Size i = 0; i < backslashes; ++i)
                    put(backslash);
                if (backslashes == 0)
                    put(*line++);
                continue;
            }
            for (Size i = 0; i < backslashes / 2; ++i)
                put(backslash);
            if (backslashes % 2 == 1) {
                put(quote);
            } else if (quoted && line[1] == quote) {
                put(quote);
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

} // namespace vantu::arguments
