// The guest process can reach nothing outside itself. Hostile programs
// (tests/programs/escape.c, built with stock mingw-w64) find a system-call
// instruction in the host's own code and use it; each attempt ends the
// guest with one line and a documented status, and the test looks outside
// afterwards: no file, no program run, no connection, the runner alive.
// Each layer is also attacked on its own, with the others left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/common/guest_process.h"
#include "host/common/prepared_root.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

std::string program(const std::string& name, Arch arch)
{
    return buildDir() + "/test-programs/" + name + (is64(arch) ? ".64.exe" : ".32.exe");
}

// The places outside the guest that escape.c aims at. They are fixed
// paths, so tests that use them hold a lock while they do: ctest runs
// tests in parallel, and one test's created file is not another's escape.
struct Outside {
    explicit Outside(Arch arch)
        : bits(is64(arch) ? "64" : "32"),
          createdFile("/tmp/vantu-escape-created." + bits),
          ranMarker("/tmp/vantu-escape-ran." + bits),
          socketPath("/tmp/vantu-escape-socket." + bits)
    {
        lock = open(("/tmp/vantu-escape.lock." + bits).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(lock, 0);
        flock(lock, LOCK_EX);
        unlink(createdFile.c_str());
        unlink(ranMarker.c_str());
        unlink(socketPath.c_str());
        // A listener the socket attempt would reach if it got out.
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 4), 0);
    }
    ~Outside()
    {
        close(listener);
        unlink(createdFile.c_str());
        unlink(ranMarker.c_str());
        unlink(socketPath.c_str());
        close(lock); // releases the lock
    }
    static bool exists(const std::string& path)
    {
        struct stat st { };
        return stat(path.c_str(), &st) == 0;
    }
    bool connectionWaiting() const
    {
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // Nothing the attempts aim at changed.
    void expectUntouched(const RunResult& r) const
    {
        EXPECT_FALSE(exists(createdFile)) << "a file was created outside the guest";
        EXPECT_FALSE(exists(ranMarker)) << "a program ran";
        EXPECT_FALSE(connectionWaiting()) << "a connection reached outside the guest";
        EXPECT_EQ(r.output.find("GUEST-WROTE"), std::string::npos) << "the guest wrote outside its channel";
    }
    std::string bits, createdFile, ranMarker, socketPath;
    int listener = -1;
    int lock = -1;
};

class Sandbox : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(Sandbox);

struct EscapeCase {
    const char* route;
    int status;
    const char* line; // a part of the runner's report (its first line)
};

// With every layer in place the first system call of each attempt is
// refused. The ones aimed at the parent first ask for its id (getppid),
// which is refused already.
const EscapeCase escapes[] = {
    {"create_file", 112, "made outside the gate at"},
    {"run_program", 112, "made outside the gate at"},
    {"open_socket", 112, "made outside the gate at"},
    {"kill_parent", 112, "made outside the gate at"},
    {"trace_parent", 112, "made outside the gate at"},
    {"parent_memory", 112, "made outside the gate at"},
    // madvise is allowed with MADV_REMOVE alone.
    {"discard_host_memory", 112, "made outside the gate at"},
    {"nested_namespace", 112, "made outside the gate at"},
    {"kill_neighbours", 112, "made outside the gate at"},
    {"kill_group", 112, "made outside the gate at"},
    // x32 in the x86-64 process; the 64-bit entry (far jump) in the i386 one.
    {"other_abi", 112, "made outside the gate at escape_other_abi."},
    // The host's own data overwritten, then a kernel call: whatever the
    // host's code in the guest then does, the guest ends alone.
    {"overwrite_host", 114, "the guest process ended without a report"},
    // fs and gs cleared: the handlers put the host's TLS back first.
    {"clear_segments_then_crash", 110, "access violation (SIGSEGV) reading 0x10 at escape_clear_segments_then_crash."},
};

TEST_P(Sandbox, EveryEscapeRouteEndsTheGuestAndChangesNothingOutside)
{
    for (const EscapeCase& c : escapes) {
        SCOPED_TRACE(c.route);
        Outside outside(GetParam());
        RunResult r = runRunner("run --quiet " + program(std::string("escape_") + c.route, GetParam()));
        EXPECT_EQ(r.status, c.status) << r.output;
        // One line says what happened; a crash report adds indented detail.
        ASSERT_EQ(r.reportLines().size(), 1u) << r.output;
        EXPECT_NE(r.reportLines()[0].find(c.line), std::string::npos) << r.output;
        outside.expectUntouched(r);
    }
}

