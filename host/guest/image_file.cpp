/*
 * Turns the records and descriptors that come with a command into owned image files, then reads
 * those files into memory under size caps. Records and descriptors are two parallel streams:
 * gatherLoadFiles walks the records in order and takes one descriptor for each file that was
 * opened, so both sides must agree on the order. The readers find the size first and then use
 * positioned reads, so the file offset left by the seek does not matter. They borrow the
 * descriptor; ImageFile closes it.
 */
#include "host/guest/image_file.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/pe/file_extent.h"
#include "native/kernel_calls/modules.h"

namespace vantu::guest {

// The member defaults set both descriptors to -1 before the assignment swaps them, so the
// moved-from object ends up with -1 and closes nothing.
ImageFile::ImageFile(ImageFile&& other) noexcept { *this = std::move(other); }

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept
{
    if (this == &other)
        return *this;
    path = std::move(other.path);
    openError = std::move(other.openError);
    mapPath = std::move(other.mapPath);
    // Swapped rather than copied: each descriptor keeps exactly one owner, and any that this
    // object held before is closed by other's destructor.
    std::swap(fd, other.fd);
    std::swap(mapFd, other.mapFd);
    return *this;
}

ImageFile::~ImageFile()
{
    if (fd >= 0)
        close(fd);
    if (mapFd >= 0)
        close(mapFd);
}

bool gatherLoadFiles(const std::vector<protocol::LoadFile>& records, std::vector<int> fds, LoadFileSet& out,
                     std::string& error, bool withModules)
{
    size_t next = 0;
    ImageFile* last = nullptr;
    bool fits = true;
    auto take = [&]() {
        // Running out of descriptors does not stop the walk; it yields -1, which ImageFile treats
        // as nothing to close, and the mismatch is reported at the end.
        if (next < fds.size())
            return fds[next++];
        fits = false;
        return -1;
    };
    for (const protocol::LoadFile& r : records) {
        if (r.role == protocol::FileRole::Map) {
            // A map belongs to the image record just before it, so it is refused when it comes
            // first, when that image already has a map, or when it carries an open error.
            if (!last || last->mapFd >= 0 || !r.openError.empty()) {
                fits = false;
                break;
            }
            last->mapPath = r.path;
            last->mapFd = take();
            continue;
        }
        ImageFile file;
        file.path = r.path;
        file.openError = r.openError;
        // A file the driver could not open has no descriptor in fds; taking one here would shift
        // every later file onto the wrong descriptor.
        if (r.openError.empty())
            file.fd = take();
        switch (r.role) {
        case protocol::FileRole::Module:
            out.modules.push_back(std::move(file));
            // Taken anew after each push_back, since growing the vector moves its elements and
            // would leave an older pointer dangling.
            last = &out.modules.back();
            break;
        case protocol::FileRole::Compatibility:
            // Tested before the assignment, which would hide a duplicate. The second record still
            // replaces the first, whose descriptors pass to the local file and close with it.
            fits = fits && !out.compatibility;
            out.compatibility = std::move(file);
            last = &*out.compatibility;
            break;
        case protocol::FileRole::Program:
            fits = fits && !out.program;
            out.program = std::move(file);
            last = &*out.program;
            break;
        case protocol::FileRole::Map: break;
        }
    }
    // Descriptors no record claims are closed here.
    for (; next < fds.size(); ++next) {
        close(fds[next]);
        fits = false;
    }
    if (!fits || out.modules.size() != (withModules ? std::size(systemModules) : 0)) {
        error = "the Load's files do not match their descriptors";
        return false;
    }
    return true;
}

protocol::ErrorKind loadErrorKind(pe::ErrorKind kind)
{
    switch (kind) {
    case pe::ErrorKind::NotPe: return protocol::ErrorKind::NotPe;
    case pe::ErrorKind::UnsupportedMachine: return protocol::ErrorKind::UnsupportedMachine;
    // A parse without an error kind still needs some answer here, so it counts as malformed.
    case pe::ErrorKind::None:
    case pe::ErrorKind::Malformed: return protocol::ErrorKind::Malformed;
    }
    return protocol::ErrorKind::Malformed;
}

namespace {

// The file's size, by seeking to its end (the loading filter allows that
// on the Load's descriptors; fstat would be fstatat or statx by now).
bool fileSize(int fd, uint64_t& size)
{
#if defined(__i386__)
    // A 32-bit register cannot hold a 64-bit offset, so this call writes the position through a
    // pointer and returns only success or failure.
    loff_t end = 0;
    if (syscall(SYS__llseek, fd, 0, 0, &end, SEEK_END) != 0)
        return false;
#else
    off_t end = static_cast<off_t>(syscall(SYS_lseek, fd, 0, SEEK_END));
    if (end < 0)
        return false;
#endif
    size = static_cast<uint64_t>(end);
    return true;
}

// Bytes [out.size(), want) of the file, appended to out.
template <class Bytes> bool readMore(int fd, Bytes& out, uint64_t want, std::string& why)
{
    size_t done = out.size();
    // Grown to the full length first, so after a failure the tail holds zeros rather than file
    // bytes and the caller must not use out. want must not be below the current size, or bytes
    // already read would be cut off.
    out.resize(static_cast<size_t>(want));
    while (done < out.size()) {
        ssize_t n = pread64(fd, out.data() + done, out.size() - done, static_cast<off64_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before the size measured earlier; without this case
        // the loop would never end.
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

} // namespace

ReadOutcome readImageFile(int fd, std::vector<uint8_t>& out, std::string& why)
{
    out.clear();
    uint64_t size = 0;
    if (!fileSize(fd, size)) {
        why = std::strerror(errno);
        return ReadOutcome::Failed;
    }
    // The first page holds the headers of nearly every image; each answer
    // says how much more the headers need, until they need nothing more.
    uint64_t want = std::min<uint64_t>(size, 4096);
    for (;;) {
        // Checked before readMore allocates, so a header asking for a huge range costs no memory.
        if (want > pe::maxImageFileBytes) {
            why = "its headers ask for " + std::to_string(want) + " bytes of the file, more than the " +
                  mebibytes(pe::maxImageFileBytes) + " an image may have";
            return ReadOutcome::TooLarge;
        }
        if (want > out.size() && !readMore(fd, out, want, why))
            return ReadOutcome::Failed;
        uint64_t needed = pe::fileBytesNeeded(out, size);
        if (needed <= out.size())
            return ReadOutcome::Read;
        // needed is above out.size() here, so each round reads more and the cap bounds the loop.
        // If the first 4096 bytes ask for 9000, the next round appends bytes 4096 to 8999 and asks
        // again.
        want = needed;
    }
}

ReadOutcome readMapFile(int fd, std::string& out, std::string& why)
{
    out.clear();
    uint64_t size = 0;
    if (!fileSize(fd, size)) {
        why = std::strerror(errno);
        return ReadOutcome::Failed;
    }
    if (size > maxMapFileBytes) {
        why = "it is larger than the " + mebibytes(maxMapFileBytes) + " a linker map may have";
        return ReadOutcome::TooLarge;
    }
    return readMore(fd, out, size, why) ? ReadOutcome::Read : ReadOutcome::Failed;
}

} // namespace vantu::guest
