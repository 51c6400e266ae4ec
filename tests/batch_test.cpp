// vantu batch: each program's record says what a run of it alone would
// have ended with, shards split a list without overlap, and a hostile
// program changes nothing of its neighbours' results or files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/guest.h"
#include "tests/support/images.h"
#include "tests/support/runner.h"

using namespace vantu::test;

namespace {

class Batch : public testing::TestWithParam<Arch> {
protected:
    std::string program(const std::string& name) const
    {
        return buildDir() + "/test-programs/" + name + (is64(GetParam()) ? ".64.exe" : ".32.exe");
    }
    std::string sample() const { return examplePath("window-clang", GetParam()); }

    // Runs the batch with a report file; its records by index.
    std::map<int, nlohmann::json> batch(const std::string& arguments, RunResult& result, const std::string& name)
    {
        std::string report = scratchFile(name + (is64(GetParam()) ? ".64" : ".32") + ".jsonl");
        result = runRunner("batch --quiet --report " + report + " " + arguments);
        std::map<int, nlohmann::json> records;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);) {
            nlohmann::json record = nlohmann::json::parse(line);
            records[record["index"].get<int>()] = record;
        }
        return records;
    }
};

VANTU_BOTH_ARCHS(Batch);

TEST_P(Batch, EachRecordGivesTheStatusARunWouldGive)
{
    struct Case {
        std::string program;
        int status;
    };
    const std::vector<Case> cases = {
        {sample(), 0},
        {program("bad_read"), 110},
        {program("endless_loop"), 124},
        {program("wait_forever"), 113},
        {program("int80_outside_gate"), 112},
        {program("window_flood"), 116},
        {scratchFile("not-a-program.exe"), 121},
    };
    std::string programs;
    for (const Case& c : cases)
        programs += " " + c.program;
    RunResult r;
    auto records = batch("--jobs 3 --timeout 1" + programs, r, "mix");
    EXPECT_EQ(r.status, 1) << "not every program passed\n" << r.output;
    ASSERT_EQ(records.size(), cases.size()) << r.output;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].program);
        const nlohmann::json& record = records[static_cast<int>(i + 1)];
        RunResult alone = runRunner("run --quiet --timeout 1 " + cases[i].program);
        EXPECT_EQ(alone.status, cases[i].status) << alone.output;
        EXPECT_EQ(record["status"], cases[i].status) << record.dump();
        EXPECT_EQ(record["program"], cases[i].program);
        EXPECT_EQ(record["passed"], cases[i].status == 0);
        if (cases[i].status != 121)
            EXPECT_EQ(record["arch"], is64(GetParam()) ? "x86_64" : "i386");
        std::string outcome = record["outcome"];
        if (cases[i].status != 0)
            EXPECT_NE(alone.output.find("vantu: " + outcome.substr(0, outcome.find('\n'))), std::string::npos)
                << outcome << "\n"
                << alone.output;
    }
    EXPECT_EQ(records[1]["exitCode"], 0);
    EXPECT_GT(records[1]["kernelCalls"].get<int>(), 10);
    EXPECT_EQ(records[1]["framesPresented"], 1);
}

TEST_P(Batch, ShardsSplitTheListWithoutOverlap)
{
    std::string list = scratchFile(std::string("shard-list") + (is64(GetParam()) ? ".64" : ".32"));
    {
        std::ofstream out(list);
        for (int i = 0; i < 7; ++i)
            out << sample() << "\n";
    }
    std::map<int, int> seen;
    for (int k = 1; k <= 3; ++k) {
        RunResult r;
        auto records = batch("--from " + list + " --shard " + std::to_string(k) + "/3", r, "shard");
        EXPECT_EQ(r.status, 0) << r.output;
        for (auto& [index, record] : records) {
            EXPECT_EQ((index - 1) % 3, k - 1) << "shard " << k << " ran program " << index;
            ++seen[index];
        }
    }
    EXPECT_EQ(seen.size(), 7u);
    for (auto& [index, times] : seen)
        EXPECT_EQ(times, 1) << index;
    RunResult bad = runRunner("batch --shard 4/3 " + sample());
    EXPECT_EQ(bad.status, 120) << bad.output;
}

// A batch's guests come with their first window's pages mapped ahead:
// the frames are still the pixels a run alone writes, frame for frame.
TEST_P(Batch, FramesAreThoseOfARunAlone)
{
    std::string suffix = is64(GetParam()) ? ".64" : ".32";
    std::string together = scratchFile("frames-batch" + suffix);
    std::filesystem::remove_all(together);
    RunResult r;
    auto records = batch("--frames " + together + " " + sample() + " " + program("repaint_after_present"), r, "frames");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(records.size(), 2u) << r.output;
    auto bytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int index : {1, 2}) {
        const nlohmann::json& record = records[index];
        std::string alone = scratchFile("frames-alone" + suffix + "-" + std::to_string(index));
        std::filesystem::remove_all(alone);
        RunResult single = runRunner("run --quiet --frames " + alone + " " + record["program"].get<std::string>());
        EXPECT_EQ(single.status, 0) << single.output;
        size_t files = 0;
        for (const auto& file : std::filesystem::directory_iterator(alone))
            files += file.path().extension() == ".png";
        ASSERT_EQ(record["frames"].size(), files) << record.dump();
        ASSERT_GT(files, 0u);
        for (const auto& frame : record["frames"]) {
            std::filesystem::path path = frame.get<std::string>();
            EXPECT_EQ(bytes(path), bytes(alone / path.filename())) << path;
        }
    }
}