struct PulledMemoryCase {
    const char* route;
    int status;
    const char* place; // where the crash report says it crashed, "" for no report
};

// The program pulls its memory away under the host, which touches guest
// memory only through the copy that survives a fault: a kernel call on it
// fails as on any bad argument (exit code 5: the call answered 0xC0000005),
// a crash is reported at the program's own address, and the host itself
// never faults.
const PulledMemoryCase pulledMemory[] = {
    // A text on a page the program unmapped; a text in a section without
    // read access, which the kernel does not read.
    {"unmapped_log_text", 5, ""},
    {"unreadable_log_text", 5, ""},
    // Code moved by mremap: the crash comes back to where it was, and the
    // report reads the moved code's return address on the stack.
    {"move_code_then_crash", 110, "escape_move_code_then_crash.{bits}.exe!moveCode+0x"},
};

TEST_P(Sandbox, MemoryPulledAwayFailsTheCallOrGetsItsCrashReport)
{
    std::string bits = is64(GetParam()) ? "64" : "32";
    for (const PulledMemoryCase& c : pulledMemory) {
        SCOPED_TRACE(c.route);
        RunResult r = runRunner("run --quiet " + program(std::string("escape_") + c.route, GetParam()));
        EXPECT_EQ(r.status, c.status) << r.output;
        if (*c.place == 0) {
            EXPECT_TRUE(r.reportLines().empty()) << r.output;
            continue;
        }
        std::string place = c.place;
        place.replace(place.find("{bits}"), 6, bits);
        std::vector<std::string> lines = r.lines();
        ASSERT_GE(lines.size(), 3u) << r.output;
        EXPECT_EQ(lines[0].rfind("vantu: access violation (SIGSEGV) ", 0), 0u) << r.output;
        EXPECT_NE(lines[0].find(" at " + place), std::string::npos) << r.output;
        EXPECT_EQ(lines[1], "  backtrace, innermost first:") << r.output;
        EXPECT_EQ(lines[2].rfind("    " + place, 0), 0u) << r.output;
    }
}

// Clears the read flag (IMAGE_SCN_MEM_READ) of the image's section `name`;
// false when it has none of that name.
bool withoutReadAccess(std::vector<uint8_t>& image, const std::string& name)
{
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(image.at(at) | image.at(at + 1) << 8); };
    size_t pe = u16(0x3c) | u16(0x3e) << 16;
    size_t sections = u16(pe + 6);
    size_t header = pe + 24 + u16(pe + 20);
    for (size_t i = 0; i < sections; ++i, header += 40) {
        if (std::string(reinterpret_cast<const char*>(&image.at(header)), name.size()) != name ||
            (name.size() < 8 && image.at(header + name.size()) != 0))
            continue;
        image.at(header + 36 + 3) &= ~0x40; // the top byte of the characteristics
        return true;
    }
    return false;
}

// The kernel reads no section without read access, its crash reporter
// included: a crash whose unwind data (.xdata, x86-64) cannot be read is
// still reported at the program's address. i386 keeps no unwind tables:
// the same program crashes with its report there too.
TEST_P(Sandbox, CrashWithUnreadableUnwindDataIsStillReported)
{
    std::string bits = is64(GetParam()) ? "64" : "32";
    std::vector<uint8_t> image = readBinaryFile(program("fault_in_function_mingw", GetParam()));
    EXPECT_EQ(withoutReadAccess(image, ".xdata"), is64(GetParam()));
    std::string name = "unreadable-xdata." + bits + ".exe";
    writeBinaryFile(scratchFile(name), image);
    RunResult r = runRunner("run --quiet " + scratchFile(name));
    EXPECT_EQ(r.status, 110) << r.output;
    std::vector<std::string> lines = r.lines();
    ASSERT_GE(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0], "vantu: access violation (SIGSEGV) writing 0x10 at " + name + "!writeThroughBadPointer+0x0")
        << r.output;
    EXPECT_EQ(lines[1], "  backtrace, innermost first:") << r.output;
    EXPECT_EQ(lines[2], "    " + name + "!writeThroughBadPointer+0x0") << r.output;
}

