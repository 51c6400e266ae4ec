// Runs the runner (build/bin/vantu) as a user would and collects what it
// printed, standard output and standard error together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::test {

struct RunResult {
    int status = -1; // the exit status, or -1 when the runner did not exit
    std::string output;
    // The peak resident memory of the command or any process it waited
    // for (the runner's guest among them), in KiB.
    long peakKilobytes = 0;
    std::vector<std::string> lines() const;
    // The lines without a crash report's indented detail (its backtrace
    // and last kernel calls): one per thing the runner had to say.
    std::vector<std::string> reportLines() const;
};

// `arguments` follow the runner's path on a shell command line; `within`,
// when given, precedes it (a command that runs the rest, such as unshare).
RunResult runRunner(const std::string& arguments, const std::string& within = "");

// A path in the test's temporary folder, for the files a test runs the
// runner on.
std::string scratchFile(const std::string& name);
// The bytes with the first occurrence of `from` replaced by `to` (same
// length); a failure of the test when there is none.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const std::string& from, const std::string& to);

// Any shell command line, collected the same way.
RunResult runCommand(const std::string& commandLine);

// The compilers the build made vantu-cc test programs with (clang, and gcc
// when mingw-w64 is installed): test-programs/<name>-<compiler>.<bits>.exe.
std::vector<std::string> sdkCompilers();

} // namespace vantu::test
