// The runner's input script: each line becomes one rule for the kernel, and
// a line it cannot read is refused with its number and the reason.
#include <gtest/gtest.h>

#include "host/runner/event_script.h"

using vantu::protocol::InputRule;
using vantu::protocol::RuleTrigger;
using vantu::runner::parseEventScript;
using vantu::runner::ScriptRule;

// The kernel's rules of a script, or none when it is refused.
std::vector<InputRule> rulesOf(const std::string& script, std::string& error)
{
    std::vector<ScriptRule> parsed;
    // A refused script and a script without rules both come back empty, so a caller has to look at
    // error to tell them apart. The test below compares error with "" before it compares the
    // rules.
    if (!parseEventScript(script, parsed, error))
        return {};
    std::vector<InputRule> rules;
    for (const ScriptRule& r : parsed)
        rules.push_back(r.rule);
    return rules;
}

namespace {

// The eight rules keep the script's order, not the order of their frames: the rule for frame 2
// stays ahead of the second one for frame 1. The blank line and the line holding just a comment
// give no rule, and a comment after a rule is cut off.
TEST(EventScript, EachLineIsOneRule)
{
    std::string error;
    std::vector<InputRule> rules = rulesOf("# paint once more, then close\n"
                                           "after-frame 1 post WM_PAINT\n"
                                           "\n"
                                           "after-frame 2 window 3 close   # only the third window\n"
                                           "after-frame 1 post WM_KEYDOWN 0x41 7\n"
                                           "after-frame 4 post 0x8001 18446744073709551615\n"
                                           "after-ms 500 post wm_keydown 0x41\n"
                                           "after-ms 0 window 2 close\n"
                                           "on-idle post Wm_Char 0x61\n"
                                           "on-idle window 1 close\n",
                                           error);
    EXPECT_EQ(error, "");
    // Fields run: frame or milliseconds, window, message, its two parameters, trigger.
    // "after-frame 2 window 3 close" gives {2, 3, 0x0010, 0, 0}, 0x0010 being WM_CLOSE. Window is
    // 0 when the line names none, left-out parameters are 0, and an after-frame rule carries the
    // trigger that InputRule has by default.
    std::vector<InputRule> expected = {
        {1, 0, 0x000F, 0, 0},
        {2, 3, 0x0010, 0, 0},
        {1, 0, 0x0100, 0x41, 7},
        {4, 0, 0x8001, 0xFFFFFFFFFFFFFFFFull, 0},
        {500, 0, 0x0100, 0x41, 0, RuleTrigger::AfterMs},
        {0, 2, 0x0010, 0, 0, RuleTrigger::AfterMs},
        {0, 0, 0x0102, 0x61, 0, RuleTrigger::OnIdle},
        {0, 1, 0x0010, 0, 0, RuleTrigger::OnIdle},
    };
    EXPECT_EQ(rules, expected);
}

// Error texts are compared whole, so rewording a message in the parser means changing it here too.
TEST(EventScript, BadLinesAreRefusedWithTheirNumberAndReason)
{
    struct Case {
        const char* script;
        const char* error;
    };
    // Several cases sit on a limit. 0x100000000 is one more than 32 bits hold, and after-ms
    // refuses even 4294967295, the largest 32-bit value. A post takes two parameters, so the third
    // is reported as left over. The leading newline in the second case shows that empty lines
    // count towards the line number.
    const Case cases[] = {
        {"close", "line 1: a rule starts with after-frame, after-ms or on-idle"},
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
        {"after-ms close", "line 1: after-ms needs a number of milliseconds: 'close'"},
        {"after-ms 4294967295 close", "line 1: after-ms needs a number of milliseconds: '4294967295'"},
        {"on-idle 5 close", "line 1: expected close or post, found '5'"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptRule> rules;
        std::string error;
        EXPECT_FALSE(parseEventScript(c.script, rules, error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
}

} // namespace
