#include "host/runner/program_arch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/pe/parser.h"
#include "host/runner/exit_status.h"

namespace vantu::runner {

namespace {

// The file's first pe::headerWindow bytes (all of a smaller file) and its
// size, read by pread: nothing of the rest is read or mapped, so a file of
// any size costs the same.
bool readHead(const std::string& path, std::vector<uint8_t>& head, uint64_t& size, std::string& error)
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
    if (ok) {
        size = static_cast<uint64_t>(st.st_size);
        head.resize(static_cast<size_t>(std::min<uint64_t>(size, pe::headerWindow)));
        for (size_t done = 0; ok && done < head.size();) {
            ssize_t n = pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n == 0) // the file shrank under us: what is there is all there is
                head.resize(done), size = done;
            else if (errno != EINTR) {
                error = std::strerror(errno);
                ok = false;
            }
        }
    }
    close(fd);
    return ok;
}

} // namespace

std::optional<RunEnd> chooseArch(const std::string& path, Arch& arch)
{
    std::vector<uint8_t> head;
    uint64_t size = 0;
    std::string error;
    if (!readHead(path, head, size, error))
        return RunEnd{unreadableFile, "cannot read " + path + ": " + error};
    pe::ErrorKind kind = pe::ErrorKind::None;
    auto header = pe::peekHeader(head, size, kind, error);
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
