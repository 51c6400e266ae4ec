#include "host/runner/layout.h"

#include <filesystem>
#include <unistd.h>

namespace vantu::runner {

SystemTreeRecord findSystemTree()
{
    std::error_code ec;
    std::filesystem::path runner = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path top = runner.parent_path().parent_path();
    return {runner.string(), (top / VANTU_LAYOUT_BIN).string(), (top / VANTU_LAYOUT_MODULES).string()};
}

std::string missingSystemPart(const SystemTreeRecord& tree, Arch arch)
{
    std::string where = " (the runner looks beside its real path, " + tree.runner + ")";
    std::string guest = guestPath(arch, tree.binDir);
    if (access(guest.c_str(), X_OK) != 0)
        return "the system is incomplete: there is no guest program " + guest + where;
    std::error_code ec;
    if (!std::filesystem::is_directory(tree.modulesDir, ec))
        return "the system is incomplete: there is no modules folder " + tree.modulesDir + where;
    return "";
}

const char* systemVersion() { return VANTU_VERSION; }

} // namespace vantu::runner
