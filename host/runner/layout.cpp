/*
 * Works out the system's folders from the runner's own executable and checks that a run would find
 * its parts there. The check goes from the guest program to the modules folder to the single
 * images, and stops at the first gap.
 */
#include "host/runner/layout.h"

#include <filesystem>
#include <unistd.h>

#include "host/common/import_binding.h"
#include "native/kernel_calls/modules.h"

namespace vantu::runner {

SystemTreeRecord findSystemTree()
{
    std::error_code ec;
    std::filesystem::path runner = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The first parent is the runner's folder, the second the tree's top: /opt/v/bin/runner gives
    // /opt/v.
    std::filesystem::path top = runner.parent_path().parent_path();
    return {runner.string(), (top / VANTU_LAYOUT_BIN).string(), (top / VANTU_LAYOUT_MODULES).string()};
}

std::string missingSystemPart(const SystemTreeRecord& tree, Arch arch, bool withCompatibility)
{
    std::string where = " (the runner looks beside its real path, " + tree.runner + ")";
    // Only the modules folder can be given by flag, so a missing guest is explained by the
    // runner's path in either case.
    std::string modulesWhere = tree.modulesGiven ? " (given with --modules)" : where;
    std::string guest = guestPath(arch, tree.binDir);
    if (access(guest.c_str(), X_OK) != 0)
        return "the system is incomplete: there is no guest program " + guest + where;
    std::error_code ec;
    if (!std::filesystem::is_directory(tree.modulesDir, ec))
        return "the system is incomplete: there is no modules folder " + tree.modulesDir + modulesWhere;
    const char* suffix = imageSuffix(is64(arch) ? 8 : 4);
    auto missingImage = [&](const char* module) -> std::string {
        std::string image = tree.modulesDir + "/" + module + suffix;
        if (access(image.c_str(), R_OK) == 0)
            return "";
        return "the system is incomplete: there is no module image " + image + modulesWhere;
    };
    for (const char* module : systemModules)
        if (std::string missing = missingImage(module); !missing.empty())
            return missing;
    // Left out of the check for a strict run, which therefore does not fail over this image.
    if (withCompatibility)
        return missingImage(compatibilityModule);
    return "";
}

const char* systemVersion() { return VANTU_VERSION; }

} // namespace vantu::runner
