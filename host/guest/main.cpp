// The guest process: one Win32 process of one architecture. It loads the
// program and the modules into its own address space, runs them natively
// and answers the gate as the host kernel, reporting to its driver (the
// runner or the tests): commands over a pipe, events through a ring in
// memory shared with the driver.
//
//   vantu-guest32|64 --commands FD --events FD --shared FD --policy FD --memory BYTES
//                    [--without-namespaces] [--without-allowlist]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "host/common/guest_fds.h"
#include "host/guest/channel.h"
#include "host/guest/commands.h"
#include "host/guest/faults.h"
#include "host/guest/seal.h"

int main(int argc, char** argv)
{
    int commands = -1;
    int events = -1;
    int shared = -1;
    int policy = -1;
    vantu::guest::SealSettings seal;
    for (int i = 1; i < argc; ++i) {
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--without-namespaces") == 0)
            seal.namespaces = false;
        else if (std::strcmp(argv[i], "--without-allowlist") == 0)
            seal.allowlist = false;
        else if (hasValue && std::strcmp(argv[i], "--commands") == 0)
            commands = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--events") == 0)
            events = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--shared") == 0)
            shared = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--policy") == 0)
            policy = std::atoi(argv[++i]);
        else if (hasValue && std::strcmp(argv[i], "--memory") == 0)
            seal.memoryBytes = std::strtoull(argv[++i], nullptr, 10);
    }
    if (commands != vantu::guestFds::commands || events != vantu::guestFds::events ||
        shared != vantu::guestFds::shared || policy != vantu::guestFds::policy || seal.memoryBytes == 0) {
        std::fprintf(stderr,
                     "usage: %s --commands 3 --events 4 --shared 5 --policy 6 --memory BYTES (started by the vantu "
                     "runner)\n",
                     argv[0]);
        return 2;
    }
    vantu::guest::configureSeal(seal);
    // The guest never outlives its driver, and a crash leaves no core file:
    // every fault is reported over the channel instead.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!vantu::guest::openChannel(commands, events, shared, seal.memoryBytes, error)) {
        std::fprintf(stderr, "vantu-guest: %s\n", error.c_str());
        return 2;
    }
    if (!vantu::guest::installFaultHandlers()) {
        std::fprintf(stderr, "vantu-guest: cannot install fault handlers\n");
        return 2;
    }
    vantu::guest::serveCommands(false);
    return 0;
}
