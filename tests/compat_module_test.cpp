// The compatibility module's real functions and variables, called as the
// stock C runtime calls them: the accessors lead to the very variables a
// program binds to, the C library functions do their work, and what goes
// to stdout or stderr reaches the log a line at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/guest.h"

using namespace vantu::test;

namespace {

class CompatModule : public ::testing::TestWithParam<Arch> {
protected:
    CompatModule() : guest(GetParam(), true)
    {
        guest.start();
        EXPECT_FALSE(guest.ended()) << guest.ended()->message;
    }

    CallResult call(const char* name, std::vector<Arg> args = {})
    {
        CallResult r = guest.call("compat", name, std::move(args), CallConv::Cdecl);
        EXPECT_TRUE(r.calleeSavedKept) << name;
        EXPECT_EQ(r.bytesRemoved, 0) << name;
        return r;
    }

    uint64_t narrowString(const std::string& text)
    {
        uint64_t at = guest.allocate(text.size() + 1);
        guest.write(at, std::vector<uint8_t>(text.begin(), text.end()));
        return at;
    }

    std::string readNarrow(uint64_t address)
    {
        std::string out;
        for (;; ++address) {
            char c = static_cast<char>(guest.read(address, 1)[0]);
            if (!c)
                return out;
            out += c;
        }
    }

    uint64_t exported(const char* name) { return guest.exportAddress("compat", name); }

