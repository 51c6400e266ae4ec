#include "host/runner/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include "host/common/guest_process.h"
#include "host/common/load_files.h"
#include "host/common/prepared_root.h"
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
#include "host/runner/worker_processors.h"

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

// Where a worker's finished records go: the report itself, or the pipe
// to the batch's first process.
using RecordSink = std::function<void(const BatchRecord&)>;

class Batch {
public:
    // `forWorkers`: worker processes will fork from this one.
    Batch(const BatchOptions& options, std::vector<size_t> picked, std::atomic<size_t>& next, bool forWorkers)
        : options_(options), picked_(std::move(picked)), next_(next)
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
        // Once for the whole batch, before the workers are (they inherit
        // its descriptors): workers that each made one at once would wait
        // on one another's mount changes.
        if (sandbox_.namespaces) {
            // What every worker would compile alike, compiled once while
            // the root is made, so that the workers fork with it.
            if (forWorkers)
                filtersAhead_ = std::thread([sandbox = sandbox_] { compileFiltersAhead(sandbox); });
            std::string error;
            if (root_.make(error))
                sandbox_.preparedRoot = &root_;
            else
                unprepared_ = root_.sandboxUnavailable() ? RunEnd{sandboxUnavailable, error}
                                                         : RunEnd{internalError, "internal error: " + error};
        }
    }

    ~Batch() { beforeWorkers(); }

    // Before the workers fork: this process has one thread again.
    void beforeWorkers()
    {
        if (filtersAhead_.joinable())
            filtersAhead_.join();
    }

    // Each worker runs one program at a time; while it runs, the guest for
    // the worker's next program is being prepared beside it. The guests
    // join the batch's prepared root: when it could not be made, each
    // program ends as a guest's start failure would end it.
    void work(const RecordSink& finished)
    {
        GuestSandbox sandbox = sandbox_;
        sandbox.areas = &areas_;
        sandbox.zygotes = &zygotes_;
        const std::optional<RunEnd>& unprepared = unprepared_;
        Preparer preparer(tree_.binDir, sandbox);
        auto prepareFor = [&](const std::optional<Taken>& t) {
            if (!t || t->refused)
                return std::future<PreparedGuest>();
            if (!unprepared)
                return preparer.prepare(t->arch);
            std::promise<PreparedGuest> failed;
            failed.set_value(PreparedGuest{nullptr, *unprepared});
            return failed.get_future();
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

private:
    // A program taken from the list, with what its guest needs known.
    struct Taken {
        size_t index; // into options_.programs
        Arch arch{};
        std::optional<RunEnd> refused; // before any guest: the file or the system's tree
    };

    // The worker's guests hand their shared areas on: made once, then
    // cleared between programs. A worker process ends without taking it
    // apart: its end frees the areas with the rest of its memory.
    SharedAreaPool areas_;
    // The worker's guests are forked from its zygotes (one per
    // architecture, started by its preparer), not exec'd.
    GuestZygotes zygotes_;
    PreparedRoot root_;                // the namespaces every guest of the batch joins
    std::thread filtersAhead_;         // compiling the guests' filters, until the workers fork
    std::optional<RunEnd> unprepared_; // why there are none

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
        // Asked once per architecture: a part that goes missing later
        // fails that program's Load instead.
        auto known = missingParts_.find(t.arch);
        if (known == missingParts_.end())
            known = missingParts_.emplace(t.arch, missingSystemPart(tree_, t.arch, !options_.run.strict)).first;
        if (!known->second.empty())
            t.refused = RunEnd{systemIncomplete, known->second};
        return t;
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

    const BatchOptions& options_;
    std::vector<size_t> picked_;
    std::atomic<size_t>& next_; // the next place in picked_, shared by every worker
    SystemTreeRecord tree_;
    std::map<Arch, std::string> missingParts_; // what the tree lacks for each architecture ("": nothing)
    GuestSandbox sandbox_;
};

// Takes the records in, from the workers' pipes or from this process.
class Collector {
public:
    Collector(const BatchOptions& options, const std::vector<size_t>& picked, BatchReport& report,
              BatchProgress& progress)
        : options_(options), report_(report), progress_(progress)
    {
        for (size_t index : picked)
            unreported_.insert(index + 1);
    }

    void add(const BatchRecord& record) { add(record, batchRecordLine(record)); }

    // A worker's line: the record as the report gives it.
    void addLine(const std::string& line)
    {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        BatchRecord record;
        if (parsed.is_object()) {
            record.index = parsed.value("index", size_t{0});
            record.program = parsed.value("program", std::string());
            record.status = parsed.value("status", int{internalError});
            record.outcome = parsed.value("outcome", std::string());
        }
        if (!parsed.is_object() || !unreported_.count(record.index))
            return; // never the case: the line is our own worker's
        add(record, line);
    }

    // The programs whose worker ended before it reported them.
    void lost()
    {
        for (size_t index : std::set<size_t>(unreported_)) {
            BatchRecord record;
            record.index = index;
            record.program = options_.programs[index - 1];
            record.status = internalError;
            record.outcome = "internal error: the batch's worker process ended before this program did";
            add(record);
        }
    }

    bool allPassed() const { return allPassed_; }
    bool reportFailed() const { return reportFailed_; }

private:
    void add(const BatchRecord& record, const std::string& line)
    {
        unreported_.erase(record.index);
        bool passed = record.status == 0;
        if (!passed)
            allPassed_ = false;
        if (!report_.writeLine(line))
            reportFailed_ = true;
        if (!passed && !options_.run.quiet)
            progress_.note("vantu batch: " + record.program + ": " + record.outcome + " (status " +
                           std::to_string(record.status) + ")");
        progress_.ended(passed);
    }

    const BatchOptions& options_;
    BatchReport& report_;
    BatchProgress& progress_;
    std::set<size_t> unreported_;
    bool allPassed_ = true;
    bool reportFailed_ = false;
};

bool writeAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs the workers as processes of their own, one each: a worker's guests
// share its memory map until they exec, and its runs map and unmap views
// of their shared memory, so workers in one process would wait on one
// another's memory-map lock and flush one another's TLBs on every core.
// Each sends its records to this process as report lines over a pipe; the
// places in the list come from one counter in memory they all share.
void runInWorkers(unsigned jobs, Batch& batch, Collector& collector)
{
    std::vector<pid_t> workers;
    std::vector<int> pipes;
    std::cout.flush();
    std::cerr.flush();
    pid_t parent = getpid();
    batch.beforeWorkers();
    for (unsigned i = 0; i < jobs; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            break;
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            keepWorkerToItsProcessor(i, jobs);
            close(ends[0]);
            for (int other : pipes)
                close(other);
            bool written = true;
            batch.work(
                [&](const BatchRecord& record) { written = written && writeAll(ends[1], batchRecordLine(record)); });
            // Its report is whole: the collector goes on without waiting
            // for this process to be taken apart.
            close(ends[1]);
            _exit(written ? 0 : 1);
        }
        close(ends[1]);
        if (pid < 0) {
            close(ends[0]);
            break;
        }
        workers.push_back(pid);
        pipes.push_back(ends[0]);
    }
    if (workers.empty()) { // no process to be had: this one works alone
        batch.work([&](const BatchRecord& record) { collector.add(record); });
        return;
    }
    std::vector<std::string> pending(pipes.size());
    std::vector<pollfd> watched;
    for (int fd : pipes)
        watched.push_back({fd, POLLIN, 0});
    while (std::any_of(watched.begin(), watched.end(), [](const pollfd& p) { return p.fd >= 0; })) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = read(watched[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(watched[i].fd);
                watched[i].fd = -1;
                continue;
            }
            pending[i].append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending[i].find('\n')) != std::string::npos;) {
                collector.addLine(pending[i].substr(0, end + 1));
                pending[i].erase(0, end + 1);
            }
        }
    }
    for (const pollfd& p : watched)
        if (p.fd >= 0)
            close(p.fd); // a worker still writing sees its pipe broken and ends
    // Every worker has closed its pipe: it has reported all it will and
    // is ending (or has ended). Those still being taken apart are not
    // waited for; they have nothing left to say.
    for (pid_t pid : workers)
        waitpid(pid, nullptr, WNOHANG);
    collector.lost();
}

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
    Collector collector(options, picked, report, progress);
    unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, picked.size()));
    // The counter lies in memory the worker processes share.
    void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1,
                        0);
    if (shared == MAP_FAILED) {
        std::cerr << "vantu batch: internal error: " << std::strerror(errno) << "\n";
        return internalError;
    }
    auto* next = new (shared) std::atomic<size_t>(0);
    static_assert(std::atomic<size_t>::is_always_lock_free, "the worker processes share the counter as plain memory");
    Batch batch(options, picked, *next, jobs > 1);
    if (jobs == 1)
        batch.work([&](const BatchRecord& record) { collector.add(record); });
    else if (jobs > 1)
        runInWorkers(jobs, batch, collector);
    munmap(shared, sizeof(std::atomic<size_t>));
    progress.finish();
    if (collector.reportFailed()) {
        std::cerr << "vantu batch: writing the report failed\n";
        return outputFailed;
    }
    return collector.allPassed() ? 0 : 1;
}

} // namespace vantu::runner
