// The installed system: `cmake --install` lays it out in a prefix; a
// programmer's own CMake project (tests/sdk_project) builds with the
// installed toolchain files and runs on the installed runner, also from a
// copied tree and through symlinks; a runner without its tree says where it
// looked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/guest.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class Installed : public ::testing::TestWithParam<Arch> {
protected:
    // One installation for the whole suite; each test builds into its own
    // folder below it.
    static void SetUpTestSuite()
    {
        top = fs::temp_directory_path() / ("vantu-install-" + std::to_string(::getpid()));
        fs::remove_all(top);
        fs::create_directories(top);
        installed = runCommand(std::string("'" VANTU_CMAKE "' --install '" VANTU_BUILD_DIR "' --prefix ") +
                               quoted(top / "prefix"));
    }
    static void TearDownTestSuite() { fs::remove_all(top); }

    void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.output; }

    std::string arch() const { return is64(GetParam()) ? "x86_64" : "i386"; }

    // Configures and builds the user project with the tree's toolchain file
    // in its own folder, named after what it tries.
    fs::path buildProject(const fs::path& tree, const std::string& compiler, const std::string& name = "project")
    {
        fs::path build = top / (name + "-" + arch() + "-" + compiler);
        fs::path toolchain = tree / "toolchains" / ("vantu-" + arch() + "-" + compiler + ".cmake");
        RunResult configured = runCommand(
            std::string("'" VANTU_CMAKE "' -G Ninja -S '" VANTU_SOURCE_DIR "/tests/sdk_project' -B ") + quoted(build) +
            " -DCMAKE_TOOLCHAIN_FILE=" + quoted(toolchain));
        EXPECT_EQ(configured.status, 0) << configured.output;
        RunResult built = runCommand(std::string("'" VANTU_CMAKE "' --build ") + quoted(build));
        EXPECT_EQ(built.status, 0) << built.output;
        return build;
    }

    RunResult run(const fs::path& runner, const fs::path& program)
    {
        return runCommand(quoted(runner) + " run --quiet --timeout 30 --frames " + quoted(top / "frames") + " " +
                          quoted(program));
    }

    static inline fs::path top;
    static inline RunResult installed;
};

TEST_P(Installed, AProjectBuildsWithTheToolchainFilesAndRuns)
{
    fs::path tree = top / "prefix";
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        fs::path build = buildProject(tree, compiler);
        // The window program quits with 7 once the runner closes its window.
        RunResult window = run(tree / "bin/vantu", build / "window.exe");
        EXPECT_EQ(window.status, 7) << window.output;
        RunResult console = run(tree / "bin/vantu", build / "console.exe");
        EXPECT_EQ(console.status, 44) << console.output;
    }
}

TEST_P(Installed, CtestRunsTheProjectsTestsThroughTheRunner)
{
    for (const auto& compiler : sdkCompilers()) {
        SCOPED_TRACE(compiler);
        fs::path build = buildProject(top / "prefix", compiler, "ctest");
        // The tests' command is the installed runner's.
        std::string ctest = quoted(fs::path(VANTU_CMAKE).parent_path() / "ctest") + " --test-dir " + quoted(build);
        RunResult listed = runCommand(ctest + " --show-only=json-v1");
        ASSERT_EQ(listed.status, 0) << listed.output;
        auto tests = nlohmann::json::parse(listed.output).at("tests");
        ASSERT_EQ(tests.size(), 2u) << listed.output;
        for (const auto& test : tests) {
            auto command = test.at("command").get<std::vector<std::string>>();
            ASSERT_EQ(command.size(), 3u) << test.dump();
            EXPECT_EQ(command[0], (top / "prefix/bin/vantu").string());
            EXPECT_EQ(command[1], "run");
        }
        // selftest exits 0 and passes; console exits 44, which fails the
        // test that expects it to.
        RunResult tested = runCommand(ctest + " --output-on-failure");
        EXPECT_EQ(tested.status, 0) << tested.output;
        EXPECT_NE(tested.output.find("100% tests passed, 0 tests failed out of 2"), std::string::npos) << tested.output;
    }
}

