// The guest process: one Win32 process of one architecture. It seals
// itself first, then loads the program and the modules the driver hands
// over into its own address space, runs them natively and answers the gate
// as the host kernel, reporting to its driver (the runner or the tests):
// commands over a socket, events through a ring in memory shared with the
// driver.
//
//   vantu-guest32|64 --commands FD --events FD --shared FD --policy FD --report FD --memory BYTES
//                    [--without-namespaces | --in-prepared-root] [--without-allowlist] [--warm-framebuffer]
//                    [--reused-area]
//   vantu-guest32|64 --zygote      (fd 3: the zygote's socket; see host/guest/zygote.h)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host/common/guest_fds.h"
#include "host/common/zygote_request.h"
#include "host/guest/channel.h"
#include "host/guest/commands.h"
#include "host/guest/faults.h"
#include "host/guest/gate_trap.h"
#include "host/guest/kernel.h"
#include "host/guest/seal.h"
#include "host/guest/testing/calls.h"
#include "host/guest/zygote.h"

namespace {

// Tells the driver why the guest cannot be sealed, and ends.
[[noreturn]] void refuse(char kind, const std::string& why)
{
    std::string report = kind + why;
    if (write(vantu::guestFds::report, report.data(), report.size()) < 0)
        std::fprintf(stderr, "vantu-guest: %s\n", why.c_str());
    _exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vantu;
    // A zygote's child goes on from here with the arguments of its request.
    std::vector<std::string> forkedArguments;
    std::vector<char*> forkedArgv;
    if (argc == 2 && std::strcmp(argv[1], zygote::argument) == 0) {
        forkedArguments = guest::serveAsZygote();
        // What ps shows: a guest, not one more zygote.
        std::memcpy(argv[1], zygote::forkedMark, std::strlen(zygote::argument));
        for (std::string& a : forkedArguments)
            forkedArgv.push_back(a.data());
        forkedArgv.push_back(nullptr);
        argc = static_cast<int>(forkedArguments.size());
        argv = forkedArgv.data();
    }
    int fds[5] = {-1, -1, -1, -1, -1};
    const char* names[5] = {"--commands", "--events", "--shared", "--policy", "--report"};
    const int expected[5] = {guestFds::commands, guestFds::events, guestFds::shared, guestFds::policy,
                             guestFds::report};
    guest::SealSettings seal;
    bool warmFramebuffer = false;
    for (int i = 1; i < argc; ++i) {
        bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--without-namespaces") == 0)
            seal.namespaces = false;
        else if (std::strcmp(argv[i], "--in-prepared-root") == 0)
            seal.inPreparedRoot = true;
        else if (std::strcmp(argv[i], "--without-allowlist") == 0)
            seal.allowlist = false;
        else if (std::strcmp(argv[i], "--warm-framebuffer") == 0)
            warmFramebuffer = true;
        else if (std::strcmp(argv[i], "--reused-area") == 0)
            guest::areaIsReused();
        else if (hasValue && std::strcmp(argv[i], "--memory") == 0)
            seal.memoryBytes = std::strtoull(argv[++i], nullptr, 10);
        else
            for (int k = 0; k < 5; ++k)
                if (hasValue && std::strcmp(argv[i], names[k]) == 0) {
                    fds[k] = std::atoi(argv[++i]);
                    break;
                }
    }
    bool usable = seal.memoryBytes != 0;
    for (int k = 0; k < 5; ++k)
        usable = usable && fds[k] == expected[k];
    if (!usable) {
        std::fprintf(stderr,
                     "usage: %s --commands 3 --events 4 --shared 5 --policy 6 --report 7 --memory BYTES (started by "
                     "the vantu runner)\n",
                     argv[0]);
        return 2;
    }
    // The guest never outlives its driver, and a crash leaves no core file:
    // every fault is reported over the channel instead.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!guest::openChannel(guestFds::commands, guestFds::events, guestFds::shared, seal.memoryBytes, error))
        refuse(guestFds::reportOtherFailure, error);
    if (!guest::installFaultHandlers() || !guest::installSystemCallHandler())
        refuse(guestFds::reportOtherFailure, "cannot install fault handlers");
    guest::prepareMeasurements();
    // Ahead of the driver's choice of program, and before the filters
    // (which allow neither fallocate nor populating): a default-size
    // window's pixels.
    if (warmFramebuffer)
        guest::warmFirstFramebuffer(shared::defaultFramebufferBytes);
    // Sealed before the first byte of any program is read.
    bool unavailable = false;
    if (!guest::sealForLoading(seal, error, unavailable))
        refuse(unavailable ? guestFds::reportLayerMissing : guestFds::reportOtherFailure, error);
    close(guestFds::report);
    guest::serveCommands(false);
    return 0;
}