    Guest guest;
};
VANTU_BOTH_ARCHS(CompatModule);

// The i386 runtime reaches its variables through these accessors, the
// x86-64 runtime through its import table: both must meet the same memory.
TEST_P(CompatModule, AccessorsReturnTheVariablesProgramsBindTo)
{
    const std::pair<const char*, uint64_t> accessors[] = {
        {"__p__fmode", exported("_fmode")},
        {"__p__commode", exported("_commode")},
        {"__p__acmdln", exported("_acmdln")},
        {"__iob_func", exported("_iob")},
        {"__p__wcmdln", guest.exportAddress("msvcrt", "_wcmdln")}, // the system's own command line
    };
    for (auto [name, variable] : accessors) {
        CallResult r = call(name);
        EXPECT_EQ(r.value, variable) << name;
        EXPECT_TRUE(r.trace.kernelCalls().empty()) << name;
    }
    // The program's start-up writes its defaults into the variables.
    guest.writePointer(exported("_fmode"), 0x8000);
    EXPECT_EQ(guest.readPointer(call("__p__fmode").value) & 0xFFFFFFFF, 0x8000u);

    EXPECT_EQ(call("___mb_cur_max_func").value, 1u);
    EXPECT_EQ(guest.readPointer(exported("__mb_cur_max")) & 0xFFFFFFFF, 1u);
    uint64_t errnoAddress = call("_errno").value;
    EXPECT_EQ(call("_errno").value, errnoAddress);
    guest.writePointer(errnoAddress, 0); // writable
}

// main's arguments and the narrow command line come from msvcrt's wide
// command line ("exe"); the environment is empty.
TEST_P(CompatModule, CommandLineAndArgumentsComeFromTheSystems)
{
    EXPECT_EQ(readNarrow(guest.readPointer(exported("_acmdln"))), "exe");
    uint64_t out = guest.allocate(3 * 8);
    guest.write(out, std::vector<uint8_t>(24, 0xA5));
    unsigned p = guest.pointerSize();
    CallResult r = call("__getmainargs",
                        {Arg::ptr(out), Arg::ptr(out + 8), Arg::ptr(out + 16), Arg::i32(0), Arg::ptr(0)});
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(guest.read(out, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    uint64_t argv = guest.readPointer(out + 8);
    EXPECT_EQ(readNarrow(guest.readPointer(argv)), "exe");
    EXPECT_EQ(guest.readPointer(argv + p), 0u);
    uint64_t environment = guest.readPointer(out + 16);
    EXPECT_EQ(environment, guest.readPointer(exported("__initenv")));
    EXPECT_EQ(guest.readPointer(environment), 0u);
    EXPECT_EQ(guest.readPointer(guest.readPointer(exported("__winitenv"))), 0u);
}

TEST_P(CompatModule, MemsetFillsExactlyItsBytesAndFreeLeavesTheBlock)
{
    uint64_t block = guest.allocate(16);
    guest.write(block, std::vector<uint8_t>(16, 0x11));
    CallResult r = call("memset", {Arg::ptr(block + 2), Arg::i32(0x1A7), Arg::ptr(5)});
    EXPECT_EQ(r.value, block + 2);
    std::vector<uint8_t> expected(16, 0x11);
    for (int i = 2; i < 7; ++i)
        expected[i] = 0xA7;
    EXPECT_EQ(guest.read(block, 16), expected);
    call("memset", {Arg::ptr(block), Arg::i32(0), Arg::ptr(0)});
    EXPECT_EQ(guest.read(block, 16), expected);

    // As the system's heap: nothing is given back, nothing is logged.
    CallResult freed = call("free", {Arg::ptr(block)});
    EXPECT_TRUE(freed.trace.kernelCalls().empty());
    EXPECT_EQ(guest.read(block, 16), expected);
    call("free", {Arg::ptr(0)});
}

TEST_P(CompatModule, StringFunctionsAndTheCLocale)
{
    uint64_t text = narrowString("a,b,c");
    EXPECT_EQ(call("strchr", {Arg::ptr(text), Arg::i32(',')}).value, text + 1);
    EXPECT_EQ(call("strchr", {Arg::ptr(text), Arg::i32(0)}).value, text + 5);
    EXPECT_EQ(call("strchr", {Arg::ptr(text), Arg::i32('z')}).value, 0u);

    const std::pair<const char*, int32_t> numbers[] = {
        {"42", 42}, {"  -17x", -17}, {"+8", 8}, {"", 0}, {"abc", 0}, {"2147483647", 2147483647},
    };
    for (auto [input, value] : numbers)
        EXPECT_EQ(static_cast<int32_t>(call("atoi", {Arg::ptr(narrowString(input))}).value), value) << input;

    // Only the "C" locale exists: queried, selected by "" or "C", never another.
    EXPECT_EQ(readNarrow(call("setlocale", {Arg::i32(0), Arg::ptr(0)}).value), "C");
    EXPECT_EQ(readNarrow(call("setlocale", {Arg::i32(0), Arg::ptr(narrowString(""))}).value), "C");
    EXPECT_EQ(readNarrow(call("setlocale", {Arg::i32(2), Arg::ptr(narrowString("C"))}).value), "C");
    EXPECT_EQ(call("setlocale", {Arg::i32(0), Arg::ptr(narrowString("de_DE"))}).value, 0u);
    uint64_t conventions = call("localeconv").value;
    EXPECT_EQ(readNarrow(guest.readPointer(conventions)), ".");
    EXPECT_EQ(readNarrow(guest.readPointer(conventions + guest.pointerSize())), "");
    EXPECT_FALSE(readNarrow(call("strerror", {Arg::i32(2)}).value).empty());
}

// fputc to stdout or stderr: a line reaches the log at its line feed, or
// in pieces of 256 characters; any other stream is refused with EOF.
TEST_P(CompatModule, OutputReachesTheLogALineAtATime)
{
    uint64_t streams = exported("_iob");
    uint64_t streamSize = guest.is64() ? 48 : 32; // the runtime's FILE
    auto put = [&](char c, uint64_t stream) { return call("fputc", {Arg::i32(c), Arg::ptr(stream)}); };

    for (char c : std::string("hi"))
        EXPECT_TRUE(put(c, streams + streamSize).trace.kernelCalls().empty());
    EXPECT_EQ(put('!', streams + 2 * streamSize).value, static_cast<uint64_t>('!')); // stderr shares the line
    CallResult end = put('\n', streams + streamSize);
    EXPECT_EQ(end.value, static_cast<uint64_t>('\n'));
    EXPECT_EQ(end.trace.logLines(), std::vector<std::string>{"hi!"});

    CallResult refused = put('x', streams); // stdin
    EXPECT_EQ(refused.value & 0xFFFFFFFF, 0xFFFFFFFFu);
    EXPECT_TRUE(refused.trace.kernelCalls().empty());

    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i)
        for (auto& line : put(static_cast<char>('a' + i % 26), streams + streamSize).trace.logLines())
            lines.push_back(line);
    for (auto& line : put('\n', streams + streamSize).trace.logLines())
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 256u);
    EXPECT_EQ(lines[1].size(), 44u);
    EXPECT_EQ(lines[1][0], 'a' + 256 % 26);
}

} // namespace