TEST_P(Installed, ACopiedTreeAndSymlinksWork)
{
    fs::path copy = top / ("copy-" + arch());
    fs::copy(top / "prefix", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::path links = top / ("links-" + arch());
    fs::create_directories(links);
    fs::create_symlink(copy / "bin/vantu", links / "vantu");
    fs::create_symlink(copy / "bin/vantu-cc", links / "vantu-cc");

    // The wrapper, reached through its symlink, builds with the copy's
    // libraries; the runner, through its symlink, runs with its guests.
    fs::path program = links / "console.exe";
    RunResult built = runCommand(quoted(links / "vantu-cc") + " --arch=" + arch() +
                                 " '" VANTU_SOURCE_DIR "/tests/sdk_project/console.cpp' -o " + quoted(program));
    ASSERT_EQ(built.status, 0) << built.output;
    RunResult viaLink = run(links / "vantu", program);
    EXPECT_EQ(viaLink.status, 44) << viaLink.output;
    RunResult viaCopy = run(copy / "bin/vantu", program);
    EXPECT_EQ(viaCopy.status, 44) << viaCopy.output;

    // A toolchain file reached through a symlinked toolchains folder uses
    // the tree it really lies in.
    fs::create_symlink(copy / "toolchains", links / "toolchains");
    fs::path build = buildProject(links, sdkCompilers().front(), "linked-toolchains");
    RunResult linkedBuild = run(links / "vantu", build / "console.exe");
    EXPECT_EQ(linkedBuild.status, 44) << linkedBuild.output;
}

TEST_P(Installed, AStockRuntimeProgramRunsAsFromTheBuildTree)
{
    // The compatibility module is part of the installed tree.
    fs::path program = VANTU_BUILD_DIR "/test-programs/stock_console." + std::string(is64(GetParam()) ? "64" : "32") +
                       ".exe";
    if (!fs::exists(program))
        GTEST_SKIP() << "mingw-w64 is not installed: " << program << " was not built";
    RunResult fromBuild = runRunner("run --quiet --timeout 30 '" + program.string() + "'");
    RunResult installedRun = run(top / "prefix/bin/vantu", program);
    EXPECT_EQ(installedRun.status, fromBuild.status) << installedRun.output;
    EXPECT_EQ(installedRun.output, fromBuild.output);
}

TEST_P(Installed, ARunnerWithoutItsTreeSaysWhereItLooked)
{
    fs::path lone = top / ("lone-" + arch()) / "bin";
    fs::create_directories(lone);
    fs::copy(top / "prefix/bin/vantu", lone / "vantu");
    fs::path program = VANTU_BUILD_DIR "/test-programs/entry-main-clang." +
                       std::string(is64(GetParam()) ? "64" : "32") + ".exe";
    RunResult result = run(lone / "vantu", program);
    EXPECT_EQ(result.status, 107) << result.output;
    std::string guest = (lone / (is64(GetParam()) ? "vantu-guest64" : "vantu-guest32")).string();
    EXPECT_EQ(result.output, "vantu: the system is incomplete: there is no guest program " + guest +
                                 " (the runner looks beside its real path, " + (lone / "vantu").string() + ")\n");

    // With its guests but no modules, it names the modules folder.
    fs::copy(top / "prefix/bin/vantu-guest32", lone / "vantu-guest32");
    fs::copy(top / "prefix/bin/vantu-guest64", lone / "vantu-guest64");
    result = run(lone / "vantu", program);
    EXPECT_EQ(result.status, 107) << result.output;
    EXPECT_NE(result.output.find("there is no modules folder " + (lone.parent_path() / "modules").string()),
              std::string::npos)
        << result.output;

    // With a modules folder that lacks an image a run maps, it names the
    // image: a system module always, the compatibility module unless the
    // run is strict.
    fs::path modules = lone.parent_path() / "modules";
    fs::copy(top / "prefix/modules", modules, fs::copy_options::recursive);
    const std::string suffix = is64(GetParam()) ? ".64.dll" : ".32.dll";
    const struct {
        const char* image;
        const char* flags;
        int status;
    } cases[] = {{"compat", "", 107}, {"compat", "--strict ", 44}, {"user32", "--strict ", 107}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + c.image);
        fs::path image = modules / (c.image + suffix);
        fs::rename(image, image.string() + ".away");
        result = runCommand(quoted(lone / "vantu") + " run --quiet --timeout 30 " + c.flags + quoted(program));
        // vantu imports answers as the run does, after the listing.
        RunResult imports = runCommand(quoted(lone / "vantu") + " imports " + c.flags + quoted(program));
        fs::rename(image.string() + ".away", image);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_EQ(imports.status, c.status == 107 ? 107 : 0) << imports.output;
        if (c.status == 107) {
            std::string line = "the system is incomplete: there is no module image " + image.string() +
                               " (the runner looks beside its real path, " + (lone / "vantu").string() + ")\n";
            EXPECT_EQ(result.output, "vantu: " + line);
            EXPECT_NE(imports.output.find("vantu: " + program.string() + " cannot start: " + line), std::string::npos)
                << imports.output;
        }
    }

    // Live windows are opened by the windowed runner beside it.
    result = runCommand(quoted(lone / "vantu") + " run --quiet --window --timeout 30 " + quoted(program));
    EXPECT_EQ(result.status, 107) << result.output;
    EXPECT_EQ(result.output.rfind(
                  "vantu: the system is incomplete: cannot run " + (lone / "vantu-windowed").string() + ": ", 0),
              0u)
        << result.output;
}