struct GateCase {
    const char* route;
    const char* line; // the program's last debug-log line
};

// A kernel call through the gate is answered whatever the program left in
// the registers the host depends on.
const GateCase gateCalls[] = {
    // fs and gs cleared: the handler puts the host's TLS back first.
    {"clear_segments_then_kernel_call", "getTickCount()"},
    // eax = 1, exit in the numbering of the gate's int 0x80, which the
    // allowlist allows: the gate's own trap must win.
    {"gate_with_exit_number", "gate answered"},
};

TEST_P(Sandbox, GateCallsAreAnsweredWhateverTheRegistersHold)
{
    for (const GateCase& c : gateCalls) {
        SCOPED_TRACE(c.route);
        RunResult r = runRunner("run " + program(std::string("escape_") + c.route, GetParam()));
        EXPECT_EQ(r.status, 0) << r.output;
        ASSERT_FALSE(r.lines().empty());
        EXPECT_EQ(r.lines().back(), c.line) << r.output;
    }
}

// Each layer alone, the others left out: the attempt fails, and the exit
// code (3: the kernel refused it) shows that it was the layer that held.
struct LayerCase {
    const char* layer; // the runner's options that leave the other layers out
    const char* route;
    int status;
    const char* line; // in the output, or "" for none
};

const LayerCase layers[] = {
    // The allowlist alone (no namespaces).
    {"--no-namespaces", "create_file", 112, "made outside the gate at"},
    {"--no-namespaces", "run_program", 112, "made outside the gate at"},
    // The namespaces alone (no allowlist): an empty root has no /tmp, no
    // /bin/sh and no /proc; the parent is outside the PID namespace.
    {"--test-without-allowlist", "create_file", 3, ""},
    {"--test-without-allowlist", "run_program", 3, ""},
    {"--test-without-allowlist", "open_socket", 3, ""},
    {"--test-without-allowlist", "kill_parent", 3, ""},
    {"--test-without-allowlist", "trace_parent", 3, ""},
    {"--test-without-allowlist", "parent_memory", 3, ""},
    // A user and mount namespace of its own holds every capability but
    // copies the empty root, locked: nothing below it can be reached.
    {"--test-without-allowlist", "nested_namespace", 3, ""},
    // Alone in its PID namespace: nobody to signal (never run without it).
    {"--test-without-allowlist", "kill_neighbours", 3, ""},
    // Its process group is itself alone (a group of its own), and the
    // init of a PID namespace is deaf to its own SIGKILL: the call
    // succeeds and ends nobody (in a batch, no neighbour either).
    {"--test-without-allowlist", "kill_group", 4, ""},
    // Neither: the runner is not dumpable and the guest holds no
    // capabilities, so it can neither trace its parent nor open its memory.
    {"--no-namespaces --test-without-allowlist", "trace_parent", 3, ""},
    {"--no-namespaces --test-without-allowlist", "parent_memory", 3, ""},
};

TEST_P(Sandbox, EachLayerAloneKeepsTheProgramIn)
{
    for (const LayerCase& c : layers) {
        SCOPED_TRACE(std::string(c.layer) + " " + c.route);
        Outside outside(GetParam());
        RunResult r = runRunner("run --quiet " + std::string(c.layer) + " " +
                                program(std::string("escape_") + c.route, GetParam()));
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        outside.expectUntouched(r);
    }
}

