#include "host/runner/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include "host/common/guest_process.h"
#include "host/common/load_files.h"
#include "host/runner/batch_progress.h"
#include "host/runner/batch_report.h"
#include "host/runner/exit_status.h"
#include "host/runner/frame_output.h"
#include "host/runner/guest_connection.h"
#include "host/runner/layout.h"
#include "host/runner/log_output.h"
#include "host/runner/program_arch.h"
#include "host/runner/run_settings.h"
#include "host/runner/session.h"

namespace vantu::runner {

namespace {

// A prepared guest: started, sealed and waiting for a program it does not
// know yet; or why it could not be.
struct PreparedGuest {
    std::unique_ptr<GuestProcess> process;
    RunEnd failed;
};

// Everything a guest is before its program: its namespaces, empty root,
// limits and loading filter (GuestProcess::start seals it and returns once
// it waits for its Load). Only the architecture is the program's.
PreparedGuest prepareGuest(Arch arch, const std::string& binDir, const GuestSandbox& sandbox)
{
    PreparedGuest prepared{std::make_unique<GuestProcess>(), {}};
    std::string error;
    if (!prepared.process->start(arch, binDir, error, sandbox)) {
        prepared.failed = prepared.process->sandboxUnavailable() ? RunEnd{sandboxUnavailable, error}
                                                                 : RunEnd{internalError, "internal error: " + error};
        prepared.process.reset();
    }
    return prepared;
}

// Prepares guests on a thread of its own that lives as long as its
// worker: a guest ends when the thread that started it does (its
// parent-death signal), so a short-lived thread cannot start one.
class Preparer {
public:
    Preparer(std::string binDir, GuestSandbox sandbox)
        : binDir_(std::move(binDir)), sandbox_(sandbox), thread_([this] { serve(); })
    { }
    ~Preparer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    std::future<PreparedGuest> prepare(Arch arch)
    {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(arch, std::promise<PreparedGuest>());
        std::future<PreparedGuest> ready = asked_.back().second.get_future();
        wake_.notify_all();
        return ready;
    }

private:
    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
            if (asked_.empty())
                return;
            auto [arch, promise] = std::move(asked_.front());
            asked_.pop_front();
            lock.unlock();
            promise.set_value(prepareGuest(arch, binDir_, sandbox_));
            lock.lock();
        }
    }

    std::string binDir_;
    GuestSandbox sandbox_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Arch, std::promise<PreparedGuest>>> asked_;
    bool stopping_ = false;
    std::thread thread_;
};

// The debug log of a program in a batch goes nowhere (the report says how
// it ended); it is still counted against --max-log.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Counts what the report gives of a run without a trace: its kernel calls
// and its frames.
class CountingConnection : public GuestConnection {
public:
    explicit CountingConnection(GuestConnection& inner) : inner_(inner) { }
    bool send(uint32_t kind, wire::Encoded payload, protocol::Deadline deadline) override
    {
        return inner_.send(kind, std::move(payload), deadline);
    }
    protocol::Received receive(protocol::Message& out, protocol::Deadline deadline) override
    {
        protocol::Received got = inner_.receive(out, deadline);
        if (got != protocol::Received::Message)
            return got;
        kernelCalls += out.kind == protocol::Kind<protocol::event::KernelCall>::number;
        frames += out.kind == protocol::Kind<protocol::event::Frame>::number;
        if (out.kind == protocol::Kind<protocol::event::Exit>::number) {
            std::string error;
            protocol::decodeEvent(
                out.kind, out.payload(),
                [&](const auto& e) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, protocol::event::Exit>)
                        exitCode = e.exitCode;
                },
                error);
        }
        return got;
    }
    std::string receiveError() const override { return inner_.receiveError(); }
    std::optional<std::span<const uint8_t>> framePixels(const protocol::event::Frame& frame) const override
    {
        return inner_.framePixels(frame);
    }
    void kill() override { inner_.kill(); }
    int finish() override { return inner_.finish(); }
    void release() override { inner_.release(); }

    uint64_t kernelCalls = 0;
    uint64_t frames = 0;
    std::optional<uint32_t> exitCode; // the program's, when it reported one

private:
    GuestConnection& inner_;
};

