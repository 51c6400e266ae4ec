/*
 * Runs one case through the vantu runner and turns what it leaves behind into the folder layout
 * that the comparison reads. runCase clears the output folder, builds the command line and has
 * runProgram start the runner and wait for it. It then writes the status, derives the masked trace
 * and the log from the raw trace, and moves the frames to their kit names. The raw trace and
 * frames lie inside the output folder only until then.
 */
#include "conformance/tool/run_case.h"

#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "conformance/tool/masking.h"

namespace conformance {

namespace fs = std::filesystem;

namespace {

// Runs argv with standard output and error into outputPath; the exit
// status, or -1 when it could not be run.
int runProgram(const std::vector<std::string>& args, const fs::path& outputPath)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at exec; the copies that dup2 makes as 1 and 2 do not carry
    // the flag and stay open in the program.
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
            _exit(127);
        // execv returns only on failure. _exit then leaves without flushing stdio buffers copied
        // from the parent, whose content could otherwise be written twice; the parent sees 127 as
        // an ordinary exit status.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // Death by a signal becomes 128 plus its number, as shells report it: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The runner names a frame PROGRAM-ARCH-windowN-frameM.png; the kit keeps
// windowN-frameM.png, the same for every program.
std::string kitFrameName(const std::string& runnerName)
{
    // probe-i386-window1-frame2.png becomes window1-frame2.png; a name of any other form is kept.
    static const std::regex frame(".*-(window[0-9]+-frame[0-9]+\\.png)");
    std::smatch m;
    return std::regex_match(runnerName, m, frame) ? m[1].str() : runnerName;
}

} // namespace

bool runCase(const fs::path& vantu, const Kit& kit, const Case& c, const std::string& arch, const fs::path& outDir,
             std::string& error)
{
    std::error_code ec;
    // Old results go first, so that frames from an earlier run cannot mix with the new ones.
    fs::remove_all(outDir, ec);
    fs::create_directories(outDir / "frames", ec);
    if (ec) {
        error = "cannot make " + outDir.string() + ": " + ec.message();
        return false;
    }
    fs::path rawTrace = outDir / "trace.raw.jsonl";
    fs::path runnerFrames = outDir / "frames.raw";
    std::vector<std::string> args = {vantu.string(), "run", "--trace", rawTrace.string(), "--frames",
                                     runnerFrames.string()};
    if (!c.events.empty()) {
        args.push_back("--events");
        args.push_back((kit.root / "events" / c.events).string());
    }
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(programPath(kit, c, arch).string());
    int status = runProgram(args, outDir / "output.txt");
    if (status < 0) {
        error = "cannot run " + vantu.string();
        return false;
    }
    std::ofstream(outDir / "status") << status << "\n";

    // The trace, masked, and the debug log from its debugLog records.
    std::ifstream in(rawTrace);
    std::ofstream trace(outDir / "trace.jsonl");
    std::ofstream log(outDir / "log.txt");
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::ordered_json::parse(line, nullptr, false);
        if (record.is_discarded())
            continue;
        // The log line has to be taken here, because the record is moved into maskedRecord just
        // below.
        if (record.value("event", "") == "kernel" && record.value("name", "") == "debugLog" &&
            record["line"].is_string())
            log << maskedLogLine(record["line"]) << "\n";
        trace << maskedRecord(std::move(record)).dump() << "\n";
    }
    in.close();
    fs::remove(rawTrace, ec);
    // If the runner made no frames folder, the error code makes this loop empty, and the case ends
    // with an empty frames folder.
    for (const fs::directory_entry& e : fs::directory_iterator(runnerFrames, ec))
        fs::rename(e.path(), outDir / "frames" / kitFrameName(e.path().filename().string()), ec);
    fs::remove_all(runnerFrames, ec);
    if (!trace || !log) {
        error = "cannot write the results in " + outDir.string();
        return false;
    }
    return true;
}

} // namespace conformance
