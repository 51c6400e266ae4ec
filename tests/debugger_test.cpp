// `vantu run --gdb`: gdb-multiarch drives the program through the runner's
// gdb server, on both architectures, for the program built with vantu-cc
// by each compiler and by mingw-w64 with its own C runtime (all with
// debug information). Without gdb-multiarch the tests are skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tests/support/images.h"
#include "tests/support/runner.h"

namespace vantu::test {
namespace {

bool haveGdb() { return runCommand("command -v gdb-multiarch").status == 0; }

#define SKIP_WITHOUT_GDB() \
    if (!haveGdb())        \
    GTEST_SKIP() << "gdb-multiarch is not installed (./dev installs it)"

// The line of debugged.c that ends with this comment.
int sourceLine(const std::string& comment)
{
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "programs" / "debugged.c");
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find("/* " + comment + " */") != std::string::npos)
            return number;
    }
    ADD_FAILURE() << "no line ends with /* " << comment << " */";
    return 0;
}

// The builds of debugged.c there are: vantu-cc with each compiler, and
// mingw-w64 with its runtime when it is installed.
std::vector<std::string> builds(const std::string& name, Arch arch)
{
    std::vector<std::string> out;
    for (const std::string& compiler : sdkCompilers())
        out.push_back(testProgramPath(name + "-" + compiler, arch));
    std::string stock = testProgramPath(name + "-stock", arch);
    if (std::filesystem::exists(stock))
        out.push_back(stock);
    return out;
}

struct DebuggedRunRecord {
    std::string gdb;    // what gdb printed
    std::string runner; // what the runner printed
    int status = -1;    // the runner's exit status
};

std::string socketPath(const std::string& program)
{
    static int count = 0;
    return scratchFile("gdb-" + std::to_string(getpid()) + "-" + std::to_string(++count) + "-" +
                       std::filesystem::path(program).stem().string() + ".sock");
}

// Runs the program under `vantu run --gdb unix:SOCKET` and, once the
// socket is there, `client` (a shell command with SOCKET in it) beside it.
DebuggedRunRecord runBeside(const std::string& program, const std::string& client, const std::string& runnerOptions)
{
    std::string socket = socketPath(program);
    std::string log = socket + ".log";
    std::string command = "(timeout 60 '" + runnerPath() + "' run --gdb unix:" + socket + " " + runnerOptions + " '" +
                          program + "' > '" + log + "' 2>&1; echo \"status $?\" >> '" + log +
                          "') & for i in $(seq 200); do [ -S '" + socket + "' ] && break; sleep 0.02; done; " +
                          std::regex_replace(client, std::regex("SOCKET"), socket) + "; wait";
    DebuggedRunRecord result;
    result.gdb = runCommand(command).output;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.runner = text.str();
    std::smatch status;
    if (std::regex_search(result.runner, status, std::regex("status ([0-9]+)\n$")))
        result.status = std::stoi(status[1]);
    std::filesystem::remove(log);
    std::filesystem::remove(socket);
    return result;
}

DebuggedRunRecord debugWithGdb(const std::string& program, const std::vector<std::string>& commands,
                               const std::string& runnerOptions = "")
{
    std::string gdb = "timeout 60 gdb-multiarch -batch -nx '" + program + "' -ex 'target remote SOCKET'";
    for (const std::string& c : commands)
        gdb += " -ex '" + c + "'";
    return runBeside(program, gdb, runnerOptions);
}

class Debugger : public ::testing::TestWithParam<Arch> { };

