#include "tests/support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

#include "tests/support/images.h"

namespace vantu::test {

std::vector<std::string> RunResult::lines() const
{
    std::vector<std::string> out;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> RunResult::reportLines() const
{
    std::vector<std::string> out;
    for (std::string& line : lines())
        if (line.rfind("  ", 0) != 0)
            out.push_back(std::move(line));
    return out;
}

RunResult runRunner(const std::string& arguments, const std::string& within)
{
    return runCommand(within + " '" + runnerPath() + "' " + arguments);
}

RunResult runCommand(const std::string& commandLine)
{
    std::string command = commandLine + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string scratchFile(const std::string& name) { return testing::TempDir() + "/" + name; }

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const std::string& from, const std::string& to)
{
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end()) << "no " << from << " in the image";
    if (at != bytes.end())
        std::copy(to.begin(), to.end(), at);
    return bytes;
}

std::vector<std::string> sdkCompilers()
{
    std::istringstream in(VANTU_SDK_COMPILERS);
    std::vector<std::string> compilers;
    for (std::string compiler; in >> compiler;)
        compilers.push_back(compiler);
    return compilers;
}

} // namespace vantu::test
