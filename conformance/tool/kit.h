// A conformance kit as it lies on disk:
//
//   KIT/cases.json                    the cases: name, what it shows, program, flags, input script
//   KIT/programs/NAME.32.exe, .64.exe each case's program for i386 and x86-64
//   KIT/events/FILE                   input scripts
//   KIT/expected/CASE/ARCH/           what the case must give (ARCH i386 or x86_64):
//       status                        the run's exit status, a decimal number and a newline
//       log.txt                       the debug log, one line per debug-log call
//       trace.jsonl                   the kernel-call trace, masked (docs/trace-format.md)
//       frames/windowN-frameM.png     every presented frame
//
// `vantu-conformance run` writes OUT/CASE/ARCH/ in the same form as
// expected/; a host kernel's developers write theirs the same way.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace conformance {

inline const char* const archNames[] = {"i386", "x86_64"};

struct Case {
    std::string name;
    std::string about;
    std::string program;            // "window-clang": programs/window-clang.32.exe and .64.exe
    std::vector<std::string> flags; // for `vantu run`, besides the outputs
    std::string events;             // an input script in events/, or empty
};

struct Kit {
    std::filesystem::path root;
    std::vector<Case> cases;
};

// Reads KIT/cases.json; false with error set when it is missing or malformed.
bool readKit(const std::filesystem::path& root, Kit& kit, std::string& error);

std::filesystem::path programPath(const Kit& kit, const Case& c, const std::string& arch);
std::filesystem::path expectedDir(const Kit& kit, const Case& c, const std::string& arch);

} // namespace conformance
