// Benchmarks of the hot paths, each against its floor measured in the same
// run, on both architectures. The calls are timed inside the guest process
// (the harness's Measure command), so the figures are the system's own cost,
// not the channel's. Run: ./dev bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "host/common/guest_process.h"
#include "host/common/prepared_root.h"
#include "host/runner/png_writer.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"

using namespace vantu::test;

namespace {

constexpr uint32_t batch = 20000;

// The floors raise a signal: every guest the benchmarks start may.
[[maybe_unused]] const bool floorsMaySignal = (benchmarkSignals = true);

Arch archOf(const benchmark::State& state) { return state.range(0) ? Arch::x86_64 : Arch::i386; }

// Runs target and floor in alternation and reports both per operation and
// their ratio; the benchmark's own time is the target's for a whole batch.
template <class Target, class Floor>
void compare(benchmark::State& state, uint32_t perBatch, Target target, Floor floor)
{
    double targetNs = 0;
    double floorNs = 0;
    for (auto _ : state) {
        double batchNs = static_cast<double>(target());
        targetNs += batchNs / perBatch;
        floorNs += static_cast<double>(floor()) / perBatch;
        state.SetIterationTime(batchNs * 1e-9);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ns"] = targetNs / n;
    state.counters["floor_ns"] = floorNs / n;
    state.counters["ratio"] = targetNs / floorNs;
}

Arg pointer(uint64_t v) { return Arg::ptr(v); }

// vantuDebugLog through the gate against a floor measured in the same
// guest. As the runner loads: only the filled line travels.
void gateDebugLogAgainst(benchmark::State& state, Guest::Measure floor)
{
    Guest guest(archOf(state), false, false, false);
    guest.start();
    uint64_t text = guest.allocateString(u"benchmark line %u");
    uint64_t log = guest.exportAddress("ntdll", "vantuDebugLog");
    compare(
        state, batch,
        [&] {
            return guest.measure(Guest::Measure::Call, batch, log, {pointer(text), Arg::u64(1), Arg::u64(0)});
        },
        [&] { return guest.measure(floor, batch); });
}

// Against one tgkill round trip: a signal's cost, not the gate's.
void GateDebugLogVsSignal(benchmark::State& state) { gateDebugLogAgainst(state, Guest::Measure::Signal); }

// The gate against its own floor: the same int 0x80 at the same address,
// trapped by the same filter and entering the same handler, answered
// before the stand-in kernel is entered. What is left is the kernel
// call's own work: its dispatch, the record read and its event.
void GateDebugLogVsTrappedGate(benchmark::State& state) { gateDebugLogAgainst(state, Guest::Measure::TrappedGate); }

// i386: a signal handler's way back to the kernel, each against int 0x80
// (the guest takes the cheapest that this machine has; see
// host/guest/signal_return_i386.cpp). A way the machine lacks is skipped.
void SignalReturnVsIntInstruction(benchmark::State& state)
{
    Guest guest(Arch::i386);
    guest.start();
    auto way = static_cast<uint64_t>(state.range(0));
    auto intInstruction = static_cast<uint64_t>(vantu::protocol::SignalReturn::IntInstruction);
    if (guest.measure(Guest::Measure::Signal, 1, 0, {}, way) == 0) {
        state.SkipWithError("this machine has no such way");
        return;
    }
    compare(
        state, batch, [&] { return guest.measure(Guest::Measure::Signal, batch, 0, {}, way); },
        [&] { return guest.measure(Guest::Measure::Signal, batch, 0, {}, intInstruction); });
}

void HeapAllocVsBumpPointer(benchmark::State& state)
{
    Guest guest(archOf(state));
    guest.start();
    // Zero-byte requests go through the whole path without using the heap up.
    uint64_t heapAlloc = guest.exportAddress("kernel32", "HeapAlloc");
    compare(
        state, batch,
        [&] {
            return guest.measure(Guest::Measure::Call, batch, heapAlloc, {pointer(0), Arg::u32(0), pointer(0)});
        },
        [&] { return guest.measure(Guest::Measure::BumpPointer, batch, 0, {}, 0); });
}

void StubVsEmptyCall(benchmark::State& state, const char* module, const char* name)
{
    Guest guest(archOf(state));
    guest.start();
    uint64_t stub = guest.exportAddress(module, name);
    compare(
        state, batch, [&] { return guest.measure(Guest::Measure::Call, batch, stub); },
        [&] { return guest.measure(Guest::Measure::EmptyCall, batch); });
}
void LoggingStubVsEmptyCall(benchmark::State& state) { StubVsEmptyCall(state, "kernel32", "GetTickCount"); }
void SilentStubVsEmptyCall(benchmark::State& state) { StubVsEmptyCall(state, "user32", "GetFocus"); }

// A silent stub called through the call thunk of a traced run (--calls),
// which reports the call and its return, against the same stub called
// directly, as an ordinary run calls it.
void TracedSilentStubVsDirect(benchmark::State& state)
{
    Guest direct(archOf(state));
    direct.start();
    Guest traced(archOf(state), false, true);
    traced.start();
    uint64_t stub = direct.exportAddress("user32", "GetFocus");
    uint64_t thunk = traced.exportAddress("user32", "GetFocus");
    compare(
        state, batch, [&] { return traced.measure(Guest::Measure::Call, batch, thunk); },
        [&] { return direct.measure(Guest::Measure::Call, batch, stub); });
}

// A 1920x1080 window's framebuffer, filled whole.
void FillRectVsMemset(benchmark::State& state)
{
    Guest guest(archOf(state));
    guest.start();
    bool wide = guest.is64();
    unsigned p = guest.pointerSize();
    uint64_t name = guest.allocateString(u"BenchWindow");
    uint64_t windowClass = guest.allocate(wide ? 72 : 40);
    guest.writePointer(windowClass + (wide ? 8 : 4), guest.windowProcedure(0));
    guest.writePointer(windowClass + (wide ? 64 : 36), name);
    guest.call("user32", "RegisterClassW", {pointer(windowClass)});
    uint64_t window = guest
                          .call("user32", "CreateWindowExW",
                                {Arg::u32(0), pointer(name), pointer(0), Arg::u32(0), Arg::i32(0), Arg::i32(0),
                                 Arg::i32(1920), Arg::i32(1080), pointer(0), pointer(0), pointer(0), pointer(0)})
                          .value;
    uint64_t paint = guest.allocate(p == 8 ? 72 : 64);
    uint64_t dc = guest.call("user32", "BeginPaint", {pointer(window), pointer(paint)}).value;
    uint64_t rect = guest.allocate(16);
    guest.write(rect, {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0}); // (0,0)-(1920,1080)
    uint64_t fillRect = guest.exportAddress("user32", "FillRect");
    constexpr uint32_t fills = 20;
    compare(
        state, fills,
        [&] {
            return guest.measure(Guest::Measure::Call, fills, fillRect, {pointer(dc), pointer(rect), pointer(0)});
        },
        [&] { return guest.measure(Guest::Measure::Memset, fills, 0, {}, 1920u * 1080u * 4u); });
}

uint64_t timedRun(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    timespec begin{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<uint64_t>((end.tv_sec - begin.tv_sec) * 1000000000ll + (end.tv_nsec - begin.tv_nsec));
}

// A run's time against starting and ending /bin/true, taken in
// alternation; the medians, since a loaded machine gives a few runs a
// long tail that says nothing about the runner.
void compareCommands(benchmark::State& state, const std::vector<std::string>& target,
                     const std::vector<std::string>& floor)
{
    std::vector<double> targetNs, floorNs;
    for (auto _ : state) {
        double t = static_cast<double>(timedRun(target));
        targetNs.push_back(t);
        floorNs.push_back(static_cast<double>(timedRun(floor)));
        state.SetIterationTime(t * 1e-9);
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    state.counters["ns"] = median(targetNs);
    state.counters["floor_ns"] = median(floorNs);
    state.counters["ratio"] = median(targetNs) / median(floorNs);
}

void SampleProgramVsTrivialProcess(benchmark::State& state)
{
    compareCommands(state, {runnerPath(), "run", "--quiet", examplePath("window-clang", archOf(state))}, {"/bin/true"});
}

// The same with its one 640x480 frame written as PNG.
void SampleWithFrameVsTrivialProcess(benchmark::State& state)
{
    std::string frames = "/tmp/vantu-bench-frames";
    compareCommands(state,
                    {runnerPath(), "run", "--quiet", "--frames", frames, examplePath("window-clang", archOf(state))},
                    {"/bin/true"});
}

// Sealed guests started and ended one after another (as a batch prepares
// one and takes it apart), `path`'s way against `floor`'s: wall and
// processor time (the guests' own too: each is waited for) per guest.
void compareGuestStarts(benchmark::State& state, const vantu::GuestSandbox& path, const vantu::GuestSandbox& floor)
{
    auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1e9 + t.tv_nsec; };
    auto processorNs = [] {
        rusage self{}, children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
        return ns(self.ru_utime) + ns(self.ru_stime) + ns(children.ru_utime) + ns(children.ru_stime);
    };
    constexpr int count = 20;
    std::string error;
    auto startAndEnd = [&](const vantu::GuestSandbox& sandbox, double& wallNs, double& cpuNs) {
        timespec begin{}, end{};
        double cpuBefore = processorNs();
        clock_gettime(CLOCK_MONOTONIC, &begin);
        for (int i = 0; i < count; ++i) {
            vantu::GuestProcess guest;
            if (!guest.start(archOf(state), buildDir() + "/bin", error, sandbox))
                return false;
            guest.finish();
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        wallNs = (nanoseconds(end) - nanoseconds(begin)) / count;
        cpuNs = (processorNs() - cpuBefore) / count;
        return true;
    };
    double wall = 0, floorWall = 0, cpu = 0, floorCpu = 0;
    for (auto _ : state) {
        double w, c, fw, fc;
        if (!startAndEnd(path, w, c) || !startAndEnd(floor, fw, fc)) {
            state.SkipWithError(error.c_str());
            return;
        }
        wall += w, cpu += c, floorWall += fw, floorCpu += fc;
        state.SetIterationTime(w * count * 1e-9);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ns"] = wall / n;
    state.counters["floor_ns"] = floorWall / n;
    state.counters["ratio"] = wall / floorWall;
    state.counters["cpu_ns"] = cpu / n;
    state.counters["floor_cpu_ns"] = floorCpu / n;
    state.counters["cpu_ratio"] = cpu / floorCpu;
}

// The batch's namespaces for the guests a benchmark starts; false (the
// benchmark skipped with why) when the machine cannot make them.
bool makePreparedRoot(benchmark::State& state, vantu::PreparedRoot& root)
{
    vantu::prepareDriverProcess();
    std::string error;
    if (root.make(error))
        return true;
    state.SkipWithError(error.c_str());
    return false;
}

// A guest that joins a prepared root, against one that makes its own
// user, mount and PID namespaces and empty root.
void GuestInPreparedRootVsOwnNamespaces(benchmark::State& state)
{
    vantu::PreparedRoot root;
    if (!makePreparedRoot(state, root))
        return;
    vantu::GuestSandbox joined, own;
    joined.preparedRoot = &root;
    compareGuestStarts(state, joined, own);
}

// In a prepared root, a guest forked from a zygote against one exec'd
// there, each as a batch worker makes them (shared areas handed on, the
// first framebuffer warmed).
void GuestFromZygoteVsExec(benchmark::State& state)
{
    vantu::PreparedRoot root;
    if (!makePreparedRoot(state, root))
        return;
    vantu::GuestZygotes zygotes;
    vantu::SharedAreaPool areas;
    vantu::GuestSandbox forked;
    forked.preparedRoot = &root;
    forked.areas = &areas;
    forked.warmFramebuffer = true;
    vantu::GuestSandbox execd = forked;
    forked.zygotes = &zygotes;
    compareGuestStarts(state, forked, execd);
}

// Words 0x00RRGGBB as a window shows them: flat runs of a few colours and
// some detail between them.
std::vector<uint8_t> windowPixels(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    uint32_t seed = 1;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        seed = seed * 1103515245 + 12345;
        bool flat = (i / 61) % 4 != 0;
        uint32_t word = flat ? 0x00F0F0F0u - static_cast<uint32_t>(i / (size_t{width} * 64)) * 0x00101010u : seed >> 8;
        std::memcpy(&pixels[i * 4], &word, 4);
    }
    return pixels;
}

// A 1920x1080 frame encoded as the runner writes it (filtered, compressed
// and framed as a PNG file), its strips compressed on the calling thread
// alone (helpers:0) or shared with the helper threads a run makes
// (helpers:1), against libdeflate level 1 alone on the same filtered
// rows. Alone runs first: the helpers, once made, serve every frame.
void PngEncodeVsBareCompress(benchmark::State& state)
{
    if (state.range(0) == 1) {
        vantu::runner::warmUpFrameEncoder();
        for (int waited = 0; !vantu::runner::frameHelpersReady() && waited < 10000; ++waited)
            usleep(1000);
        if (!vantu::runner::frameHelpersReady()) {
            state.SkipWithError("no processor to spare for the helpers");
            return;
        }
    } else if (vantu::runner::frameHelpersReady()) {
        state.SkipWithError("the helpers already serve every frame: run it first, or alone");
        return;
    }
    constexpr uint32_t width = 1920, height = 1080;
    std::vector<uint8_t> pixels = windowPixels(width, height);
    std::vector<uint8_t> rows = vantu::runner::subFilteredRows(width, height, pixels);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, rows.size()));
    auto nanosecondsOf = [](auto&& work) {
        timespec begin{}, end{};
        clock_gettime(CLOCK_MONOTONIC, &begin);
        work();
        clock_gettime(CLOCK_MONOTONIC, &end);
        return static_cast<uint64_t>((end.tv_sec - begin.tv_sec) * 1000000000ll + (end.tv_nsec - begin.tv_nsec));
    };
    compare(
        state, 1,
        [&] {
            return nanosecondsOf(
                [&] { benchmark::DoNotOptimize(vantu::runner::encodeWholeFramePng(width, height, pixels).size()); });
        },
        [&] {
            return nanosecondsOf([&] {
                benchmark::DoNotOptimize(
                    libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size()));
            });
        });
    libdeflate_free_compressor(compressor);
}

#define BOTH_ARCHS ArgName("x86_64")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)
BENCHMARK(GateDebugLogVsTrappedGate)->BOTH_ARCHS;
BENCHMARK(GateDebugLogVsSignal)->BOTH_ARCHS;
// 2: the syscall instruction, 3: the vDSO's __kernel_rt_sigreturn
BENCHMARK(SignalReturnVsIntInstruction)->ArgName("way")->Arg(2)->Arg(3)->UseManualTime()->Iterations(10);
BENCHMARK(HeapAllocVsBumpPointer)->BOTH_ARCHS;
BENCHMARK(LoggingStubVsEmptyCall)->BOTH_ARCHS;
BENCHMARK(SilentStubVsEmptyCall)->BOTH_ARCHS;
BENCHMARK(TracedSilentStubVsDirect)->BOTH_ARCHS;
BENCHMARK(FillRectVsMemset)->BOTH_ARCHS;
BENCHMARK(SampleProgramVsTrivialProcess)->ArgName("x86_64")->Arg(0)->Arg(1)->UseManualTime()->Iterations(40);
BENCHMARK(SampleWithFrameVsTrivialProcess)->ArgName("x86_64")->Arg(0)->Arg(1)->UseManualTime()->Iterations(40);
BENCHMARK(GuestInPreparedRootVsOwnNamespaces)->BOTH_ARCHS;
BENCHMARK(GuestFromZygoteVsExec)->BOTH_ARCHS;
BENCHMARK(PngEncodeVsBareCompress)->ArgName("helpers")->Arg(0)->Arg(1)->UseManualTime()->Iterations(30);

} // namespace

BENCHMARK_MAIN();