// The PNG files in a program's own folder, by path: the runner writes
// them and nothing else does (the guest reaches no file).
std::vector<std::string> framesIn(const std::string& folder)
{
    std::vector<std::string> paths;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                paths.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class Batch {
public:
    Batch(const BatchOptions& options, std::vector<size_t> picked, BatchReport& report, BatchProgress& progress)
        : options_(options), picked_(std::move(picked)), report_(report), progress_(progress)
    {
        tree_ = findSystemTree();
        if (!options.run.modulesDir.empty())
            tree_.modulesDir = options.run.modulesDir;
        sandbox_.memoryBytes = options.run.memoryMiB << 20;
        sandbox_.namespaces = !options.run.noNamespaces;
        sandbox_.allowlist = !options.run.testWithoutAllowlist;
        // A prepared guest waits beside a running one: the first window's
        // pages come in then, off the program's path.
        sandbox_.warmFramebuffer = true;
    }

    bool run()
    {
        unsigned jobs = options_.jobs ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
        jobs = static_cast<unsigned>(std::min<size_t>(jobs, picked_.size()));
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < jobs; ++i)
            workers.emplace_back([this] { work(); });
        for (std::thread& t : workers)
            t.join();
        return allPassed_;
    }

private:
    // A program taken from the list, with what its guest needs known.
    struct Taken {
        size_t index; // into options_.programs
        Arch arch{};
        std::optional<RunEnd> refused; // before any guest: the file or the system's tree
    };

    std::optional<Taken> take()
    {
        size_t at = next_++;
        if (at >= picked_.size())
            return std::nullopt;
        Taken t{picked_[at], {}, {}};
        const std::string& program = options_.programs[t.index];
        if (auto refused = chooseArch(program, t.arch)) {
            t.refused = refused;
            return t;
        }
        std::string missing = missingSystemPart(tree_, t.arch, !options_.run.strict);
        if (!missing.empty())
            t.refused = RunEnd{systemIncomplete, missing};
        return t;
    }

    // Each worker runs one program at a time; while it runs, the guest for
    // the worker's next program is being prepared beside it.
    void work()
    {
        Preparer preparer(tree_.binDir, sandbox_);
        auto prepareFor = [&](const std::optional<Taken>& t) {
            return t && !t->refused ? preparer.prepare(t->arch) : std::future<PreparedGuest>();
        };
        std::optional<Taken> next = take();
        std::future<PreparedGuest> ready = prepareFor(next);
        while (next) {
            Taken current = *next;
            PreparedGuest guest = ready.valid() ? ready.get() : PreparedGuest{};
            next = take();
            ready = prepareFor(next);
            finished(runOne(current, guest));
        }
    }

    BatchRecord runOne(const Taken& t, PreparedGuest& guest)
    {
        BatchRecord record;
        record.index = t.index + 1;
        record.program = options_.programs[t.index];
        auto begin = std::chrono::steady_clock::now();
        RunEnd end;
        try {
            end = t.refused ? *t.refused : guest.process ? runPrepared(t, *guest.process, record) : guest.failed;
        } catch (const std::exception& e) {
            end = {internalError, std::string("internal error: ") + e.what()};
        }
        if (!t.refused)
            record.arch = archName(t.arch);
        record.status = end.status;
        record.outcome = end.line;
        if (record.outcome.empty())
            record.outcome = "exited with " + std::to_string(record.exitCode.value_or(end.status));
        record.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        return record;
    }

    RunEnd runPrepared(const Taken& t, GuestProcess& process, BatchRecord& record)
    {
        const RunOptions& run = options_.run;
        const std::string& program = options_.programs[t.index];
        SessionSettings settings;
        settings.timeoutSeconds = run.timeoutSeconds;
        std::vector<std::string> ruleOrigins;
        if (auto refused = inputRules(run, settings, ruleOrigins))
            return *refused;
        settings.load.flags = loadFlags(run);
        OutputBudget budget{run.limits};
        Discard discard;
        std::ostream nowhere(&discard);
        LogOutput log(nowhere, true, budget);
        // A folder of its own: no program's files can meet another's.
        std::string folder;
        if (!run.framesDir.empty()) {
            char place[16];
            std::snprintf(place, sizeof place, "%04zu-", t.index + 1);
            folder = run.framesDir + "/" + place + fileStem(program);
            std::string error;
            if (!FrameOutput::prepareFolder(folder, error))
                return {usageError, "cannot write frames into " + folder + ": " + error};
        }
        FrameOutput frames(folder, fileStem(program), archName(t.arch), budget);
        LoadFiles files = LoadFiles::open(t.arch, tree_.modulesDir, program, !run.strict);
        settings.load.files = files.records();
        ProcessConnection connection(process, files);
        CountingConnection counting(connection);
        std::ostringstream notes;
        SessionOutput output{log, frames, notes, true, nullptr, nullptr, false};
        RunEnd end = runSession(counting, settings, output);
        record.exitCode = counting.exitCode;
        record.kernelCalls = counting.kernelCalls;
        record.framesPresented = counting.frames;
        if (!folder.empty())
            record.frames = framesIn(folder);
        return end;
    }

    void finished(const BatchRecord& record)
    {
        bool passed = record.status == 0;
        if (!passed)
            allPassed_ = false;
        if (!report_.write(record))
            reportFailed_ = true;
        if (!passed && !options_.run.quiet)
            progress_.note("vantu batch: " + record.program + ": " + record.outcome + " (status " +
                           std::to_string(record.status) + ")");
        progress_.ended(passed);
    }

    const BatchOptions& options_;
    std::vector<size_t> picked_;
    BatchReport& report_;
    BatchProgress& progress_;
    SystemTreeRecord tree_;
    GuestSandbox sandbox_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> allPassed_{true};

public:
    std::atomic<bool> reportFailed_{false};
};

} // namespace

int runBatch(BatchOptions options)
{
    std::vector<size_t> picked;
    for (size_t i = options.shard - 1; i < options.programs.size(); i += options.shards)
        picked.push_back(i);
    std::ofstream file;
    std::ostream* out = &std::cout;
    if (options.reportPath != "-") {
        file.open(options.reportPath, std::ios::binary | std::ios::trunc);
        if (!file) {
            std::cerr << "vantu batch: cannot write the report " << options.reportPath << "\n";
            return usageError;
        }
        out = &file;
    }
    if (!options.run.framesDir.empty()) {
        std::string error;
        if (!FrameOutput::prepareFolder(options.run.framesDir, error)) {
            std::cerr << "vantu batch: cannot write frames into " << options.run.framesDir << ": " << error << "\n";
            return usageError;
        }
    }
    if (options.run.noNamespaces)
        std::cerr << "vantu: warning: running without namespaces: the programs see this machine's files, "
                     "processes and network, held back only by the system-call allowlist and the limits\n";
    BatchReport report(out);
    BatchProgress progress(picked.size(), !options.run.quiet && isatty(STDERR_FILENO));
    Batch batch(options, picked, report, progress);
    bool allPassed = picked.empty() || batch.run();
    progress.finish();
    if (batch.reportFailed_) {
        std::cerr << "vantu batch: writing the report failed\n";
        return outputFailed;
    }
    return allPassed ? 0 : 1;
}

} // namespace vantu::runner
