// The flags that shape one program's run, each defined once with its
// check and its help: `vantu run` takes them for its program, `vantu
// batch` for each of its programs. The flags whose meaning differs between
// the two (--frames: a folder per program in a batch; --quiet: no progress
// line) and those only a single run has are each command's own.
#pragma once

#include <string>

#include "host/runner/command_line.h"

namespace CLI {
class App;
}

namespace vantu::runner {

// Adds the shared run flags to command, filling options; group: the
// heading they are listed under in its help ("" for the command's own).
void addRunFlags(CLI::App& command, RunOptions& options, const std::string& group = "Options");

// After command has parsed: what the values mean beyond themselves
// (whether --close-after was given; 0 as no limit for the --max-* flags).
void completeRunFlags(const CLI::App& command, RunOptions& options);

} // namespace vantu::runner
