#include "host/runner/program_arch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/pe/parser.h"
#include "host/runner/exit_status.h"

namespace vantu::runner {

namespace {

// A read-only mapping of a whole file, unmapped when it goes.
class MappedFile {
public:
    ~MappedFile()
    {
        if (data_ != MAP_FAILED && size_ != 0)
            munmap(data_, size_);
    }
    bool open(const std::string& path, std::string& error)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st { };
        bool ok = fstat(fd, &st) == 0;
        if (!ok)
            error = std::strerror(errno);
        else if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            ok = false;
        }
        if (ok && st.st_size > 0) {
            size_ = static_cast<size_t>(st.st_size);
            data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data_ == MAP_FAILED) {
                error = std::strerror(errno);
                ok = false;
            }
        }
        close(fd);
        return ok;
    }
    std::span<const uint8_t> bytes() const
    {
        if (data_ == MAP_FAILED)
            return {};
        return {static_cast<const uint8_t*>(data_), size_};
    }

private:
    void* data_ = MAP_FAILED;
    size_t size_ = 0;
};

} // namespace

std::optional<RunEnd> chooseArch(const std::string& path, Arch& arch)
{
    MappedFile file;
    std::string error;
    if (!file.open(path, error))
        return RunEnd{unreadableFile, "cannot read " + path + ": " + error};
    pe::ErrorKind kind = pe::ErrorKind::None;
    auto header = pe::peekHeader(file.bytes(), kind, error);
    if (!header)
        return RunEnd{statusForParseError(kind), path + ": " + error};
    // A DLL's entry is no program: run, it would start and end without
    // doing anything a program does, or crash for want of its loader's
    // arguments.
    if (header->isDll)
        return RunEnd{notAProgram, path + " is a DLL, not a program: vantu runs .exe images (vantu imports lists "
                                          "what a DLL imports)"};
    arch = header->machine == pe::machineAmd64 ? Arch::x86_64 : Arch::i386;
    return std::nullopt;
}

} // namespace vantu::runner