// The whole session the README shows: break, continue, bt, print, finish,
// next over a kernel call, continue to the program's exit code.
TEST_P(Debugger, BreaksStepsAndRunsToTheExitCode)
{
    SKIP_WITHOUT_GDB();
    int addLine = sourceLine("first line of add");
    int callLine = sourceLine("the kernel call stepped over");
    int afterLine = sourceLine("after the kernel call");
    for (const std::string& program : builds("debugged", GetParam())) {
        SCOPED_TRACE(program);
        DebuggedRunRecord run = debugWithGdb(program,
                                             {"break add", "continue", "bt", "print a", "print b", "print b = 4",
                                              "finish", "next", "next", "print local", "continue"});
        const std::string& out = run.gdb;
        EXPECT_NE(out.find("Breakpoint 1, add (a=20, b=1) at "), std::string::npos) << out;
        EXPECT_NE(out.find("debugged.c:" + std::to_string(addLine)), std::string::npos) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("#1  0x[0-9a-f]+ in main \\(\\) at [^\n]*debugged.c:[0-9]+")))
            << out;
        EXPECT_NE(out.find("$1 = 20\n$2 = 1\n"), std::string::npos) << out;
        // b was set to 4 from gdb before add used it: add returns 2 * (20 + 4).
        EXPECT_NE(out.find("Value returned is $4 = 48"), std::string::npos) << out;
        EXPECT_NE(out.find("\n" + std::to_string(callLine) + "\t"), std::string::npos) << out;
        EXPECT_NE(out.find("\n" + std::to_string(afterLine) + "\t"), std::string::npos) << out;
        EXPECT_NE(out.find("$5 = 20"), std::string::npos) << out;
        EXPECT_NE(out.find("exited with code 060]"), std::string::npos) << out;
        EXPECT_EQ(run.status, 48) << run.runner;
        // The kernel calls were answered and logged as in a normal run.
        EXPECT_NE(run.runner.find("getTickCount()\ngetTickCount()\n"), std::string::npos) << run.runner;
    }
}

// A fault stops in gdb at the faulting line with the program's signal;
// continuing gives the crash report and status of a normal run.
TEST_P(Debugger, FaultStopsAtTheFaultingLineBeforeTheReport)
{
    SKIP_WITHOUT_GDB();
    int faultLine = sourceLine("the faulting line");
    for (const std::string& program : builds("debugged-crash", GetParam())) {
        SCOPED_TRACE(program);
        DebuggedRunRecord run = debugWithGdb(program, {"continue", "bt", "continue"});
        EXPECT_NE(run.gdb.find("Program received signal SIGSEGV"), std::string::npos) << run.gdb;
        EXPECT_TRUE(std::regex_search(
            run.gdb, std::regex("writeNowhere \\(\\) at [^\n]*debugged.c:" + std::to_string(faultLine))))
            << run.gdb;
        EXPECT_TRUE(std::regex_search(run.gdb, std::regex("#1  0x[0-9a-f]+ in main \\(\\)"))) << run.gdb;
        EXPECT_NE(run.gdb.find("exited with code 0156]"), std::string::npos) << run.gdb;
        EXPECT_EQ(run.status, 110) << run.runner;
        EXPECT_NE(run.runner.find("vantu: access violation (SIGSEGV) writing 0x0 at "), std::string::npos)
            << run.runner;
    }
}

// Single steps through the gate: the step over its int 0x80 (the kernel
// call's SIGSYS, answered by the guest's handler) ends at the next
// instruction with the call answered, not inside the handler.
TEST_P(Debugger, StepOverTheGateEndsAfterIt)
{
    SKIP_WITHOUT_GDB();
    std::string program = builds("debugged", GetParam()).front();
    std::string script = scratchFile("step-gate-" + archName(GetParam()) + ".gdb");
    std::ofstream(script) << "break add\ncontinue\n"
                             "while *(unsigned short *)$pc != 0x80cd\n  stepi\nend\n"
                             "set $gate = $pc\nstepi\nprint $pc - $gate\ncontinue\n";
    DebuggedRunRecord run = runBeside(
        program, "timeout 60 gdb-multiarch -batch -nx '" + program + "' -ex 'target remote SOCKET' -x '" + script + "'",
        "");
    EXPECT_NE(run.gdb.find("$1 = 2\n"), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find("exited with code 052]"), std::string::npos) << run.gdb;
    EXPECT_NE(run.runner.find("getTickCount()\ngetTickCount()\n"), std::string::npos) << run.runner;
    EXPECT_EQ(run.status, 42) << run.runner;
    std::filesystem::remove(script);
}