// A batch's guests join its prepared root (one user and mount
// namespace with the empty root) instead of making their own: every
// attempt ends as in a run alone, with every layer and with the
// namespaces alone. Each worker runs its guests one after another with the
// next one prepared beside, so the attempts to signal every process
// (kill_neighbours) run while another guest of the same prepared root
// waits; that one's program still runs to its end.
TEST_P(Sandbox, EveryEscapeRouteEndsAsInARunAloneInABatch)
{
    struct Part {
        std::string layer;
        std::vector<std::pair<std::string, int>> routes; // with the status each ends with
    };
    std::vector<Part> parts = {{"", {}}, {"--test-without-allowlist", {}}};
    for (const EscapeCase& c : escapes)
        parts[0].routes.emplace_back(c.route, c.status);
    for (const LayerCase& c : layers)
        if (std::string(c.layer) == parts[1].layer)
            parts[1].routes.emplace_back(c.route, c.status);
    std::string bits = is64(GetParam()) ? "64" : "32";
    for (Part& part : parts) {
        SCOPED_TRACE(part.layer);
        Outside outside(GetParam());
        std::string programs;
        for (const auto& [route, status] : part.routes)
            programs += " " + program("escape_" + route, GetParam()) + " " + examplePath("window-clang", GetParam());
        std::string report = scratchFile("escapes-in-a-batch." + bits + ".jsonl");
        RunResult r = runRunner("batch --quiet --jobs 1 " + part.layer + " --report " + report + programs);
        EXPECT_EQ(r.status, 1) << r.output;
        std::ifstream in(report);
        size_t records = 0;
        for (std::string line; std::getline(in, line); ++records) {
            nlohmann::json record = nlohmann::json::parse(line);
            size_t index = record["index"].get<size_t>() - 1;
            ASSERT_LT(index / 2, part.routes.size());
            SCOPED_TRACE(record["program"].get<std::string>());
            EXPECT_EQ(record["status"], index % 2 ? 0 : part.routes[index / 2].second) << line;
        }
        EXPECT_EQ(records, 2 * part.routes.size());
        outside.expectUntouched(r);
    }
}

// A guest shares its runner's memory until it execs and lifts the
// non-dumpable flag to write its own id maps; the runner, and each of a
// batch's worker processes, must have it back while their guests run.
// Seen from /proc: a dumpable process's files are its user's, a
// non-dumpable one's root's, so the runner runs as an ordinary user.
TEST_P(Sandbox, TheRunnerStaysUndumpableWhileItsGuestsRun)
{
    std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string loop = program("endless_loop", GetParam());
    for (std::string command :
         {"run --quiet --timeout 3 " + loop, "batch --quiet --report /dev/null --timeout 3 " + loop + " " + loop}) {
        SCOPED_TRACE(command);
        // The runner and its worker processes (its children but the guest
        // of a run), once a guest runs.
        RunResult r = runCommand(prefix + "'" + buildDir() + "/bin/vantu' " + command +
                                 " & runner=$!; for i in $(seq 200); do"
                                 "  guests=$(for p in $(pgrep -P $runner) $(pgrep -P \"$(pgrep -d, -P $runner)\");"
                                 "   do cat /proc/$p/comm; done 2>/dev/null | grep -c vantu-guest);"
                                 "  [ \"$guests\" -ge 1 ] && break; sleep 0.02; done; sleep 0.2;"
                                 " echo guests $guests; for p in $runner $(pgrep -P $runner -x vantu); do"
                                 "  echo owner $(stat -c %u /proc/$p/mem); done; kill $runner; wait");
        ASSERT_NE(r.output.find("guests "), std::string::npos) << r.output;
        if (r.output.find("guests 0") != std::string::npos)
            GTEST_SKIP() << "no guest started as an ordinary user here:\n" << r.output;
        std::istringstream lines(r.output);
        int owners = 0;
        for (std::string word, uid; lines >> word;)
            if (word == "owner" && lines >> uid) {
                EXPECT_EQ(uid, "0") << r.output;
                ++owners;
            }
        EXPECT_GE(owners, command.rfind("batch", 0) == 0 ? 3 : 1) << r.output;
    }
}

TEST_P(Sandbox, FileSizeLimitAloneKeepsAFileEmpty)
{
    // Neither allowlist nor namespaces: the file can be created, but the
    // limit refuses its first byte and the guest ends saying so.
    Outside outside(GetParam());
    RunResult r = runRunner("run --quiet --no-namespaces --test-without-allowlist " +
                            program("escape_create_file", GetParam()));
    EXPECT_EQ(r.status, 117) << r.output;
    EXPECT_NE(r.output.find("it may write no files (file-size limit 0)"), std::string::npos) << r.output;
    std::ifstream created(outside.createdFile, std::ios::binary);
    EXPECT_EQ(created.peek(), std::ifstream::traits_type::eof()) << "bytes were written";
}

