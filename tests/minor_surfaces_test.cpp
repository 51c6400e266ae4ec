// The four minor modules, export by export as they are published: each
// export's i386 argument bytes and its line (or none), checked in a running
// process. The table is written out here on its own rather than taken from
// the modules' surfaces, so that a slip in a surface shows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame/surfaces.h"
#include "harness/guest.h"

using namespace vantu::test;

namespace {

struct PublishedExport {
    const char* module;
    const char* name;
    uint32_t bytes;
    const char16_t* line; // nullptr: a silent stub
};

const PublishedExport publishedExports[] = {
    {"advapi32", "RegCloseKey", 4, u"regCloseKey()\n"},
    {"advapi32", "RegCreateKeyExW", 36, u"regCreateKeyExW()\n"},
    {"advapi32", "RegOpenKeyExW", 20, u"regOpenKeyExW()\n"},
    {"advapi32", "RegQueryValueExW", 24, u"regQueryValueExW()\n"},
    {"advapi32", "RegSetValueExW", 24, u"regSetValueExW()\n"},
    {"comctl32", "InitCommonControls", 0, u"InitCommonControls()\n"},
    {"gdi32", "GetStockObject", 4, nullptr},
    {"gdi32", "GetTextExtentPoint32W", 16, nullptr},
    {"gdi32", "SetBkMode", 8, nullptr},
    {"gdi32", "SetTextColor", 8, nullptr},
    {"shell32", "ShellAboutW", 16, nullptr},
};

class MinorModules : public ::testing::TestWithParam<Arch> {};

TEST_P(MinorModules, EachExportBehavesAsPublished)
{
    Guest guest(GetParam());
    guest.start();
    ASSERT_FALSE(guest.ended()) << guest.ended()->message;
    for (const PublishedExport& published : publishedExports) {
        SCOPED_TRACE(std::string(published.module) + "!" + published.name);
        CallResult result =
            guest.call(published.module, published.name, std::vector<Arg>(published.bytes / 4, Arg::ptr(0)));
        EXPECT_EQ(result.value, 0u);
        EXPECT_EQ(result.bytesRemoved, guest.is64() ? 0 : published.bytes);
        std::vector<KernelCall> calls = result.trace.kernelCalls();
        if (published.line == nullptr) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].rawText, published.line);
        }
    }
}

TEST_P(MinorModules, ExportNothingElse)
{
    for (const char* module : {"advapi32", "comctl32", "gdi32", "shell32"}) {
        SCOPED_TRACE(module);
        std::set<std::string> expected;
        for (const PublishedExport& published : publishedExports)
            if (std::string(published.module) == module)
                expected.insert(published.name);
        const vantu::surface::ModuleSurface* surface = vantu::surface::findModuleSurface(module);
        ASSERT_NE(surface, nullptr);
        std::set<std::string> actual;
        for (size_t i = 0; i < surface->exportCount; ++i)
            actual.insert(vantu::surface::exportName(surface->exports[i], is64(GetParam())));
        EXPECT_EQ(actual, expected);
        // gdi32 and shell32 have no lines at all; the other two one per stub.
        EXPECT_EQ(surface->lineCount, std::string(module) == "advapi32" ? 5u
                                      : std::string(module) == "comctl32" ? 1u
                                                                          : 0u);
    }
}

VANTU_BOTH_ARCHS(MinorModules);

} // namespace
