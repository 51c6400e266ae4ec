// Benchmarks of the hot paths, each against its floor measured in the same
// run, on both architectures. The calls are timed inside the guest process
// (the harness's Measure command), so the figures are the system's own cost,
// not the channel's. Run: ./dev bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/guest.h"
#include "tests/support/images.h"

using namespace vantu::test;

namespace {

constexpr uint32_t batch = 20000;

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

void GateDebugLogVsSignal(benchmark::State& state)
{
    // As the runner loads: only the filled line travels.
    Guest guest(archOf(state), false, false, false);
    guest.start();
    uint64_t text = guest.allocateString(u"benchmark line %u");
    uint64_t log = guest.exportAddress("ntdll", "vantuDebugLog");
    compare(
        state, batch,
        [&] {
            return guest.measure(Guest::Measure::Call, batch, log, {pointer(text), Arg::u64(1), Arg::u64(0)});
        },
        [&] { return guest.measure(Guest::Measure::Signal, batch); });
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

void SampleProgramVsTrivialProcess(benchmark::State& state)
{
    std::string frames = "/tmp/vantu-bench-frames";
    std::vector<std::string> sample = {runnerPath(), "run",  "--quiet",
                                       "--frames",   frames, examplePath("window-clang", archOf(state))};
    std::vector<std::string> trivial = {"/bin/true"};
    compare(
        state, 1, [&] { return timedRun(sample); }, [&] { return timedRun(trivial); });
}

#define BOTH_ARCHS ArgName("x86_64")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)
BENCHMARK(GateDebugLogVsSignal)->BOTH_ARCHS;
BENCHMARK(HeapAllocVsBumpPointer)->BOTH_ARCHS;
BENCHMARK(LoggingStubVsEmptyCall)->BOTH_ARCHS;
BENCHMARK(SilentStubVsEmptyCall)->BOTH_ARCHS;
BENCHMARK(TracedSilentStubVsDirect)->BOTH_ARCHS;
BENCHMARK(FillRectVsMemset)->BOTH_ARCHS;
BENCHMARK(SampleProgramVsTrivialProcess)->BOTH_ARCHS;

} // namespace

BENCHMARK_MAIN();
