// The calling convention of user32's twelve working exports: on i386 each
// removes exactly the argument bytes its surface row gives, and on both
// builds the callee-saved registers survive every call.
#include <fstream>
#include <sstream>

#include "surfaces/surfaces.h"
#include "tests/support/images.h"
#include "user32_fixture.h"

namespace vantu::test::user32 {
namespace {

using User32Stack = User32Test;

// The exports user32's published listing (user32/surface.listing) marks
// real, in its order.
std::vector<std::string> publishedRealExports()
{
    std::ifstream listing(sourceDir() + "/user32/surface.listing");
    std::vector<std::string> names;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream row(line);
        std::string ordinal32, ordinal64, name, kind;
        if (line.empty() || line[0] == '#' || !(row >> ordinal32 >> ordinal64 >> name >> kind))
            continue;
        if (kind == "Real")
            names.push_back(name);
    }
    EXPECT_FALSE(names.empty()) << "no listing at " << sourceDir() << "/user32/surface.listing";
    return names;
}

TEST_P(User32Stack, RealExportsRemoveTheirArgumentBytes)
{
    // Zero for every argument is a call each export survives: null
    // handles, pointers and classes are all turned away. GetMessageW needs
    // a message to return with.
    std::vector<std::string> real;
    for (const surface::ExportRow& row : surface::user32::exportRows) {
        if (!row.symbol || row.kind != surface::Kind::Real)
            continue;
        SCOPED_TRACE(row.symbol);
        if (std::string_view(row.symbol) == "GetMessageW")
            guest.queueMessage(MessageRecord{});
        std::vector<Arg> args(row.bytes / 4, Arg::ptr(0));
        CallResult result = call(surface::exportName(row, guest.is64()), args);
        EXPECT_EQ(result.bytesRemoved, guest.is64() ? 0 : int64_t{row.bytes});
        EXPECT_TRUE(result.calleeSavedKept);
        real.push_back(row.symbol);
    }
    // The surface marks exactly the working exports as real: those the
    // published listing names.
    EXPECT_EQ(real, publishedRealExports());
}

TEST_P(User32Stack, WindowProcedureCallsKeepTheStack)
{
    // DispatchMessageW and DefWindowProcW call the program back with the
    // build's window-procedure convention and return with the stack and
    // registers as they were.
    CreatedWindow window = makeWindow(u"Stack", 7);
    CallResult dispatched = call("DispatchMessageW", {Arg::ptr(writeMsg(window.hwnd, 0x0400, 1, 2))});
    EXPECT_EQ(dispatched.trace.callbacks().size(), 1u);
    EXPECT_EQ(dispatched.bytesRemoved, guest.is64() ? 0 : 4);
    EXPECT_TRUE(dispatched.calleeSavedKept);
    CallResult closed = call("DefWindowProcW", {Arg::ptr(window.hwnd), Arg::u32(WM_CLOSE), Arg::ptr(0), Arg::ptr(0)});
    EXPECT_EQ(closed.trace.callbacks().size(), 2u);
    EXPECT_EQ(closed.bytesRemoved, guest.is64() ? 0 : 16);
    EXPECT_TRUE(closed.calleeSavedKept);
}

VANTU_BOTH_ARCHS(User32Stack);

} // namespace
} // namespace vantu::test::user32