// A watchpoint, in the guest's debug registers, stops after the write.
TEST_P(Debugger, WatchpointStopsAfterTheWrite)
{
    SKIP_WITHOUT_GDB();
    std::string program = builds("debugged", GetParam()).front();
    DebuggedRunRecord run = debugWithGdb(program,
                                         {"break add", "continue", "watch sum", "continue", "delete", "continue"});
    EXPECT_NE(run.gdb.find("Hardware watchpoint 2: sum"), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find("New value = 21\n"), std::string::npos) << run.gdb;
    EXPECT_NE(run.gdb.find("exited with code 052]"), std::string::npos) << run.gdb;
    EXPECT_EQ(run.status, 42) << run.runner;
}

// Detaching lets the program run on to its normal end.
TEST_P(Debugger, DetachLetsTheProgramRunOn)
{
    SKIP_WITHOUT_GDB();
    std::string program = builds("debugged", GetParam()).front();
    DebuggedRunRecord run = debugWithGdb(program, {"break add", "continue", "detach"});
    EXPECT_NE(run.gdb.find("detached"), std::string::npos) << run.gdb;
    EXPECT_EQ(run.status, 42) << run.runner;
}

// --timeout counts the time the program runs, not the time gdb holds it.
TEST_P(Debugger, TimeStoppedDoesNotCountAgainstTheTimeout)
{
    SKIP_WITHOUT_GDB();
    std::string program = builds("debugged", GetParam()).front();
    DebuggedRunRecord run = debugWithGdb(program, {"break add", "continue", "shell sleep 1.5", "continue"},
                                         "--timeout 1");
    EXPECT_EQ(run.status, 42) << run.runner << run.gdb;
}

// kill from gdb ends the run with a line saying so.
TEST_P(Debugger, KillEndsTheRun)
{
    SKIP_WITHOUT_GDB();
    std::string program = builds("debugged", GetParam()).front();
    DebuggedRunRecord run = debugWithGdb(program, {"break add", "continue", "kill"});
    EXPECT_EQ(run.status, 114) << run.runner;
    EXPECT_NE(run.runner.find("vantu: the debugger ended the program"), std::string::npos) << run.runner;
}

// Without a debugger, --gdb-wait 0 runs the program as a normal run does.
TEST_P(Debugger, NoWaitRunsWithoutADebugger)
{
    std::string program = builds("debugged", GetParam()).front();
    RunResult run = runRunner("run --gdb unix:" + socketPath(program) + " --gdb-wait 0 '" + program + "'");
    EXPECT_EQ(run.status, 42) << run.output;
    EXPECT_NE(run.output.find("vantu: gdb can attach on "), std::string::npos) << run.output;
}

TEST(DebuggerAddress, OnlyLoopbackAddressesAreTaken)
{
    std::string program = testProgramPath("debugged-clang", Arch::x86_64);
    for (const char* address :
         {"10.0.0.1:1234", "0.0.0.0:1234", "[::]:1234", "example.org:1234", "127.0.0.1:99999", "127.0.0.1", "unix:"}) {
        SCOPED_TRACE(address);
        RunResult run = runRunner(std::string("run --gdb ") + address + " '" + program + "'");
        EXPECT_EQ(run.status, 120) << run.output;
        EXPECT_NE(run.output.find("vantu: --gdb "), std::string::npos) << run.output;
    }
}

// One packet framed as gdb frames it.
std::string framed(const std::string& data)
{
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    return "$" + data + tail;
}

