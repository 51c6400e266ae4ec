// msvcrt's exports as they are published, written out here on their own so
// that a slip in msvcrt's surface shows: 57 logging stubs, each logging its
// name unchanged followed by "()" and a line feed, all with the C
// convention; the floating-point ones among them; malloc and _wcmdln. The
// behaviour of every row is checked in a running process by the stub,
// malloc and command-line tests.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frame/surfaces.h"
#include "harness/guest.h"

using namespace vantu::test;
using vantu::surface::Conv;
using vantu::surface::Kind;
using vantu::surface::Result;

namespace {

namespace msvcrt = vantu::surface::msvcrt;

const std::set<std::string> publishedStubs = {
    "__dllonexit", "__lconv_init", "__set_app_type", "__setusermatherr", "__wgetmainargs", "__winitenv",
    "_amsg_exit",  "_cexit",       "_commode",       "_finite",          "_fmode",         "_fpreset",
    "_initterm",   "_iob",         "_isnan",         "_lock",            "_onexit",        "_strdup",
    "_strupr",     "_unlock",      "_wcsicmp",       "abort",            "acos",           "asin",
    "atan",        "calloc",       "ceil",           "cos",              "cosh",           "exit",
    "exp",         "fabs",         "fmod",           "fprintf",          "fwrite",         "log",
    "log10",       "memcpy",       "memmove",        "modf",             "pow",            "signal",
    "sin",         "sinh",         "sqrt",           "strlen",           "strncmp",        "swprintf",
    "swscanf",     "tan",          "tanh",           "vfprintf",         "wcscat",         "wcschr",
    "wcscmp",      "wcscpy",       "wcslen",
};

// Their C prototypes return a floating-point value.
const std::set<std::string> floatingPoint = {"acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "fabs", "fmod",
                                             "log",  "log10", "modf", "pow", "sin", "sinh", "sqrt", "tan", "tanh"};

class MsvcrtSurface : public ::testing::TestWithParam<Arch> {};

TEST_P(MsvcrtSurface, RowsMatchThePublishedExports)
{
    ASSERT_EQ(publishedStubs.size(), 57u);
    bool is64 = vantu::test::is64(GetParam());
    std::set<std::string> stubs;
    for (size_t i = 0; i < std::size(msvcrt::exportRows) - 1; ++i) {
        const auto& row = msvcrt::exportRows[i];
        std::string name = vantu::surface::exportName(row, is64);
        SCOPED_TRACE(name);
        EXPECT_EQ(row.conv, Conv::Cdecl);
        EXPECT_EQ(row.bytes, 0u);
        if (name == "malloc") {
            EXPECT_EQ(row.kind, Kind::Real);
        } else if (name == "_wcmdln") {
            EXPECT_EQ(row.kind, Kind::Data);
        } else {
            EXPECT_EQ(row.kind, Kind::Logging);
            stubs.insert(name);
            EXPECT_EQ(std::u16string(row.line), std::u16string(name.begin(), name.end()) + u"()\n");
            EXPECT_EQ(row.result, floatingPoint.count(name) ? Result::Float : Result::Zero);
        }
    }
    EXPECT_EQ(stubs, publishedStubs);
}

VANTU_BOTH_ARCHS(MsvcrtSurface);

} // namespace