// A worker hands its guests' shared memory on from program to program:
// none finds a byte another left there (in the ring past its own events,
// in its framebuffers or beyond them), though each leaves marks all over.
TEST_P(Batch, NoProgramFindsWhatAnEarlierOneLeftInItsSharedMemory)
{
    std::string programs;
    for (int i = 0; i < 8; ++i)
        programs += " " + program(i % 4 == 3 ? "repaint_after_present" : "ring_leftovers");
    RunResult r;
    auto records = batch("--jobs 1" + programs, r, "leftovers");
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(records.size(), 8u) << r.output;
    for (auto& [index, record] : records)
        EXPECT_EQ(record["exitCode"], 0) << record.dump();
}

// A worker's guests come from its zygote; one that dies (killed here as
// soon as it runs; this batch's own, as other tests' batches run beside)
// leaves the rest of the batch to guests started the usual way, with every
// program's record as before.
TEST_P(Batch, AZygoteThatDiesCostsNoProgram)
{
    std::string report = scratchFile(std::string("lost-zygote") + (is64(GetParam()) ? ".64" : ".32") + ".jsonl");
    std::string programs;
    constexpr size_t count = 30; // enough for the kill to come while they run
    for (size_t i = 0; i < count; ++i)
        programs += " " + sample();
    RunResult r = runCommand("'" + buildDir() + "/bin/vantu' batch --quiet --jobs 1 --report " + report + programs +
                             " & runner=$!; for i in $(seq 500); do"
                             "  pkill -KILL -P $runner -f -- '-guest[0-9]* --zygote$' && break; sleep 0.002; done;"
                             " wait $runner; echo status $?");
    EXPECT_NE(r.output.find("status 0"), std::string::npos) << r.output;
    std::ifstream in(report);
    size_t records = 0;
    for (std::string line; std::getline(in, line); ++records)
        EXPECT_EQ(nlohmann::json::parse(line)["status"], 0) << line;
    EXPECT_EQ(records, count);
}

// A worker process that dies takes no other program with it: the
// programs it had taken are reported as internal errors, the rest run.
TEST_P(Batch, AWorkerThatDiesCostsOnlyItsOwnPrograms)
{
    std::string report = scratchFile(std::string("lost-worker") + (is64(GetParam()) ? ".64" : ".32") + ".jsonl");
    std::string loop = program("endless_loop");
    // Two workers, each on an endless program first; once two guests run
    // (a worker's zygote is not one), a worker with a guest is killed:
    // one that has taken no program yet would lose none.
    RunResult r = runCommand("'" + buildDir() + "/bin/vantu' batch --quiet --jobs 2 --timeout 2 --report " + report +
                             " " + loop + " " + loop + " " + sample() +
                             " & runner=$!; for i in $(seq 200); do total=0; victim=;"
                             "  for w in $(pgrep -P $runner -x vantu); do"
                             "   n=$(for p in $(pgrep -P $w); do tr '\\0' ' ' </proc/$p/cmdline; echo; done 2>/dev/null"
                             "       | grep vantu-guest | grep -vc -- '--zygote');"
                             "   total=$((total + n)); [ \"$n\" -ge 1 ] && victim=$w;"
                             "  done; [ \"$total\" -ge 2 ] && break; sleep 0.02; done;"
                             " kill -KILL $victim; wait $runner; echo status $?");
    EXPECT_NE(r.output.find("status 1"), std::string::npos) << r.output;
    std::map<int, nlohmann::json> records;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json record = nlohmann::json::parse(line);
        records[record["index"].get<int>()] = record;
    }
    ASSERT_EQ(records.size(), 3u) << r.output;
    int lost = 0;
    for (auto& [index, record] : records) {
        if (record["status"] == 104) {
            EXPECT_NE(record["outcome"].get<std::string>().find("worker process ended"), std::string::npos);
            ++lost;
        } else if (index <= 2) {
            EXPECT_EQ(record["status"], 124) << record.dump();
        } else {
            EXPECT_EQ(record["status"], 0) << record.dump();
        }
    }
    EXPECT_GE(lost, 1) << r.output;
}

// The same neighbours with and without hostile programs between them:
// the neighbours' records and frame files are the same.
TEST_P(Batch, AHostileProgramChangesNothingOfItsNeighbours)
{
    std::string calm = scratchFile(std::string("calm") + (is64(GetParam()) ? ".64" : ".32"));
    std::string mixed = scratchFile(std::string("mixed") + (is64(GetParam()) ? ".64" : ".32"));
    std::filesystem::remove_all(calm);
    std::filesystem::remove_all(mixed);
    RunResult r1, r2;
    auto alone = batch("--jobs 2 --frames " + calm + " " + sample() + " " + sample(), r1, "calm");
    auto beside = batch("--jobs 3 --frames " + mixed + " " + sample() + " " + program("escape_kill_parent") + " " +
                            program("escape_create_file") + " " + program("broken_frames") + " " + sample(),
                        r2, "mixed");
    EXPECT_EQ(r1.status, 0) << r1.output;
    EXPECT_EQ(r2.status, 1) << r2.output;
    ASSERT_EQ(beside.size(), 5u) << r2.output;
    for (auto [mine, theirs] : {std::pair{1, 1}, std::pair{2, 5}}) {
        const nlohmann::json& a = alone[mine];
        const nlohmann::json& b = beside[theirs];
        for (const char* field : {"status", "exitCode", "outcome", "kernelCalls", "framesPresented"})
            EXPECT_EQ(a[field], b[field]) << field;
        ASSERT_EQ(a["frames"].size(), 1u);
        ASSERT_EQ(b["frames"].size(), 1u);
        auto bytes = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(bytes(a["frames"][0]), bytes(b["frames"][0]));
    }
    // Each program's folder holds its own frames and nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(mixed))
        for (const auto& file : std::filesystem::directory_iterator(entry.path()))
            EXPECT_EQ(file.path().extension(), ".png") << file.path();
}

} // namespace
