// Where the runner finds the rest of the system. The tree's top is the
// folder above the runner's real path (symlinks resolved), so a copied tree
// and a symlinked runner work; the build tree is laid out the same way.
#pragma once

#include <string>

#include "host/common/guest_process.h"

namespace vantu::runner {

struct SystemTreeRecord {
    std::string runner;        // the runner's real path
    std::string binDir;        // the guests
    std::string modulesDir;    // the sixteen images
    bool modulesGiven = false; // modulesDir is --modules's, not the tree's
};

SystemTreeRecord findSystemTree();

// Empty when the guest for arch, the modules folder and the images a run
// maps (the system's modules of arch, and the compatibility module when
// asked) are in place; otherwise one line naming what is missing and where
// it was looked for.
std::string missingSystemPart(const SystemTreeRecord& tree, Arch arch, bool withCompatibility);

// The version of the system, as the build defines it.
const char* systemVersion();

} // namespace vantu::runner