TEST_P(Installed, TheRunnerAndTheWrapperPrintTheVersion)
{
    RunResult runner = runCommand(quoted(top / "prefix/bin/vantu") + " --version");
    EXPECT_EQ(runner.status, 0);
    EXPECT_EQ(runner.output, VANTU_VERSION "\n");
    RunResult wrapper = runCommand(quoted(top / "prefix/bin/vantu-cc") + " --version");
    EXPECT_EQ(wrapper.status, 0);
    EXPECT_EQ(wrapper.output, "vantu-cc " VANTU_VERSION "\n");
}

TEST_P(Installed, TheReadmesLinksReachTheInstalledExportsReference)
{
    fs::path docs = top / "prefix/docs";
    std::ifstream in(docs / "README.md");
    std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::regex link(R"(\]\(([^)#]+)\))");
    size_t links = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), link); it != std::sregex_iterator(); ++it) {
        ++links;
        EXPECT_TRUE(fs::is_regular_file(docs / (*it)[1].str())) << (*it)[1].str();
    }
    EXPECT_GT(links, 0u) << "the README links to the exports reference";
}

TEST_P(Installed, TheWrapperPrintsItsUsage)
{
    // Its own usage, not the compiler's, and nothing is compiled.
    RunResult usage = runCommand(quoted(top / "prefix/bin/vantu-cc") + " --help");
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.output.rfind("vantu-cc: compiles and links a Win32 program for vantu in one command.\n", 0), 0u)
        << usage.output;
    EXPECT_NE(
        usage.output.find("vantu-cc [--arch=i386|x86_64] [--toolchain=clang|gcc] [--no-unicode] COMPILER-ARGS..."),
        std::string::npos)
        << usage.output;
}

VANTU_BOTH_ARCHS(Installed);

} // namespace
} // namespace vantu::test

namespace {

using vantu::test::runCommand;
using vantu::test::RunResult;
namespace fs = std::filesystem;

std::string inQuotes(const fs::path& path) { return "'" + path.string() + "'"; }

// What a host kernel's developers are given: the documents, the C header,
// and the conformance kit, which runs from the installed tree and passes.
TEST(InstalledForKernelDevelopers, TheDocumentsHeaderAndKitAreThere)
{
    fs::path top = fs::temp_directory_path() / ("vantu-install-kit-" + std::to_string(::getpid()));
    fs::remove_all(top);
    RunResult installed = runCommand(inQuotes(VANTU_CMAKE) + " --install " + inQuotes(VANTU_BUILD_DIR) + " --prefix " +
                                     inQuotes(top / "prefix"));
    ASSERT_EQ(installed.status, 0) << installed.output;
    fs::path prefix = top / "prefix";
    for (const char* file :
         {"docs/kernel-interface.md", "docs/loader.md", "docs/trace-format.md", "include/vantu/kernel_calls.h",
          "share/vantu/conformance/cases.json", "share/vantu/conformance/README.md"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    RunResult run = runCommand(inQuotes(prefix / "bin/vantu-conformance") + " run --case sample " +
                               inQuotes(top / "out"));
    ASSERT_EQ(run.status, 0) << run.output;
    RunResult compared = runCommand(inQuotes(prefix / "bin/vantu-conformance") + " compare --case sample " +
                                    inQuotes(prefix / "share/vantu/conformance") + " " + inQuotes(top / "out"));
    EXPECT_EQ(compared.status, 0) << compared.output;
    fs::remove_all(top);
}

} // namespace
