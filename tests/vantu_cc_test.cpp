// vantu-cc as a newcomer meets it: its usage, its options, the wide
// defines, C++'s limits said up front, and a failed link that names what the
// system exports instead. Programs are built into the test's scratch folder
// and run through the runner on both architectures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "tests/support/guest.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

// The build directory is a string literal macro, joined to the rest of the path at compile time.
const std::string wrapper = VANTU_BUILD_DIR "/bin/vantu-cc";

// The lines of output that vantu-cc wrote itself.
std::vector<std::string> wrapperLines(const RunResult& result)
{
    std::vector<std::string> lines;
    // rfind with position 0 matches only at the start of the line. What the compiler and linker
    // print is dropped, as its wording differs between toolchains.
    for (const std::string& line : result.lines())
        if (line.rfind("vantu-cc: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Status 2 marks a command line that was not accepted, the same status a refused option gives
// further down.
TEST(VantuCc, WithoutArgumentsItPrintsItsUsage)
{
    RunResult result = runCommand("'" + wrapper + "'");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output.rfind("vantu-cc: compiles and links a Win32 program for vantu in one command.\n", 0), 0u)
        << result.output;
}

// Walks ntdll's surface and looks up each matching export in the text of vantu.h, so an export
// added to the surface without a declaration fails here.
TEST(VantuHeader, DeclaresEveryKernelServiceExport)
{
    // ntdll's real exports of the system's own names, as its surface lists
    // them (memset and free are the C runtime's, from its headers).
    std::ifstream in(VANTU_SOURCE_DIR "/include/vantu.h");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A header that cannot be opened gives an empty string, and each lookup below
    // then fails.
    std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The module is taken by position, so the name is checked next in case the order of the table
    // changes.
    const surface::ModuleSurface& ntdll = surface::moduleSurfaces[0];
    ASSERT_STREQ(ntdll.name, "ntdll");
    size_t declared = 0;
    for (size_t i = 0; i < ntdll.exportCount; ++i) {
        std::string name = ntdll.exports[i].name64;
        // Skips stubs, and real exports whose names start with neither "vantu" nor "peldo".
        if (ntdll.exports[i].kind != surface::Kind::Real ||
            (name.rfind("vantu", 0) != 0 && name.rfind("peldo", 0) != 0))
            continue;
        ++declared;
        // The space before and the parenthesis after tie the match to the whole name, so a longer
        // export with the same beginning does not count as a declaration.
        EXPECT_NE(header.find(" VANTU_CALL " + name + "("), std::string::npos) << name;
    }
    // Without this the test would pass with nothing checked if the filter matched no export.
    EXPECT_GT(declared, 0u);
}

// Writes a source, builds it with vantu-cc and runs the result. The helpers hand back the
// RunResult unchecked, so each test has to assert on the build before it runs the program.
class VantuCcPrograms : public ::testing::TestWithParam<Arch> {
protected:
    std::string arch() const { return is64(GetParam()) ? "x86_64" : "i386"; }

    // A source file of the test's own (the two architectures' cases run at
    // once).
    std::string writeSource(const std::string& name, const std::string& text)
    {
        // The architecture is part of the file name, which keeps cases running side by side from
        // overwriting each other's source.
        std::string path = scratchFile(arch() + "-" + name);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the compiler opens it.
        std::ofstream(path) << text;
        return path;
    }

    RunResult build(const std::string& flags, const std::string& source, const std::string& exe)
    {
        // Paths are quoted for the shell, but the flags are not, so one string can carry several
        // options, or an option and its value separated by a space.
        return runCommand("'" + wrapper + "' " + flags + " '" + source + "' -o '" + exe + "'");
    }

    RunResult run(const std::string& exe) { return runRunner("run --quiet --timeout 30 '" + exe + "'"); }
};

// Runs programs that already lie in the build directory, one for each toolchain and architecture,
// so nothing is compiled here.
TEST_P(VantuCcPrograms, TheHeaderOfTheSystemsExportsIsFound)
{
    // test-programs/vantu-header-*: every export vantu.h declares links,
    // and its own lines reach the debug log.
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult result = runRunner("run --timeout 30 '" VANTU_BUILD_DIR "/test-programs/vantu-header-" + compiler +
                                     "." + (is64(GetParam()) ? "64" : "32") + ".exe'");
        EXPECT_EQ(result.status, 49) << result.output;
        std::vector<std::string> lines = result.lines();
        // Makes end() - 2 valid below. Only the last two lines are compared, since other output
        // may come before them.
        ASSERT_GE(lines.size(), 2u) << result.output;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"hello from vantu.h: 42", "and through the gate: 43"}));
    }
}

// Both spellings must pick the architecture, which is read back from the built file rather than
// taken from the flag.
TEST_P(VantuCcPrograms, ArchTakesItsValueAfterAnEqualsSignOrASpace)
{
    std::string source = writeSource("arch.c", "int main(void) { return 50; }\n");
    for (const std::string& flag : {"--arch=" + arch(), "--arch " + arch()}) {
        SCOPED_TRACE(flag);
        std::string exe = scratchFile("arch-" + std::to_string(flag.size()) + "-" + arch() + ".exe");
        RunResult built = build(flag, source, exe);
        ASSERT_EQ(built.status, 0) << built.output;
        // vantu imports names the architecture the PE header gives.
        RunResult imports = runRunner("imports '" + exe + "'");
        EXPECT_NE(imports.output.find(is64(GetParam()) ? ": x86-64 program" : ": i386 program"), std::string::npos)
            << imports.output;
        EXPECT_EQ(run(exe).status, 50);
    }
}

