// Where the build put the images, for tests that read them as files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/guest.h"

namespace vantu::test {

std::string buildDir();
std::string sourceDir();
// build/modules/<module>.32.dll or .64.dll
std::string modulePath(std::string_view module, Arch arch);
// build/examples/<name>.32.exe or .64.exe
std::string examplePath(std::string_view name, Arch arch);
// build/test-programs/<name>.32.exe or .64.exe
std::string testProgramPath(std::string_view name, Arch arch);
// build/bin/vantu (the runner)
std::string runnerPath();
std::vector<uint8_t> readBinaryFile(const std::string& path);
void writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace vantu::test