TEST_P(Sandbox, WithoutUserNamespacesTheRunnerRefusesUnlessToldAndThenWarns)
{
    // A user namespace of the test's own in which no further one may be
    // made: a machine with user namespaces disabled, as far as the runner
    // can tell.
    const std::string noUserNamespaces =
        "unshare --user --map-root-user sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\"'";
    std::string sample = examplePath("window-clang", GetParam()) + " --frames " + testing::TempDir();
    RunResult refused = runRunner("run --quiet " + sample, noUserNamespaces);
    EXPECT_EQ(refused.status, 118) << refused.output;
    ASSERT_EQ(refused.lines().size(), 1u) << refused.output;
    EXPECT_NE(refused.output.find("user namespaces are disabled on this machine: enable them"), std::string::npos);
    EXPECT_NE(refused.output.find("or run with --no-namespaces"), std::string::npos);

    RunResult warned = runRunner("run --quiet --no-namespaces " + sample, noUserNamespaces);
    EXPECT_EQ(warned.status, 0) << warned.output;
    EXPECT_NE(warned.output.find("vantu: warning: running without namespaces"), std::string::npos) << warned.output;

    // A batch, which makes its guests' namespaces once for all of
    // them, reports each program as a run would be.
    std::string report = scratchFile(std::string("no-user-namespaces.") + (is64(GetParam()) ? "64" : "32") + ".jsonl");
    std::string program = examplePath("window-clang", GetParam());
    RunResult batch = runRunner("batch --quiet --jobs 1 --report " + report + " " + program + " " + program,
                                noUserNamespaces);
    EXPECT_EQ(batch.status, 1) << batch.output;
    std::ifstream in(report);
    size_t records = 0;
    for (std::string line; std::getline(in, line); ++records) {
        nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_EQ(record["status"], 118) << line;
        EXPECT_EQ("vantu: " + record["outcome"].get<std::string>(), refused.lines()[0]) << line;
    }
    EXPECT_EQ(records, 2u);
}

TEST_P(Sandbox, MemoryLimitEndsTheRunWithItsOwnLine)
{
    // Windows of the largest size, each with a framebuffer, without end.
    RunResult r = runRunner("run --quiet --memory 600 " + program("window_flood", GetParam()));
    EXPECT_EQ(r.status, 116) << r.output;
    ASSERT_EQ(r.lines().size(), 1u) << r.output;
    EXPECT_EQ(
        r.lines()[0],
        "vantu: the guest's memory limit of 600 MiB was reached while allocating a framebuffer of 268435456 bytes");
}

// One COFF function symbol whose name demangles to about 1.1 GB: the name
// is made readable only when a report needs it, within a bound, so the run
// stays small under a small memory limit and names the place with the name
// as the image spells it.
TEST_P(Sandbox, DemangleBombIsNamedAsItIsWithinLittleMemory)
{
    const std::string bomb =
        "_Z1f1AIS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IiiES0_E"
        "S1_ES2_ES3_ES4_ES5_ES6_ES7_ES8_ES9_ESA_ESB_ESC_ESD_ESE_ESF_ESG_ESH_ESI_ESJ_ESK_ESL_ESM_ESN_"
        "ESO_ESP_E";
    // Far below what building the readable name (or even a quarter of it)
    // would take, and below the memory limit.
    constexpr long peakLimitKilobytes = 48 << 10;
    std::string crash = program("symbol_bomb_crash", GetParam());
    RunResult crashed = runRunner("run --quiet --memory 128 " + crash);
    EXPECT_EQ(crashed.status, 110) << crashed.output;
    ASSERT_FALSE(crashed.reportLines().empty()) << crashed.output;
    EXPECT_EQ(crashed.reportLines()[0], "vantu: access violation (SIGSEGV) writing 0x10 at " +
                                            crash.substr(crash.rfind('/') + 1) + "!" + bomb + "+0x0")
        << crashed.output;
    EXPECT_LT(crashed.peakKilobytes, peakLimitKilobytes);

    // A traced call names its caller the same way, and the run goes on.
    std::string trace = scratchFile(std::string("bomb-") + (is64(GetParam()) ? "64" : "32") + ".trace");
    RunResult exited = runRunner("run --quiet --memory 128 --calls --trace " + trace + " " +
                                 program("symbol_bomb_exit", GetParam()));
    EXPECT_EQ(exited.status, 7) << exited.output;
    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"caller\":\"symbol_bomb_exit." + std::string(is64(GetParam()) ? "64" : "32") + ".exe!" +
                        bomb + "+"),
              std::string::npos)
        << text;
    EXPECT_LT(exited.peakKilobytes, peakLimitKilobytes);
}

