// The README's first programs, taken from the README itself: each code
// block marked `<!-- readme-program: NAME -->` is built unchanged with
// vantu-cc, with each compiler, and run with `vantu run --log program`;
// it must exit 0 and print what its `<!-- readme-output: NAME -->` block
// says (nothing when it has none). So the README cannot drift from what
// the system does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/guest.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

// The fenced block after each marker of the kind, by the marker's name.
std::map<std::string, std::string> markedBlocks(const std::string& readme, const std::string& kind)
{
    std::map<std::string, std::string> blocks;
    const std::string marker = "<!-- " + kind + ": ";
    for (size_t at = readme.find(marker); at != std::string::npos; at = readme.find(marker, at + 1)) {
        size_t nameEnd = readme.find(" -->", at);
        std::string name = readme.substr(at + marker.size(), nameEnd - at - marker.size());
        size_t open = readme.find("```", nameEnd);
        size_t body = readme.find('\n', open) + 1;
        size_t close = readme.find("\n```", body - 1);
        EXPECT_NE(close, std::string::npos) << name << ": its block is not closed";
        blocks[name] = readme.substr(body, close + 1 - body);
    }
    return blocks;
}

class ReadmePrograms : public ::testing::TestWithParam<Arch> {
protected:
    static std::string readme()
    {
        std::ifstream in(VANTU_SOURCE_DIR "/README.md");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_P(ReadmePrograms, BuildUnchangedAndRunAsTheReadmeSays)
{
    const std::string text = readme();
    auto programs = markedBlocks(text, "readme-program");
    auto outputs = markedBlocks(text, "readme-output");
    ASSERT_TRUE(programs.count("hello_window.c") && programs.count("hello_console.c"))
        << "the README's first programs are marked";
    const std::string arch = is64(GetParam()) ? "x86_64" : "i386";
    for (const auto& [name, source] : programs) {
        std::string path = scratchFile(arch + "-" + name);
        std::ofstream(path) << source;
        for (const auto& compiler : sdkCompilers()) {
            SCOPED_TRACE(name + " " + compiler);
            std::string exe = path + "-" + compiler + ".exe";
            RunResult built = runCommand("'" VANTU_BUILD_DIR "/bin/vantu-cc' --arch=" + arch +
                                         " --toolchain=" + compiler + " -O2 '" + path + "' -o '" + exe + "'");
            ASSERT_EQ(built.status, 0) << built.output;
            // A window program that presents no frame is never closed and
            // ends waiting (113): 0 says it painted and quit.
            RunResult run = runRunner("run --log program --timeout 30 '" + exe + "'");
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, outputs.count(name) ? outputs[name] : "");
        }
    }
}

VANTU_BOTH_ARCHS(ReadmePrograms);

} // namespace
} // namespace vantu::test
