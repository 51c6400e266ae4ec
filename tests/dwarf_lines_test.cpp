// Source lines in crash reports, from the program's DWARF line tables: the
// program built with debug information by vantu-cc (clang and gcc) and by
// mingw-w64 with its C runtime; and the reader on damaged tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "host/pe/dwarf_lines.h"
#include "host/pe/parser.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

// The line of debugged.c that ends with this comment.
int lineOf(const std::string& comment)
{
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "programs" / "debugged.c");
    int number = 0;
    for (std::string line; std::getline(in, line);)
        if (++number, line.find("/* " + comment + " */") != std::string::npos)
            return number;
    ADD_FAILURE() << "no line ends with /* " << comment << " */";
    return 0;
}

std::vector<std::string> crashPrograms(Arch arch)
{
    std::vector<std::string> out;
    for (const std::string& compiler : sdkCompilers())
        out.push_back(testProgramPath("debugged-crash-" + compiler, arch));
    if (std::filesystem::exists(testProgramPath("debugged-crash-stock", arch)))
        out.push_back(testProgramPath("debugged-crash-stock", arch));
    return out;
}

class CrashReportLines : public ::testing::TestWithParam<Arch> { };

TEST_P(CrashReportLines, FramesInTheProgramShowFileAndLine)
{
    std::string fault = "(debugged.c:" + std::to_string(lineOf("the faulting line")) + ")";
    // main's frame is named by its call, not by the line it returns to.
    std::string call = "(debugged.c:" + std::to_string(lineOf("the call of the faulting function")) + ")";
    for (const std::string& program : crashPrograms(GetParam())) {
        SCOPED_TRACE(program);
        RunResult run = runRunner("run --quiet '" + program + "'");
        EXPECT_EQ(run.status, 110) << run.output;
        std::string stem = std::filesystem::path(program).filename().string();
        EXPECT_NE(run.output.find("    " + stem + "!writeNowhere+0x"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" " + fault + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("!main+0x"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" " + call + "\n"), std::string::npos) << run.output;
    }
}

// Programs without line tables are reported as before.
TEST_P(CrashReportLines, WithoutTablesNoLines)
{
    RunResult run = runRunner("run --quiet '" + testProgramPath("fault_in_function", GetParam()) + "'");
    EXPECT_EQ(run.status, 110) << run.output;
    EXPECT_EQ(run.output.find(".c:"), std::string::npos) << run.output;
}

VANTU_BOTH_ARCHS(CrashReportLines);

// The tables are hostile input: every byte of them overwritten, and the
// section cut short, gives rows that lie in the code or none, never a
// crash. The reader must also find what the compilers write.
TEST(DwarfLines, DamagedTablesGiveRowsInTheCodeOrNone)
{
    for (Arch arch : allArchs) {
        for (const std::string& program : crashPrograms(arch)) {
            SCOPED_TRACE(program);
            std::vector<uint8_t> file = readBinaryFile(program);
            pe::ParseResult parsed = pe::parse(file);
            ASSERT_TRUE(parsed.image) << parsed.error;
            const pe::Image& image = *parsed.image;
            pe::LineTableRecord whole = pe::dwarfLines(file, image);
            ASSERT_FALSE(whole.rows.empty());
            const pe::Section* lines = nullptr;
            for (const pe::Section& s : image.sections)
                if (s.name == ".debug_line")
                    lines = &s;
            ASSERT_NE(lines, nullptr);
            std::mt19937 random(7);
            auto check = [&](const std::vector<uint8_t>& bytes) {
                pe::LineTableRecord table = pe::dwarfLines(bytes, image);
                for (const pe::LineRowRecord& row : table.rows) {
                    ASSERT_LT(row.file, table.files.size());
                    const pe::Section* section = image.sectionAt(row.rva);
                    ASSERT_TRUE(row.endsSequence || (section && section->executable()));
                }
            };
            size_t size = std::min<size_t>(lines->mappedSize(), 4096);
            for (size_t i = 0; i < size; ++i) {
                std::vector<uint8_t> damaged = file;
                damaged[lines->rawOffset + i] = static_cast<uint8_t>(random());
                check(damaged);
            }
            // Cut short: the section's last bytes lie past the file's end.
            for (size_t keep : {size_t{0}, size_t{1}, size_t{17}, size / 2}) {
                std::vector<uint8_t> cut(file.begin(), file.begin() + lines->rawOffset + keep);
                check(cut);
            }
        }
    }
}

} // namespace
} // namespace vantu::test