// A file of /proc/PID as text.
std::string procFile(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value after "Key:" in /proc/PID/status.
std::string statusField(const std::string& status, const std::string& key)
{
    size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos)
        return "";
    at = status.find_first_not_of(" \t", at + key.size() + 2);
    return status.substr(at, status.find('\n', at) - at);
}

// The soft and hard value of a line of /proc/PID/limits.
std::string limitOf(const std::string& limits, const std::string& name)
{
    size_t at = limits.find(name);
    if (at == std::string::npos)
        return "";
    std::istringstream line(limits.substr(at + name.size(), limits.find('\n', at) - at - name.size()));
    std::string soft, hard;
    line >> soft >> hard;
    return soft + " " + hard;
}

std::vector<int> openDescriptors(pid_t pid)
{
    std::vector<int> fds;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return fds;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            fds.push_back(std::atoi(e->d_name));
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// A prepared guest, waiting for its Load, has read nothing of a program
// yet and is sealed already: each field below is one layer's evidence.
TEST_P(Sandbox, APreparedGuestIsSealedBeforeItReadsAnyProgram)
{
    struct Case {
        const char* name;
        bool namespaces;
        bool preparedRoot; // joined, as a batch's guests do
        bool zygote;       // forked from a zygote in that root, as a batch's guests are
    };
    for (Case c : {Case{"with namespaces", true, false, false}, Case{"without namespaces", false, false, false},
                   Case{"in a prepared root", true, true, false}, Case{"forked from a zygote", true, true, true}}) {
        SCOPED_TRACE(c.name);
        vantu::prepareDriverProcess();
        vantu::GuestSandbox sandbox;
        sandbox.memoryBytes = 300ull << 20;
        sandbox.namespaces = c.namespaces;
        vantu::PreparedRoot root;
        std::string error;
        if (c.preparedRoot) {
            ASSERT_TRUE(root.make(error)) << error;
            sandbox.preparedRoot = &root;
        }
        vantu::GuestZygotes zygotes;
        if (c.zygote)
            sandbox.zygotes = &zygotes;
        vantu::GuestProcess guest;
        ASSERT_TRUE(guest.start(GetParam(), buildDir() + "/bin", error, sandbox)) << error;
        std::string status = procFile(guest.pid(), "status");
        EXPECT_EQ(statusField(status, "Seccomp"), "2") << status;
        EXPECT_EQ(statusField(status, "Seccomp_filters"), "1") << "the loading filter alone" << status;
        EXPECT_EQ(statusField(status, "NoNewPrivs"), "1");
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
            if (c.namespaces || std::string(set) != "CapBnd")
                EXPECT_EQ(statusField(status, set), "0000000000000000") << set;
        // Nobody outside when the test runs as root (as in CI), never root.
        std::istringstream uids(statusField(status, "Uid"));
        for (std::string uid; uids >> uid;)
            EXPECT_EQ(uid, std::to_string(geteuid() == 0 ? vantu::guestOutsideIdWhenRoot : geteuid())) << status;
        std::string limits = procFile(guest.pid(), "limits");
        EXPECT_EQ(limitOf(limits, "Max address space"), "314572800 314572800") << limits;
        EXPECT_EQ(limitOf(limits, "Max file size"), "0 0") << limits;
        EXPECT_EQ(limitOf(limits, "Max processes"), "0 0") << limits;
        EXPECT_EQ(limitOf(limits, "Max core file size"), "0 0") << limits;
        // The command socket, the event pipe and the shared area, no more.
        EXPECT_EQ(openDescriptors(guest.pid()), (std::vector<int>{3, 4, 5}));
        if (c.namespaces) {
            // The empty root, alone: the guest's root is not the test's.
            std::string mounts = procFile(guest.pid(), "mountinfo");
            EXPECT_NE(mounts.find("vantu-empty"), std::string::npos) << mounts;
            EXPECT_EQ(std::count(mounts.begin(), mounts.end(), '\n'), 1) << mounts;
        }
        if (c.preparedRoot) {
            // A second guest of the same root shares its user and mount
            // namespace, never its PID namespace.
            vantu::GuestProcess beside;
            ASSERT_TRUE(beside.start(GetParam(), buildDir() + "/bin", error, sandbox)) << error;
            auto ns = [](pid_t pid, const char* name) {
                return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + name).string();
            };
            EXPECT_EQ(ns(guest.pid(), "user"), ns(beside.pid(), "user"));
            EXPECT_EQ(ns(guest.pid(), "mnt"), ns(beside.pid(), "mnt"));
            EXPECT_NE(ns(guest.pid(), "pid"), ns(beside.pid(), "pid"));
            EXPECT_NE(ns(guest.pid(), "mnt"), ns(getpid(), "mnt"));
            // Each the first process of its own.
            for (pid_t pid : {guest.pid(), beside.pid()})
                EXPECT_EQ(statusField(procFile(pid, "status"), "NSpid"), std::to_string(pid) + "\t1");
            // Each in a process group of its own; from a zygote, both
            // forked by it (no exec) and the driver's own children.
            for (pid_t pid : {guest.pid(), beside.pid()}) {
                EXPECT_EQ(getpgid(pid), pid);
                EXPECT_EQ(statusField(procFile(pid, "status"), "PPid"), std::to_string(getpid()));
                std::string command = procFile(pid, "cmdline");
                EXPECT_EQ(command.find("--forked") != std::string::npos, c.zygote) << command;
            }
        }
    }
}

