// The guests vantu runs (bin/) carry none of the test machinery: a command
// only the tests send is refused there, while the test guests the harness
// runs (test-guests/) serve it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/common/guest_process.h"
#include "tests/support/guest.h"
#include "tests/support/images.h"

namespace vantu::test {
namespace {

namespace command = protocol::command;
namespace event = protocol::event;

class ProductionGuest : public ::testing::TestWithParam<Arch> { };

// What the guest in binDir answers to an allocation, the simplest test command.
std::string answerToAllocate(Arch arch, const std::string& binDir)
{
    GuestProcess process;
    std::string error;
    if (!process.start(arch, binDir, error))
        return "no start: " + error;
    auto deadline = protocol::Clock::now() + std::chrono::seconds(30);
    command::Allocate allocate;
    allocate.size = 4096;
    if (!process.send(allocate, deadline))
        return "cannot send";
    protocol::Message message;
    if (process.receive(message, deadline) != protocol::Received::Message)
        return "no answer";
    std::string answer;
    protocol::decodeEvent(
        message.kind, message.payload(),
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Error>)
                answer = e.kind == protocol::ErrorKind::BadCommand ? "refused: " + e.message : "error: " + e.message;
            else
                answer = protocol::Kind<E>::name;
        },
        error);
    process.kill();
    process.finish();
    return answer;
}

TEST_P(ProductionGuest, RefusesTheCommandsOnlyTheTestGuestServes)
{
    EXPECT_EQ(answerToAllocate(GetParam(), buildDir() + "/bin"), "refused: a command only the test guest serves");
    EXPECT_EQ(answerToAllocate(GetParam(), buildDir() + "/test-guests").rfind("refused", 0), std::string::npos);
}

VANTU_BOTH_ARCHS(ProductionGuest);

} // namespace
} // namespace vantu::test
