// The guest process: one Win32 process of one architecture. It loads the
// program and the modules into its own address space, runs them natively
// and answers the gate as the host kernel, reporting to its driver (the
// runner or the tests) over two pipes.
//
//   vantu-guest32|64 --commands FD --events FD
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "host/guest/channel.h"
#include "host/guest/commands.h"
#include "host/guest/faults.h"

int main(int argc, char** argv)
{
    int commands = -1;
    int events = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--commands") == 0)
            commands = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--events") == 0)
            events = std::atoi(argv[i + 1]);
    }
    if (commands < 0 || events < 0) {
        std::fprintf(stderr, "usage: %s --commands FD --events FD (started by the vantu runner)\n", argv[0]);
        return 2;
    }
    // The guest never outlives its driver, and a crash leaves no core file:
    // every fault is reported over the channel instead.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGPIPE, SIG_IGN);

    vantu::guest::openChannel(commands, events);
    if (!vantu::guest::installFaultHandlers()) {
        std::fprintf(stderr, "vantu-guest: cannot install fault handlers\n");
        return 2;
    }
    vantu::guest::serveCommands(false);
    return 0;
}
