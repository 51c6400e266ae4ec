// user32's exports and lines as they are published, written out here on
// their own so that a slip in user32's surface shows: twelve working
// exports, two logging stubs (CreateDialogParamW returning 1), fifty-four
// silent stubs, every one stdcall with its prototype's argument bytes, and
// the thirty-four lines of the module. What each row does is checked in a
// running process by the other user32 tests and the generic stub tests.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frame/surfaces.h"
#include "harness/guest.h"

using namespace vantu::test;
using vantu::surface::Conv;
using vantu::surface::Kind;
using vantu::surface::Result;

namespace {

namespace user32 = vantu::surface::user32;

// One expected row, holding the parts of an export's published contract that the table fixes. The
// calling convention is not among them, because it is the same for every row and is checked on its
// own.
struct PublishedExport {
    std::string name;
    Kind kind;
    // Argument bytes in 4-byte i386 slots, on both builds: CreateWindowExW takes twelve arguments,
    // so 12 * 4 = 48.
    uint32_t bytes;
    Result result;
    // The vector comparison in RowsMatchThePublishedExports rests on this. Being defaulted, it
    // takes in any field added later.
    bool operator==(const PublishedExport&) const = default;
};

// One-letter names keep the table to two exports a line. Result::One is written out there because
// a single row uses it.
constexpr Kind S = Kind::Silent, L = Kind::Logging, R = Kind::Real;
constexpr Result Z = Result::Zero, V = Result::Value;

// Kept in alphabetical order, which is also the order the surface's rows must have, since the two
// are compared element by element. PostMessage and PostMessageW are separate exports: the first is
// real, the second a silent stub.
const std::vector<PublishedExport> publishedExports = {
    {"AppendMenuW", S, 16, Z},        {"BeginPaint", R, 8, V},
    {"CallWindowProcW", S, 20, Z},    {"CheckDlgButton", S, 12, Z},
    {"CheckMenuItem", S, 12, Z},      {"CheckRadioButton", S, 16, Z},
    {"CloseClipboard", S, 0, Z},      {"CreateDialogParamW", L, 20, Result::One},
    {"CreatePopupMenu", S, 0, Z},     {"CreateWindowExW", R, 48, V},
    {"DefWindowProcW", R, 16, V},     {"DestroyIcon", S, 4, Z},
    {"DestroyMenu", S, 4, Z},         {"DestroyWindow", L, 4, Z},
    {"DispatchMessageW", R, 4, V},    {"DrawFrameControl", S, 16, Z},
    {"DrawStateW", S, 40, Z},         {"EmptyClipboard", S, 0, Z},
    {"EnableMenuItem", S, 12, Z},     {"EnableWindow", S, 8, Z},
    {"EndPaint", R, 8, V},            {"EnumChildWindows", S, 12, Z},
    {"FillRect", R, 12, V},           {"GetAsyncKeyState", S, 4, Z},
    {"GetClassNameW", S, 12, Z},      {"GetClipboardData", S, 4, Z},
    {"GetDlgItem", S, 8, Z},          {"GetDlgItemTextW", S, 16, Z},
    {"GetFocus", S, 0, Z},            {"GetKeyboardLayout", S, 4, Z},
    {"GetKeyboardState", S, 4, Z},    {"GetMenu", S, 4, Z},
    {"GetMessageW", R, 16, V},        {"GetParent", S, 4, Z},
    {"GetSubMenu", S, 8, Z},          {"GetSystemMetrics", S, 4, Z},
    {"GetWindowLongPtrW", S, 8, Z},   {"GetWindowLongW", S, 8, Z},
    {"GetWindowRect", S, 8, Z},       {"GetWindowTextW", S, 12, Z},
    {"InvalidateRect", S, 12, Z},     {"IsClipboardFormatAvailable", S, 4, Z},
    {"IsDlgButtonChecked", S, 8, Z},  {"IsWindow", S, 4, Z},
    {"IsWindowEnabled", S, 4, Z},     {"LoadImageW", S, 24, Z},
    {"LoadMenuW", S, 8, Z},           {"LoadStringW", S, 16, Z},
    {"MapVirtualKeyExW", S, 12, Z},   {"MoveWindow", S, 24, Z},
    {"OpenClipboard", S, 4, Z},       {"PostMessage", R, 16, V},
    {"PostMessageW", S, 16, Z},       {"PostQuitMessage", R, 4, V},
    {"RegisterClassW", R, 4, V},      {"SendDlgItemMessageW", S, 20, Z},
    {"SendMessageW", S, 16, Z},       {"SetClipboardData", S, 8, Z},
    {"SetDlgItemTextW", S, 12, Z},    {"SetFocus", S, 4, Z},
    {"SetMenu", S, 8, Z},             {"SetWindowLongPtrW", S, 12, Z},
    {"SetWindowLongW", S, 12, Z},     {"ShowWindow", R, 8, V},
    {"ToAsciiEx", S, 24, Z},          {"TrackMouseEvent", S, 4, Z},
    {"TrackPopupMenu", S, 28, Z},     {"TranslateMessage", R, 4, V},
};

// The templates as they stand in the table, before any value is filled in for %S or %8. Some end
// in a newline and others do not, and the comparison is exact, so the newline is part of the line.
const std::set<std::u16string> publishedLines = {
    u"RegisterClassW called", u"RegisterClassW done", u"CreateWindowExW called",
    u"CreateWindowExW found class {%S}\n", u"CreateWindowExW not found return", u"window = {%8}\n",
    u"wc.lpfnWndProc = {%8}\n", u"window.proc = {%8}\n", u"CreateWindowExW done", u"DestroyWindow called",
    u"ShowWindow called", u"ShowWindow done", u"GetMessageW called", u"GetMessageW done",
    u"TranslateMessage called", u"TranslateMessage done", u"DispatchMessageW called (dovra)",
    u"msg.hwnd != null", u"handleToWindow", u"window == null", u"WM_PAINT", u"not_WM_PAINT",
    u"DispatchMessageW done", u"PostQuitMessage called", u"PostQuitMessage done", u"DefWindowProcW called",
    u"DefWindowProcW done", u"BeginPaint called", u"BeginPaint done", u"FillRect called", u"FillRect done",
    u"EndPaint called", u"EndPaint done", u"[user32] CreateDialogParamW called",
};

class User32Surface : public ::testing::TestWithParam<Arch> {};

// Builds a PublishedExport from each surface row and compares the whole list at once, so a
// missing, extra, changed or moved row fails.
TEST_P(User32Surface, RowsMatchThePublishedExports)
{
    // The call has to be qualified: the new variable already hides the function of the same name
    // within its own initializer.
    bool is64 = vantu::test::is64(GetParam());
    std::vector<PublishedExport> rows;
    // The last array element closes the table and describes no export, so the loop stops one short
    // of it.
    for (size_t i = 0; i < std::size(user32::exportRows) - 1; ++i) {
        const auto& row = user32::exportRows[i];
        EXPECT_EQ(row.conv, Conv::Stdcall) << row.symbol;
        rows.push_back({vantu::surface::exportName(row, is64), row.kind, row.bytes, row.result});
    }
    EXPECT_EQ(rows, publishedExports);
}

// Two checks work together here. Comparing as sets finds missing and unknown lines but is blind to
// repeats; comparing the sizes finds those.
TEST_P(User32Surface, LineTableHoldsThePublishedLinesOnce)
{
    // A multiset keeps repeats: with one of the 34 lines entered twice the sets would still be
    // equal, but the sizes would be 35 and 34.
    std::multiset<std::u16string> lines;
    for (size_t i = 0; i < std::size(user32::lineRows) - 1; ++i)
        lines.insert(user32::lineRows[i].text);
    EXPECT_EQ(std::set<std::u16string>(lines.begin(), lines.end()), publishedLines);
    EXPECT_EQ(lines.size(), publishedLines.size()) << "no line twice";
}

// Goes from the table to the built module: each name must resolve to a nonzero address in the
// user32 of this architecture.
TEST_P(User32Surface, TheImageExportsEveryPublishedName)
{
    Guest guest(GetParam());
    for (const PublishedExport& published : publishedExports)
        EXPECT_NE(guest.exportAddress("user32", published.name), 0u) << published.name;
}

VANTU_BOTH_ARCHS(User32Surface);

} // namespace