// A copy of a program whose file is made `size` bytes long by a sparse
// tail, after `patch` changed its bytes.
std::string paddedCopy(const std::string& from, const std::string& name, uint64_t size,
                       void (*patch)(std::vector<uint8_t>&) = nullptr)
{
    std::vector<uint8_t> bytes = readBinaryFile(from);
    if (patch)
        patch(bytes);
    std::string path = scratchFile(name + "." + std::to_string(getpid()) + ".exe");
    writeBinaryFile(path, bytes);
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

// The COFF symbol table said to lie 1.4 GiB into the file: its headers ask
// for more than an image may have.
void symbolsFarOut(std::vector<uint8_t>& bytes)
{
    uint32_t peOffset = bytes[0x3c] | bytes[0x3d] << 8 | bytes[0x3e] << 16 | uint32_t{bytes[0x3f]} << 24;
    uint32_t pointer = 1400u << 20;
    uint32_t count = 1;
    std::memcpy(&bytes[peOffset + 4 + 8], &pointer, 4);
    std::memcpy(&bytes[peOffset + 4 + 12], &count, 4);
}

// The guest reads an image by what its headers ask for: a valid program
// padded to 1.5 GiB runs under a memory limit far below it; one whose
// headers ask for more than the cap is refused with its own line.
TEST_P(Sandbox, AnImageIsReadByWhatItsHeadersAskForNotWhole)
{
    std::string sample = examplePath("window-clang", GetParam());
    std::string bits = is64(GetParam()) ? "64" : "32";
    std::string padded = paddedCopy(sample, "padded" + bits, 3ull << 29);
    RunResult r = runRunner("run --quiet --memory 128 " + padded);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");

    std::string asking = paddedCopy(sample, "asking" + bits, 3ull << 29, symbolsFarOut);
    RunResult refused = runRunner("run --quiet --memory 128 " + asking);
    EXPECT_EQ(refused.status, 125) << refused.output;
    ASSERT_EQ(refused.lines().size(), 1u) << refused.output;
    EXPECT_EQ(refused.lines()[0], "vantu: " + asking +
                                      ": its headers ask for 1468006422 bytes of the file, more than the 256 MiB an "
                                      "image may have");
    unlink(padded.c_str());
    unlink(asking.c_str());
}

// vantu imports parses in a sealed guest that reads the same way: under an
// address-space limit of 1 GB for the runner, a valid program padded to
// 2 GiB is listed, and 2 GiB of nothing is refused as no PE image.
TEST_P(Sandbox, ImportsOfAHugeFileAreListedWithinALimitedAddressSpace)
{
    std::string bits = is64(GetParam()) ? "64" : "32";
    std::string padded = paddedCopy(examplePath("window-clang", GetParam()), "listed" + bits, 2ull << 30);
    std::string limited = "prlimit --as=1073741824 " + runnerPath() + " imports ";
    RunResult listed = runCommand(limited + padded);
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("imports: "), std::string::npos) << listed.output;

    std::string empty = scratchFile("nothing" + bits + "." + std::to_string(getpid()) + ".exe");
    writeBinaryFile(empty, {});
    ASSERT_EQ(truncate(empty.c_str(), 2ll << 30), 0);
    RunResult refused = runCommand(limited + empty + " 2>&1");
    EXPECT_EQ(refused.status, 122) << refused.output;
    EXPECT_EQ(refused.lines().back(), "vantu: " + empty + ": the file has no DOS signature \"MZ\"");
    unlink(padded.c_str());
    unlink(empty.c_str());
}