// The program reports through its exit status what the compiler saw: 50 for both macros with a
// 2-byte TCHAR, 51 when either macro is missing, and 1 when both are defined but TCHAR is not 2
// bytes wide.
TEST_P(VantuCcPrograms, UnicodeIsDefinedUnlessTurnedOff)
{
    std::string source = writeSource("unicode.c", "#include <windows.h>\n"
                                                  "int main(void) {\n"
                                                  "#if defined(UNICODE) && defined(_UNICODE)\n"
                                                  "    return sizeof(TCHAR) == 2 ? 50 : 1;\n"
                                                  "#else\n"
                                                  "    return 51;\n"
                                                  "#endif\n"
                                                  "}\n");
    // The defines can be turned off by the wrapper's own option or by plain -U flags, which must
    // therefore take effect over the wrapper's defaults.
    const struct {
        const char* flags;
        int status;
    } cases[] = {{"", 50}, {"--no-unicode", 51}, {"-UUNICODE -U_UNICODE", 51}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::string exe = scratchFile("unicode-" + std::to_string(index++) + "-" + arch() + ".exe");
        RunResult built = build("--arch=" + arch() + " " + c.flags, source, exe);
        ASSERT_EQ(built.status, 0) << built.output;
        EXPECT_EQ(run(exe).status, c.status);
    }
}

// The two narrow names differ from a real export only in the last letter, A for W, and get a
// suggestion. UpdateWindow has no near match and is pointed at the reference as a whole.
TEST_P(VantuCcPrograms, AFailedLinkNamesTheClosestExports)
{
    // What a tutorial's window program calls: the narrow class functions,
    // and two functions the system lacks altogether.
    std::string source = writeSource("tutorial.c", "#include <windows.h>\n"
                                                   "int main(void) {\n"
                                                   "    WNDCLASSA windowClass = {0};\n"
                                                   "    RegisterClassA(&windowClass);\n"
                                                   "    DefWindowProcA(0, 0, 0, 0);\n"
                                                   "    UpdateWindow(0);\n"
                                                   "    return 0;\n"
                                                   "}\n");
    const std::string reference = VANTU_BUILD_DIR "/docs/exports";
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        RunResult built = build("--no-unicode --arch=" + arch() + " --toolchain=" + compiler, source,
                                scratchFile("tutorial-" + arch() + ".exe"));
        EXPECT_NE(built.status, 0);
        // The full list is compared, so the hints must come in the order of the calls in the
        // source, once each and with no further line from the wrapper.
        EXPECT_EQ(wrapperLines(built),
                  (std::vector<std::string>{
                      "vantu-cc: RegisterClassA is not exported by the system; the closest export it has is "
                      "user32!RegisterClassW (see " +
                          reference + "/user32.md)",
                      "vantu-cc: DefWindowProcA is not exported by the system; the closest export it has is "
                      "user32!DefWindowProcW (see " +
                          reference + "/user32.md)",
                      "vantu-cc: UpdateWindow is not exported by the system, nor anything close to it (the exports "
                      "reference: " +
                          reference + ")",
                  }))
            << built.output;
    }
}

// Covers both ways a source becomes C++, by its .cpp ending and by -x c++, and then the two
// options that ask for what the system cannot support.
TEST_P(VantuCcPrograms, CxxIsBuiltWithoutExceptionsAndSaysSo)
{
    // A class with a virtual function links with neither RTTI nor the
    // unwinder's personality routine, which the flags leave out.
    const std::string program = "struct Base { virtual int f() { return 1; } };\n"
                                "struct Derived : Base { int f() override { return 50; } };\n"
                                "int main() { Base* b = new Derived; return b->f(); }\n";
    std::string source = writeSource("virtual.cpp", program);
    // The same text under a .c name, which would not compile as C, so a successful build shows
    // that -x c++ was obeyed.
    std::string asC = writeSource("virtual-as-c.c", program);
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        std::string exe = scratchFile("virtual-" + compiler + "-" + arch() + ".exe");
        RunResult built = build("--arch=" + arch() + " --toolchain=" + compiler, source, exe);
        ASSERT_EQ(built.status, 0) << built.output;
        // 50 comes from Derived::f and 1 would come from Base::f, so the status proves that the
        // call went through the virtual table.
        EXPECT_EQ(run(exe).status, 50);
        // So is a source that -x c++ makes C++.
        built = build("--arch=" + arch() + " --toolchain=" + compiler + " -x c++", asC, exe);
        ASSERT_EQ(built.status, 0) << built.output;
        EXPECT_EQ(run(exe).status, 50);
        // The source built without trouble above, so the option alone causes the refusal. The
        // output is compared whole: the wrapper's message must be all there is, with nothing from
        // a compiler.
        for (const char* flag : {"-fexceptions", "-frtti"}) {
            RunResult refused = build("--arch=" + arch() + " --toolchain=" + compiler + " " + flag, source, exe);
            EXPECT_EQ(refused.status, 2);
            EXPECT_EQ(refused.output, std::string("vantu-cc: ") + flag +
                                          ": C++ exceptions and RTTI are not supported (the system has no "
                                          "unwinder and no C++ runtime); C++ is compiled with -fno-exceptions "
                                          "-fno-rtti\n");
        }
    }
}

VANTU_BOTH_ARCHS(VantuCcPrograms);

} // namespace
} // namespace vantu::test
