// The files a Load hands to a guest, opened by the driver: the guest opens
// nothing by path. The eight modules of the guest's architecture in their
// order, the compatibility module when asked for, the program when there
// is one, and after each of these its linker map when one lies beside it
// ("user32.32.dll" -> "user32.32.map", as lld-link and MSVC link name it).
#pragma once

#include <string>
#include <vector>

#include "host/common/arch.h"
#include "host/common/protocol.h"

namespace vantu {

class LoadFiles {
public:
    LoadFiles() = default;
    ~LoadFiles();
    LoadFiles(LoadFiles&& other) noexcept;
    LoadFiles& operator=(LoadFiles&& other) noexcept;
    LoadFiles(const LoadFiles&) = delete;
    LoadFiles& operator=(const LoadFiles&) = delete;

    // program "" for none. A file that cannot be opened is still listed,
    // with why, for the guest to report in its place among the others.
    static LoadFiles open(Arch arch, const std::string& modulesDir, const std::string& program, bool compatibility);
    // The program alone, without its map (`vantu imports`).
    static LoadFiles openProgram(const std::string& program);

    const std::vector<protocol::LoadFile>& records() const { return records_; }
    // The descriptors of the records that have one, in their order.
    const std::vector<int>& descriptors() const { return descriptors_; }
    void close();

private:
    void add(protocol::FileRole role, const std::string& path, bool withMap);
    std::vector<protocol::LoadFile> records_;
    std::vector<int> descriptors_;
};

// The linker map's path beside an image's.
std::string linkerMapPath(const std::string& imagePath);

} // namespace vantu
