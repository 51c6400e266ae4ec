// The runner's input script: each line becomes one rule for the kernel, and
// a line it cannot read is refused with its number and the reason.
#include <gtest/gtest.h>

#include "host/runner/event_script.h"

using vantu::protocol::FrameRule;
using vantu::runner::parseEventScript;

namespace {

TEST(EventScript, EachLineIsOneRule)
{
    std::vector<FrameRule> rules;
    std::string error;
    ASSERT_TRUE(parseEventScript("# paint once more, then close\n"
                                 "after-frame 1 post WM_PAINT\n"
                                 "\n"
                                 "after-frame 2 window 3 close   # only the third window\n"
                                 "after-frame 1 post WM_KEYDOWN 0x41 7\n"
                                 "after-frame 4 post 0x8001 18446744073709551615\n",
                                 rules, error))
        << error;
    std::vector<FrameRule> expected = {
        {1, 0, 0x000F, 0, 0},
        {2, 3, 0x0010, 0, 0},
        {1, 0, 0x0100, 0x41, 7},
        {4, 0, 0x8001, 0xFFFFFFFFFFFFFFFFull, 0},
    };
    EXPECT_EQ(rules, expected);
}

TEST(EventScript, BadLinesAreRefusedWithTheirNumberAndReason)
{
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"close", "line 1: a rule starts with after-frame"},
        {"\nafter-frame 0 close", "line 2: after-frame needs a frame number from 1: '0'"},
        {"after-frame x close", "line 1: after-frame needs a frame number from 1: 'x'"},
        {"after-frame 1 window 0 close", "line 1: window needs a window number from 1: '0'"},
        {"after-frame 1 post WM_FOO", "line 1: unknown message 'WM_FOO'"},
        {"after-frame 1 post 0x100000000", "line 1: unknown message '0x100000000'"},
        {"after-frame 1 post WM_CHAR -1", "line 1: not a number: '-1'"},
        {"after-frame 1 post WM_CHAR 1 2 3", "line 1: unexpected '3' at the end"},
        {"after-frame 1 close now", "line 1: unexpected 'now' at the end"},
        {"after-frame 1 shout", "line 1: expected close or post, found 'shout'"},
        {"after-frame 99999999999 close", "line 1: after-frame needs a frame number from 1: '99999999999'"},
    };
    for (const Case& c : cases) {
        std::vector<FrameRule> rules;
        std::string error;
        EXPECT_FALSE(parseEventScript(c.script, rules, error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
}

} // namespace
