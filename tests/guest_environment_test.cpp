// The guest starts with an empty environment: the driver's variables
// (which may hold secrets) never reach memory the program can read, and
// none can change how the guest's C library starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/guest.h"

namespace vantu::test {
namespace {

class GuestEnvironment : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(GuestEnvironment);

TEST_P(GuestEnvironment, IsEmpty)
{
    ASSERT_EQ(setenv("VANTU_TEST_SECRET", "kept from the guest", 1), 0);
    Guest guest(GetParam());
    unsetenv("VANTU_TEST_SECRET");
    std::ifstream file("/proc/" + std::to_string(guest.pid()) + "/environ");
    ASSERT_TRUE(file.is_open()) << "the guest's environment is readable here";
    std::string environment{std::istreambuf_iterator<char>(file), {}};
    // Its size only: a failure must not print the variables.
    EXPECT_EQ(environment.size(), 0u);
}

} // namespace
} // namespace vantu::test
