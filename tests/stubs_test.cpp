// Every logging and silent stub of every module and of the compatibility
// module, taken straight from the surfaces: each is called as a Win32 caller would call it and must
// log exactly its own line (or nothing), return its fixed result at full
// width, leave the caller's buffers alone, remove exactly its argument bytes
// on i386 and keep the callee-saved registers. The same holds called
// through the call thunks of a traced run, which must also report each
// call with the arguments its surface row counts and its result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surfaces/surfaces.h"
#include "tests/support/guest.h"

using namespace vantu;
using namespace vantu::test;
using vantu::surface::Conv;
using vantu::surface::ExportRow;
using vantu::surface::Kind;
using vantu::surface::ModuleSurface;
using vantu::surface::Result;

namespace {

constexpr size_t bufferSize = 64;
constexpr unsigned maxBuffers = 12; // the widest stub takes 48 bytes
constexpr uint8_t pattern = 0xA5;
// A C-convention caller pushes these; the stub reads none of them.
constexpr unsigned cdeclArgumentCount = 4;

struct StubRow {
    const ModuleSurface* module;
    const ExportRow* row;
};

std::vector<StubRow> allStubs()
{
    std::vector<StubRow> stubs;
    auto add = [&](const ModuleSurface& module) {
        for (size_t i = 0; i < module.exportCount; ++i)
            if (module.exports[i].kind == Kind::Logging || module.exports[i].kind == Kind::Silent)
                stubs.push_back({&module, &module.exports[i]});
    };
    for (const ModuleSurface& module : vantu::surface::moduleSurfaces)
        add(module);
    add(vantu::surface::compatibilitySurface);
    return stubs;
}

unsigned argumentCount(const ExportRow& row) { return row.conv == Conv::Cdecl ? cdeclArgumentCount : row.bytes / 4; }

std::string describe(const StubRow& stub, bool is64)
{
    return std::string(stub.module->name) + "!" + vantu::surface::exportName(*stub.row, is64);
}

class Stubs : public ::testing::TestWithParam<Arch> { };

void checkEveryStub(Arch arch, bool throughCallThunks)
{
    Guest guest(arch, true, throughCallThunks);
    guest.start();
    ASSERT_FALSE(guest.ended()) << guest.ended()->message;

    // One pattern-filled buffer per argument slot, so that any write through
    // an argument shows.
    const std::vector<uint8_t> filled(bufferSize * maxBuffers, pattern);
    uint64_t buffers = guest.allocate(filled.size());
    guest.write(buffers, filled);

    const uint64_t allOnes = guest.is64() ? ~uint64_t{0} : 0xFFFFFFFFu;
    enum class Arguments { Buffers, Nulls, AllOnes };
    const Arguments argumentSets[] = {Arguments::Buffers, Arguments::Nulls, Arguments::AllOnes};

    for (const StubRow& stub : allStubs()) {
        const ExportRow& row = *stub.row;
        SCOPED_TRACE(describe(stub, guest.is64()));
        unsigned count = argumentCount(row);
        ASSERT_LE(count, maxBuffers);

        // Called once per argument set: n calls give n lines.
        for (Arguments set : argumentSets) {
            std::vector<Arg> args;
            for (unsigned i = 0; i < count; ++i) {
                uint64_t value = set == Arguments::Buffers ? buffers + i * bufferSize
                                 : set == Arguments::Nulls ? 0
                                                           : allOnes;
                args.push_back(Arg::ptr(value));
            }
            CallResult result = guest.call(stub.module->name, vantu::surface::exportName(row, guest.is64()), args,
                                           row.conv == Conv::Cdecl ? CallConv::Cdecl : CallConv::Stdcall,
                                           row.result == Result::Float);
            ASSERT_FALSE(guest.ended()) << guest.ended()->message;

            uint64_t expected = row.result == Result::One ? 1 : 0;
            EXPECT_EQ(result.value, expected);
            if (row.result == Result::Float) {
                EXPECT_EQ(result.floatValue, 0.0);
                EXPECT_FALSE(std::signbit(result.floatValue));
            }
            int64_t removed = guest.is64() || row.conv == Conv::Cdecl ? 0 : row.bytes;
            EXPECT_EQ(result.bytesRemoved, removed);
            EXPECT_TRUE(result.calleeSavedKept);

            std::vector<KernelCall> calls = result.trace.kernelCalls();
            if (row.kind == Kind::Silent) {
                EXPECT_TRUE(calls.empty());
            } else {
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].number, callDebugLog);
                EXPECT_EQ(calls[0].rawText, std::u16string(row.line));
                auto record = calls[0].as<vantu::DebugLogRecord>();
                EXPECT_EQ(record.value1, 0u);
                EXPECT_EQ(record.value2, 0u);
            }
            EXPECT_TRUE(result.trace.callbacks().empty());
            if (throughCallThunks) {
                ASSERT_EQ(result.trace.apiCalls.size(), 1u);
                ASSERT_EQ(result.trace.apiReturns.size(), 1u);
                const auto& call = result.trace.apiCalls[0];
                std::vector<uint64_t> shown(args.size());
                for (size_t i = 0; i < args.size(); ++i)
                    shown[i] = args[i].value;
                if (row.conv == Conv::Cdecl)
                    shown.clear(); // the surface does not say how many a C-convention export takes
                EXPECT_EQ(call.arguments, shown);
                EXPECT_EQ(call.import, result.trace.apiReturns[0].import);
                EXPECT_EQ(result.trace.apiReturns[0].result, result.value);
                EXPECT_EQ(result.trace.apiReturns[0].bytesRemoved, removed);
            } else {
                EXPECT_TRUE(result.trace.apiCalls.empty());
            }
        }
        EXPECT_EQ(guest.read(buffers, filled.size()), filled);
    }
}

TEST_P(Stubs, EachLogsExactlyItsLineAndReturnsItsResult) { checkEveryStub(GetParam(), false); }

TEST_P(Stubs, ThroughCallThunksEachDoesTheSameAndIsReported) { checkEveryStub(GetParam(), true); }

VANTU_BOTH_ARCHS(Stubs);

} // namespace