// The runner under --gdb with a client of the test's own on its socket,
// which sends raw bytes and reads the replies.
class RawClient {
public:
    RawClient(const std::string& program, const std::string& options)
        : socket_(socketPath(program)), log_(socket_ + ".log")
    {
        runner_ = std::thread([=, this] {
            runCommand("timeout 30 '" + runnerPath() + "' run --gdb unix:" + socket_ + " " + options + " '" + program +
                       "' > '" + log_ + "' 2>&1; echo \"status $?\" >> '" + log_ + "'");
        });
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
            usleep(10000);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient()
    {
        close(fd_);
        if (runner_.joinable())
            runner_.join();
        std::filesystem::remove(log_);
        std::filesystem::remove(socket_);
    }
    bool connected() const { return connected_; }
    void sendBytes(const std::string& bytes)
    {
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Sends bytes and reads until a whole reply (or a lone '-') has come.
    std::string exchange(const std::string& bytes)
    {
        sendBytes(bytes);
        std::string reply;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                break;
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(n));
            size_t hash = reply.find('#');
            if (reply == "-" || (hash != std::string::npos && reply.size() >= hash + 3))
                break;
        }
        return reply;
    }
    // What the runner printed, once it has ended.
    std::string runnerOutput()
    {
        close(fd_);
        fd_ = -1;
        runner_.join();
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string socket_;
    std::string log_;
    std::thread runner_;
    int fd_ = -1;
    bool connected_ = false;
};

// What gdb sends is hostile input: malformed packets get error replies
// (a bad checksum a '-'), and the server goes on answering.
TEST_P(Debugger, MalformedPacketsGetErrorReplies)
{
    RawClient gdb(builds("debugged", GetParam()).front(), "");
    ASSERT_TRUE(gdb.connected());
    // The program's entry is where the server waits first.
    EXPECT_EQ(gdb.exchange(framed("?")), "+" + framed("T05thread:1;"));
    EXPECT_EQ(gdb.exchange("$g#00"), "-");                                 // a wrong checksum
    EXPECT_EQ(gdb.exchange(framed("mzz,4")), "+" + framed("E01"));         // not hex
    EXPECT_EQ(gdb.exchange(framed("m0,ffffffffff")), "+" + framed("E01")); // above the packet size
    EXPECT_EQ(gdb.exchange(framed("M10,4:00")), "+" + framed("E01"));      // fewer bytes than it says
    EXPECT_EQ(gdb.exchange(framed("p9999")), "+" + framed("E01"));         // no such register
    EXPECT_EQ(gdb.exchange(framed("Z0,zz,1")), "+" + framed("E01"));
    EXPECT_EQ(gdb.exchange(framed("vCont;x")), "+" + framed("E01"));
    EXPECT_EQ(gdb.exchange(framed("qXfer:features:read:target.xml:zz")), "+" + framed("E01"));
    EXPECT_EQ(gdb.exchange(framed("m0,4")), "+" + framed("E14")); // unmapped memory
    EXPECT_EQ(gdb.exchange(framed("vNoSuchPacket")), "+" + framed(""));
    // An endless packet is dropped whole.
    EXPECT_EQ(gdb.exchange("$" + std::string(0x9000, 'x')), "-");
    // Still serving; after detach the program runs to its end.
    EXPECT_EQ(gdb.exchange(framed("?")), "+" + framed("T05thread:1;"));
    EXPECT_EQ(gdb.exchange(framed("D")), "+" + framed("OK"));
    EXPECT_NE(gdb.runnerOutput().find("status 42\n"), std::string::npos);
}

// Ctrl-C (the interrupt byte) stops a running program; gdb attaching with
// --gdb-wait 0 stops it where it is. Killing it ends the run.
TEST_P(Debugger, InterruptStopsARunningProgram)
{
    for (const char* options : {"", "--gdb-wait 0"}) {
        SCOPED_TRACE(options);
        RawClient gdb(testProgramPath("endless_loop", GetParam()), options);
        ASSERT_TRUE(gdb.connected());
        if (*options == '\0') {
            EXPECT_EQ(gdb.exchange(framed("?")), "+" + framed("T05thread:1;"));
            gdb.sendBytes(framed("vCont;c"));
            usleep(50000);
            EXPECT_EQ(gdb.exchange("\x03"), "+" + framed("T02thread:1;"));
        } else {
            EXPECT_EQ(gdb.exchange(framed("?")), "+" + framed("T02thread:1;"));
        }
        EXPECT_EQ(gdb.exchange(framed("vKill;1")), "+" + framed("OK"));
        std::string output = gdb.runnerOutput();
        EXPECT_NE(output.find("vantu: the debugger ended the program\nstatus 114\n"), std::string::npos) << output;
    }
}

VANTU_BOTH_ARCHS(Debugger);

} // namespace
} // namespace vantu::test
