/*
 * Runs shell command lines in a child process and gathers their output, exit status and peak
 * memory into one result, beside small helpers for test files. runRunner only builds a command
 * line; runCommand does the forking, reading and waiting, and the line splitters work on the text
 * it collected.
 */
#include "tests/support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The search is pinned to position 0, so it asks only whether the line starts with two spaces.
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
    RunResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t child = fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the copies, so the shell keeps 1 and 2 while both original
        // pipe ends vanish at exec.
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Otherwise the parent would hold a write end itself and the read loop would never see the end
    // of the output. Reading comes before waiting, since a child that fills the pipe blocks until
    // it is drained.
    close(out[1]);
    std::array<char, 4096> buffer;
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) != 0;)
        if (n > 0)
            result.output.append(buffer.data(), static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    close(out[0]);
    if (child < 0)
        return result;
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child's figure is the largest of it and every descendant it waited for.
    result.peakKilobytes = usage.ru_maxrss;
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
