// kernel32's exports as they are published: the i386 argument bytes of all
// 34 and the rule that forms a logging stub's line. Written out here on its
// own, so that a slip in kernel32's surface shows; the behaviour of each
// row is checked in a running process by the stub, heap and process tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "frame/surfaces.h"
#include "harness/guest.h"

using namespace vantu::test;
using vantu::surface::Conv;
using vantu::surface::Kind;

namespace {

namespace kernel32 = vantu::surface::kernel32;

const std::map<std::string, uint32_t> publishedBytes = {
    {"DeleteCriticalSection", 4}, {"EnterCriticalSection", 4}, {"ExitProcess", 4},
    {"FreeLibrary", 4},           {"GetCurrentProcess", 0},    {"GetCurrentProcessId", 0},
    {"GetCurrentThreadId", 0},    {"GetLastError", 0},         {"GetLocaleInfoW", 16},
    {"GetModuleHandleA", 4},      {"GetProcAddress", 8},       {"GetProfileIntW", 12},
    {"GetStartupInfoW", 4},       {"GetSystemTimeAsFileTime", 4}, {"GetTickCount", 0},
    {"GetVersionExW", 4},         {"GlobalAlloc", 8},          {"GlobalLock", 4},
    {"GlobalUnlock", 4},          {"HeapAlloc", 12},           {"InitializeCriticalSection", 4},
    {"LeaveCriticalSection", 4},  {"LoadLibraryW", 4},         {"LocalAlloc", 8},
    {"QueryPerformanceCounter", 4}, {"SetUnhandledExceptionFilter", 4}, {"Sleep", 4},
    {"TerminateProcess", 8},      {"TlsGetValue", 4},          {"UnhandledExceptionFilter", 4},
    {"VirtualProtect", 16},       {"VirtualQuery", 12},        {"WriteProfileStringW", 12},
    {"free", 0},
};

// The six exports that do work of their own; the other 28 are logging stubs.
const char* const workingExports[] = {"ExitProcess", "GetSystemTimeAsFileTime", "GlobalAlloc",
                                      "HeapAlloc",   "LocalAlloc",              "free"};

class Kernel32Surface : public ::testing::TestWithParam<Arch> {};

TEST_P(Kernel32Surface, RowsMatchThePublishedExports)
{
    bool is64 = vantu::test::is64(GetParam());
    std::map<std::string, uint32_t> actual;
    for (size_t i = 0; i < std::size(kernel32::exportRows) - 1; ++i) {
        const auto& row = kernel32::exportRows[i];
        std::string name = vantu::surface::exportName(row, is64);
        SCOPED_TRACE(name);
        actual[name] = row.bytes;
        EXPECT_EQ(row.conv, name == "free" ? Conv::Cdecl : Conv::Stdcall);

        bool working = std::find(std::begin(workingExports), std::end(workingExports), name) != std::end(workingExports);
        EXPECT_EQ(row.kind, working ? Kind::Real : Kind::Logging);
        if (row.kind == Kind::Logging) {
            // The name with its first letter lower-cased, then "()" and a line feed.
            std::u16string expected(name.begin(), name.end());
            expected[0] = static_cast<char16_t>(expected[0] - u'A' + u'a');
            expected += u"()\n";
            EXPECT_EQ(std::u16string(row.line), expected);
        }
    }
    EXPECT_EQ(actual, publishedBytes);
}

VANTU_BOTH_ARCHS(Kernel32Surface);

} // namespace
