#include "host/common/load_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/import_binding.h"
#include "native/kernel_calls/modules.h"

namespace vantu {

LoadFiles::~LoadFiles() { close(); }

LoadFiles::LoadFiles(LoadFiles&& other) noexcept
    : records_(std::move(other.records_)), descriptors_(std::move(other.descriptors_))
{
    other.descriptors_.clear();
}

LoadFiles& LoadFiles::operator=(LoadFiles&& other) noexcept
{
    if (this != &other) {
        close();
        records_ = std::move(other.records_);
        descriptors_ = std::move(other.descriptors_);
        other.descriptors_.clear();
    }
    return *this;
}

void LoadFiles::close()
{
    for (int fd : descriptors_)
        ::close(fd);
    descriptors_.clear();
}

std::string linkerMapPath(const std::string& imagePath)
{
    size_t slash = imagePath.rfind('/');
    size_t dot = imagePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return imagePath + ".map";
    return imagePath.substr(0, dot) + ".map";
}

namespace {

// A regular file opened for reading, or -1 with why. O_NONBLOCK keeps a
// FIFO from holding the open; it means nothing to a regular file.
int openRegular(const std::string& path, std::string& why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void LoadFiles::add(protocol::FileRole role, const std::string& path, bool withMap)
{
    std::string why;
    int fd = openRegular(path, why);
    records_.push_back({role, path, fd < 0 ? why : std::string()});
    if (fd < 0)
        return;
    descriptors_.push_back(fd);
    if (!withMap)
        return;
    // A map that is missing or unreadable names nothing: it is left out.
    std::string mapPath = linkerMapPath(path);
    int map = openRegular(mapPath, why);
    if (map < 0)
        return;
    records_.push_back({protocol::FileRole::Map, mapPath, {}});
    descriptors_.push_back(map);
}

LoadFiles LoadFiles::open(Arch arch, const std::string& modulesDir, const std::string& program, bool compatibility)
{
    LoadFiles files;
    const char* suffix = imageSuffix(is64(arch) ? 8 : 4);
    for (const char* module : systemModules)
        files.add(protocol::FileRole::Module, modulesDir + "/" + module + suffix, true);
    if (compatibility)
        files.add(protocol::FileRole::Compatibility, modulesDir + "/" + compatibilityModule + suffix, true);
    if (!program.empty())
        files.add(protocol::FileRole::Program, program, true);
    return files;
}

LoadFiles LoadFiles::openProgram(const std::string& program)
{
    LoadFiles files;
    files.add(protocol::FileRole::Program, program, false);
    return files;
}

} // namespace vantu
