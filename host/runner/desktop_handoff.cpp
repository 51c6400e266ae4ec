// The statically linked runner's side of desktop_loader.h: it opens no
// window itself but hands the run to its windowed twin.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "host/runner/desktop_loader.h"

namespace vantu::runner {

bool loadsDesktop() { return false; }

std::string handOverToWindowedRunner(const std::string& binDir, char** argv)
{
    std::string path = binDir + "/" + windowedRunnerName;
    execv(path.c_str(), argv);
    return "cannot run " + path + ": " + std::strerror(errno);
}

std::unique_ptr<LiveInput> openDesktop(const std::string&, std::string& error)
{
    error = std::string("this runner opens no window: ") + windowedRunnerName + " does";
    return nullptr;
}

} // namespace vantu::runner
