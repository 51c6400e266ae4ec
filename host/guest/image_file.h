// The files the driver hands over with the Load, read from their
// descriptors (the guest opens nothing by path) and each within its cap:
// an image by what its headers ask for (host/pe/file_extent.h), never
// what lies past it; a linker map whole, up to its cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/common/protocol.h"
#include "host/pe/parser.h"

namespace vantu::guest {

// The most of a linker map that is read; a larger map is not used, and a
// note says so.
inline constexpr uint64_t maxMapFileBytes = 64u << 20;

// One image as the driver handed it over, with its linker map if any.
// The descriptors are closed with it.
struct ImageFile {
    std::string path;
    int fd = -1;
    std::string openError; // why the driver could not open it (then fd is -1)
    int mapFd = -1;
    std::string mapPath;
    ImageFile() = default;
    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ~ImageFile();
};

struct LoadFileSet {
    std::vector<ImageFile> modules; // in systemModules' order
    std::optional<ImageFile> compatibility;
    std::optional<ImageFile> program;
};

// Pairs the command's records with the descriptors that came with it;
// false with why when they do not fit together (the descriptors are
// closed). withModules: the eight modules must be among them.
bool gatherLoadFiles(const std::vector<protocol::LoadFile>& records, std::vector<int> fds, LoadFileSet& out,
                     std::string& error, bool withModules = true);

// The load's error kind for a parse's.
protocol::ErrorKind loadErrorKind(pe::ErrorKind kind);

enum class ReadOutcome { Read, Failed, TooLarge };
// The image's bytes from the start of its file up to what its headers ask
// for (the rest of `out`'s reading is left out); TooLarge past
// pe::maxImageFileBytes, Failed with why.
ReadOutcome readImageFile(int fd, std::vector<uint8_t>& out, std::string& why);
// The whole map; TooLarge past maxMapFileBytes.
ReadOutcome readMapFile(int fd, std::string& out, std::string& why);

} // namespace vantu::guest
