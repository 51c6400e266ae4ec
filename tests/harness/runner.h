// Runs the runner (build/bin/vantu) as a user would and collects what it
// printed, standard output and standard error together.
#pragma once

#include <string>
#include <vector>

namespace vantu::test {

struct RunResult {
    int status = -1; // the exit status, or -1 when the runner did not exit
    std::string output;
    std::vector<std::string> lines() const;
};

// `arguments` follow the runner's path on a shell command line.
RunResult runRunner(const std::string& arguments);

} // namespace vantu::test
