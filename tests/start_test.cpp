// How the start-up library (sdk/start) and the compatibility module split
// the command line (frame/command_line.h), and whole programs built with
// vantu-cc for each entry kind and compiler, run through the runner on both
// architectures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/command_line.h"
#include "sdk/start/command_line.h"
#include "tests/support/guest.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

using arguments::splitArguments;

// Splits with both the wide form (the start-up's) and the narrow one (the
// compatibility module's, whose lines the cases keep to ASCII).
template <class Char> std::vector<std::u16string> split(const Char* line)
{
    auto sizes = splitArguments(line, nullptr, nullptr);
    std::vector<Char> text(sizes.characters);
    std::vector<Char*> argv(sizes.count + 1, reinterpret_cast<Char*>(1));
    auto written = splitArguments(line, text.data(), argv.data());
    EXPECT_EQ(written.count, sizes.count) << "measuring and writing agree";
    EXPECT_EQ(written.characters, sizes.characters) << "measuring and writing agree";
    EXPECT_EQ(argv[sizes.count], nullptr) << "argv ends with a null";
    std::vector<std::u16string> arguments;
    for (size_t i = 0; i < sizes.count; ++i)
        arguments.emplace_back(argv[i], argv[i] + std::char_traits<Char>::length(argv[i]));
    return arguments;
}

struct CommandLineCase {
    const char16_t* line;
    std::vector<std::u16string> arguments;
    const char16_t* tail;
};

TEST(StartCommandLine, SplitsAsTheCRuntimeDoes)
{
    const CommandLineCase cases[] = {
        {u"", {}, u""},
        {u"exe", {u"exe"}, u""},
        {u"exe  a\tb ", {u"exe", u"a", u"b"}, u"a\tb "},
        // The program name: quotes group, backslashes are plain.
        {u"\"C:\\Program Files\\p.exe\" x", {u"C:\\Program Files\\p.exe", u"x"}, u"x"},
        {u"\"a\\\"b c", {u"a\\", u"b", u"c"}, u"b c"},
        {u"p \"a b\" c", {u"p", u"a b", u"c"}, u"\"a b\" c"},
        {u"p \"unterminated quote", {u"p", u"unterminated quote"}, u"\"unterminated quote"},
        {u"p \"\" x", {u"p", u"", u"x"}, u"\"\" x"},
        {u"p a\"b c\"d e", {u"p", u"ab cd", u"e"}, u"a\"b c\"d e"},
        // Backslashes: plain unless a quote follows; 2n + quote gives n and
        // a quote that groups, 2n+1 + quote gives n and a literal quote.
        {u"p a\\\\b", {u"p", u"a\\\\b"}, u"a\\\\b"},
        {u"p a\\", {u"p", u"a\\"}, u"a\\"},
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}, u"a\\\\\"b c\""},
        {u"p a\\\"b", {u"p", u"a\"b"}, u"a\\\"b"},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}, u"a\\\\\\\"b"},
        // Two quotes inside a quoted part give one literal quote.
        {u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}, u"\"a\"\"b\" c"},
    };
    for (const auto& c : cases) {
        std::string narrow(c.line, c.line + std::char_traits<char16_t>::length(c.line));
        SCOPED_TRACE(narrow);
        EXPECT_EQ(split(c.line), c.arguments);
        EXPECT_EQ(split(narrow.c_str()), c.arguments);
        EXPECT_EQ(std::u16string(start::commandTail(c.line)), c.tail);
    }
}

TEST(StartCommandLine, NarrowEntriesGetUtf8)
{
    const struct {
        const char16_t* wide;
        std::string utf8;
    } cases[] = {
        {u"exe", "exe"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\xD800"
         u"b",
         "a\xEF\xBF\xBD"
         "b"}, // an unpaired surrogate
        {u"\xDC00", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        auto bytes = start::toUtf8(c.wide, nullptr);
        std::string out(bytes, '?');
        EXPECT_EQ(start::toUtf8(c.wide, out.data()), bytes);
        EXPECT_EQ(out, c.utf8 + '\0');
    }
}

class StartPrograms : public ::testing::TestWithParam<Arch> {
protected:
    RunResult run(const std::string& name, const std::string& compiler)
    {
        std::string exe = std::string(VANTU_BUILD_DIR "/test-programs/") + name + "-" + compiler + "." +
                          (is64(GetParam()) ? "64" : "32") + ".exe";
        return runRunner("run --quiet --timeout 30 '" + exe + "'");
    }
};

TEST_P(StartPrograms, EveryEntryGetsItsArgumentsAndItsResultIsTheExitCode)
{
    // Each program returns its own code only when its arguments are right
    // (instance, command line, SW_SHOWDEFAULT; argc, argv, envp), and the
    // number of the failed check otherwise.
    const struct {
        const char* entry;
        int status;
    } cases[] = {{"wWinMain", 41}, {"WinMain", 42}, {"wmain", 43}, {"main", 44}};
    for (const auto& compiler : sdkCompilers()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(compiler + " " + c.entry);
            RunResult result = run(std::string("entry-") + c.entry, compiler);
            EXPECT_EQ(result.status, c.status) << result.output;
            EXPECT_EQ(result.output, "");
        }
    }
}

TEST_P(StartPrograms, TheWholeResultReachesExitProcess)
{
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = run("entry-main-wide-result", compiler);
        EXPECT_EQ(result.status, 119) << result.output;
        EXPECT_NE(result.output.find("exited with code 0x00012345"), std::string::npos) << result.output;
    }
}

TEST_P(StartPrograms, StaticConstructorsRunOnceInOrderBeforeMain)
{
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = run("constructors", compiler);
        EXPECT_EQ(result.status, 45) << result.output;
    }
}

TEST_P(StartPrograms, CxxClassesNewDeleteAndAGlobalObjectWork)
{
    // main returns 3; the global object's destructor, run after main as
    // atexit asked, ends the process with 48 when its constructor, the
    // virtual calls and new/delete all did their part.
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = run("cplusplus", compiler);
        EXPECT_EQ(result.status, 48) << result.output;
        EXPECT_EQ(result.output, "");
    }
}

TEST_P(StartPrograms, APureVirtualCallCrashesUnderItsName)
{
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = run("pure-virtual", compiler);
        EXPECT_EQ(result.status, 110) << result.output;
        ASSERT_FALSE(result.reportLines().empty()) << result.output;
        EXPECT_EQ(result.reportLines().front(), "vantu: illegal instruction (SIGILL) at pure-virtual-" + compiler +
                                                    "." + (is64(GetParam()) ? "64" : "32") +
                                                    ".exe!__cxa_pure_virtual+0x0");
    }
}

TEST_P(StartPrograms, CompilerHelpersAndLargeFramesLink)
{
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = run("helpers", compiler);
        EXPECT_EQ(result.status, 46) << result.output;
    }
}

TEST_P(StartPrograms, MemoryCallsTheCompilerMakesCopyAndFill)
{
    // The start-up library's memcpy, memmove, memset and memcmp, not the
    // system's exports of those names, which do nothing; a program with a
    // memcpy of its own links and takes the library's others.
    for (const auto& compiler : sdkCompilers()) {
        for (const char* program : {"memory", "memory-own-memcpy"}) {
            SCOPED_TRACE(compiler + " " + program);
            RunResult result = run(program, compiler);
            EXPECT_EQ(result.status, 47) << result.output;
        }
    }
}

VANTU_BOTH_ARCHS(StartPrograms);

} // namespace
} // namespace vantu::test
