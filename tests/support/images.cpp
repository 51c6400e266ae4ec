/*
 * Turns module, example and test program names into paths under the build directory, with the
 * architecture choosing the suffix, and reads or writes whole files as raw bytes.
 */
#include "tests/support/images.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantu::test {

std::string buildDir() { return VANTU_BUILD_DIR; }
std::string sourceDir() { return VANTU_SOURCE_DIR; }

std::string modulePath(std::string_view module, Arch arch)
{
    // For example, "kernel32" on x86-64 gives "/modules/kernel32.64.dll" after the build
    // directory.
    return buildDir() + "/modules/" + std::string(module) + (is64(arch) ? ".64.dll" : ".32.dll");
}

std::string examplePath(std::string_view name, Arch arch)
{
    return buildDir() + "/examples/" + std::string(name) + (is64(arch) ? ".64.exe" : ".32.exe");
}

std::string testProgramPath(std::string_view name, Arch arch)
{
    return buildDir() + "/test-programs/" + std::string(name) + (is64(arch) ? ".64.exe" : ".32.exe");
}

std::string runnerPath() { return buildDir() + "/bin/vantu"; }

std::vector<uint8_t> readBinaryFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Stream-buffer iterators copy every byte, whitespace included, which formatted extraction
    // would skip; an empty file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Opening this way truncates, so no old bytes remain past a shorter new image.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace vantu::test