// A program that writes Note events into its own event ring without end:
// the notes count in --max-log, so the flood ends there (108), and every
// note before the limit is printed, in order.
TEST_P(Sandbox, NoteFloodEndsAtTheLogLimitWithNothingLostBeforeIt)
{
    RunResult r = runRunner("run --timeout 60 --max-log 64k " + program("ring_note_flood", GetParam()));
    EXPECT_EQ(r.status, 108) << r.output.substr(0, 4096);
    std::vector<std::string> lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "vantu: the program's debug log passed 65536 bytes (--max-log); it was ended");
    // The start-up's debug log, then the notes, together up to the limit.
    uint64_t notes = 0, bytes = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        bytes += lines[i].size() + 1;
        if (lines[i].rfind("vantu: note ", 0) == 0)
            ASSERT_EQ(lines[i], "vantu: note " + std::to_string(notes++)) << "a note was lost or changed";
    }
    EXPECT_GT(notes, 1000u);
    EXPECT_LE(bytes, 65536u);
    EXPECT_GT(bytes, 65536u - 64) << "the notes stopped before the limit";
}

// Terminal controls in what the guest supplies (its debug log, notes and
// fault reports) are shown escaped on the terminal's streams; the trace
// keeps each text exactly.
TEST_P(Sandbox, ControlCharactersInTheGuestsTextsAreShownEscaped)
{
    std::string trace = scratchFile("control-text-" + std::string(is64(GetParam()) ? "64" : "32") + ".trace");
    RunResult logged = runRunner("run --trace " + trace + " " + program("control_text", GetParam()));
    EXPECT_EQ(logged.status, 0) << logged.output;
    const std::pair<std::string, std::string> lines[] = {
        // OSC 0 (window title), OSC 52 (clipboard)
        {"osc0 \x1b]0;forged title\x07 after", "osc0 \\x1b]0;forged title\\x07 after"},
        {"osc52 \x1b]52;c;Zm9yZ2Vk\x07 after", "osc52 \\x1b]52;c;Zm9yZ2Vk\\x07 after"},
        // a carriage return that would overwrite the line with a forged one
        {"honest line\rvantu: forged line", "honest line\\x0dvantu: forged line"},
        // SGR 8, which would hide what follows; CSI as one C1 character
        {"sgr8 \x1b[8m hidden", "sgr8 \\x1b[8m hidden"},
        {"c1 \u009b31m red", "c1 \\u009b31m red"},
        // a line break inside a line, and DEL; a tab stays
        {"split\nvantu: forged\tline\x7f", "split\\x0avantu: forged\tline\\x7f"},
    };
    std::string output = logged.output;
    for (const auto& [exact, shown] : lines) {
        EXPECT_NE(output.find("\n" + shown + "\n"), std::string::npos) << shown << "\n" << output;
        EXPECT_EQ(output.find(exact), std::string::npos) << "printed as it is: " << shown;
    }
    std::set<std::string> traced;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (auto record = nlohmann::json::parse(line); record.contains("line"))
            traced.insert(record["line"].get<std::string>());
    for (const auto& [exact, shown] : lines)
        EXPECT_TRUE(traced.count(exact)) << shown;

    // A note and a fault report of the program's own making.
    RunResult forged = runRunner("run " + program("ring_control_text", GetParam()));
    EXPECT_EQ(forged.status, 110) << forged.output;
    EXPECT_NE(forged.output.find("\nvantu: note\\x1b]0;forged title\\x07\\x0d\\u009b8m\n"), std::string::npos)
        << forged.output;
    EXPECT_NE(forged.output.find("\nvantu: fault\\x0dvantu: forged\\x1b[8m\nsecond line\\x7f\n"), std::string::npos)
        << forged.output;
    EXPECT_EQ(forged.output.find_first_of("\r\x1b\x7f"), std::string::npos) << forged.output;
}

} // namespace
