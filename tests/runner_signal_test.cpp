// A run that SIGINT, SIGTERM or SIGHUP stops ends as any other run does:
// the guest is ended, the lines the program logged before are printed, the
// trace ends with its end record naming the signal, and the runner exits
// with 128 + the signal, as shells report it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

class RunnerSignal : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(RunnerSignal);

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The runner started as a shell starts a command in the foreground: the
// three signals at their default, standard output and error in files.
class StartedRunner {
public:
    StartedRunner(const std::vector<std::string>& arguments, const std::string& name)
        : out_(scratchFile(name + ".out")), err_(scratchFile(name + ".err"))
    {
        std::vector<std::string> argv{runnerPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Emptied before the runner starts: what an earlier run left is never read as this one's.
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                std::signal(s, SIG_DFL);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> raw;
            for (std::string& a : argv)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(out);
        close(err);
    }
    ~StartedRunner()
    {
        if (pid_ > 0 && !status_)
            kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    }

    // Waits (at most 20 s) until standard error has `text`.
    bool waitForError(const std::string& text) const
    {
        for (int i = 0; i < 2000; ++i) {
            if (fileText(err_).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (at most 20 s) until the runner catches the signal.
    bool waitUntilCatching(int signal) const
    {
        for (int i = 0; i < 2000; ++i) {
            std::istringstream status(fileText("/proc/" + std::to_string(pid_) + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Sends the signal and returns the exit status (-1: the runner did not
    // exit by itself within 10 s, or a signal ended it).
    int stop(int signal)
    {
        kill(pid_, signal);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string out() const { return fileText(out_); }
    std::string err() const { return fileText(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

nlohmann::json lastRecord(const std::string& tracePath)
{
    std::string last;
    std::istringstream lines(fileText(tracePath));
    for (std::string line; std::getline(lines, line);)
        last = line;
    return nlohmann::json::parse(last, nullptr, false);
}

struct StopSignal {
    int signal;
    const char* name;
    int status;
};
const StopSignal stopSignals[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};

// The sample window program presents its frame and then waits for a
// message its script queues only after ten minutes.
TEST_P(RunnerSignal, AWaitingProgramStoppedBySignalKeepsItsLogAndTrace)
{
    std::string tag = archName(GetParam());
    std::string script = scratchFile("wait-ten-minutes-" + tag + ".txt");
    std::ofstream(script) << "after-ms 600000 close\n";
    std::string frames = testing::TempDir() + "/stopped-frames-" + tag;
    for (const StopSignal& s : stopSignals) {
        SCOPED_TRACE(s.name);
        std::string trace = scratchFile(std::string("stopped-") + s.name + "-" + tag + ".jsonl");
        std::remove(trace.c_str());
        StartedRunner runner(
            {"run", "--frames", frames, "--trace", trace, "--events", script, examplePath("window-clang", GetParam())},
            std::string("stopped-") + s.name + "-" + tag);
        ASSERT_TRUE(runner.waitForError("written to")) << runner.err();
        EXPECT_EQ(runner.stop(s.signal), s.status) << runner.err();
        // The lines logged before the frame are printed, up to its wait.
        std::string out = runner.out();
        EXPECT_NE(out.find("BeginPaint"), std::string::npos) << out;
        EXPECT_NE(out.find("GetMessageW called"), std::string::npos) << out;
        nlohmann::json end = lastRecord(trace);
        EXPECT_EQ(end.value("event", ""), "end") << end;
        EXPECT_EQ(end.value("status", 0), s.status) << end;
        EXPECT_EQ(end.value("signal", ""), s.name) << end;
        EXPECT_FALSE(end.contains("exitCode")) << end;
        EXPECT_EQ(runner.err().substr(runner.err().rfind("vantu: ")),
                  std::string("vantu: stopped by ") + s.name + ": the program was ended\n");
    }
}

// A program that never asks the runner for anything is stopped as well.
TEST_P(RunnerSignal, ALoopingProgramStoppedBySignalEndsItsTrace)
{
    std::string tag = archName(GetParam());
    std::string trace = scratchFile("stopped-loop-" + tag + ".jsonl");
    std::remove(trace.c_str());
    StartedRunner runner({"run", "--quiet", "--trace", trace,
                          buildDir() + "/test-programs/endless_loop" + (is64(GetParam()) ? ".64.exe" : ".32.exe")},
                         "stopped-loop-" + tag);
    ASSERT_TRUE(runner.waitUntilCatching(SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the guest starts and loops
    EXPECT_EQ(runner.stop(SIGTERM), 143) << runner.err();
    nlohmann::json end = lastRecord(trace);
    EXPECT_EQ(end.value("event", ""), "end") << end;
    EXPECT_EQ(end.value("signal", ""), "SIGTERM") << end;
}

} // namespace
