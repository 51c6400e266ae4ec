/*
 * Turns the script's text into rules in three steps: lines are stripped of comments and split into
 * words, the words are read left to right as trigger, optional window and action, and names or
 * numbers become values. The first bad line ends the parse. The helpers below report only what is
 * wrong, and parseEventScript puts the line number in front.
 */
#include "host/runner/event_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <strings.h>

#include "native/kernel_calls/messages.h"

namespace vantu::runner {

namespace {

// Takes the whole word or nothing: "12x", an empty word and a value beyond 64 bits are refused,
// and out is then left alone. The minus sign is checked first because strtoull accepts it and
// wraps, making "-1" the largest 64-bit value.
bool number(const std::string& word, uint64_t& out)
{
    if (word.empty() || word[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    out = value;
    return true;
}

std::string lowerCase(std::string word)
{
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool parseLine(const std::vector<std::string>& words, protocol::InputRule& rule, std::string& why)
{
    size_t i = 0;
    // Past the last word this gives an empty string, which no number or keyword matches, so a
    // missing word ends in the same error as a wrong one.
    auto next = [&]() -> std::string { return i < words.size() ? words[i++] : std::string(); };
    uint64_t value;
    std::string trigger = lowerCase(next());
    if (trigger == "after-frame") {
        std::string frame = next();
        if (!number(frame, value) || value == 0 || value > 0xFFFFFFFF) {
            why = "after-frame needs a frame number from 1: '" + frame + "'";
            return false;
        }
        rule.trigger = protocol::RuleTrigger::AfterFrame;
        rule.when = static_cast<uint32_t>(value);
    } else if (trigger == "after-ms") {
        std::string delay = next();
        // noWake itself is refused too, so a delay can't be mistaken for that marker.
        if (!number(delay, value) || value >= protocol::noWake) {
            why = "after-ms needs a number of milliseconds: '" + delay + "'";
            return false;
        }
        rule.trigger = protocol::RuleTrigger::AfterMs;
        rule.when = static_cast<uint32_t>(value);
    } else if (trigger == "on-idle") {
        rule.trigger = protocol::RuleTrigger::OnIdle;
    } else {
        why = "a rule starts with after-frame, after-ms or on-idle";
        return false;
    }
    std::string action = next();
    // Lower case is used just for comparing; action keeps its spelling so that the error below can
    // quote what was written.
    if (lowerCase(action) == "window") {
        std::string window = next();
        if (!number(window, value) || value == 0 || value > 0xFFFFFFFF) {
            why = "window needs a window number from 1: '" + window + "'";
            return false;
        }
        rule.window = static_cast<uint32_t>(value);
        action = next();
    }
    if (lowerCase(action) == "close") {
        rule.message = WM_CLOSE;
    } else if (lowerCase(action) == "post") {
        std::string name = next();
        if (!parseMessage(name, rule.message)) {
            why = "unknown message '" + name + "'";
            return false;
        }
        // Both parameters are optional, in this order: "post WM_KEYDOWN 0x41" sets wParam to 65
        // and leaves lParam at the rule's default.
        for (uint64_t* slot : {&rule.wParam, &rule.lParam}) {
            if (i == words.size())
                break;
            std::string word = next();
            if (!number(word, *slot)) {
                why = "not a number: '" + word + "'";
                return false;
            }
        }
    } else {
        why = "expected close or post, found '" + action + "'";
        return false;
    }
    // Words left over are an error, not ignored: "on-idle close 5" stops here at '5'.
    if (i != words.size()) {
        why = "unexpected '" + words[i] + "' at the end";
        return false;
    }
    return true;
}

} // namespace

bool parseMessage(const std::string& word, uint32_t& out)
{
    // Names are tried before numbers; a number must fit the 32 bits of a message.
    for (const NamedValue& m : windowMessageNames)
        if (strcasecmp(word.c_str(), m.name) == 0) {
            out = static_cast<uint32_t>(m.value);
            return true;
        }
    uint64_t value;
    if (!number(word, value) || value > 0xFFFFFFFF)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool parseEventScript(const std::string& text, std::vector<ScriptRule>& rules, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        // Without a '#', find gives npos and substr keeps the whole line. Blank and comment lines
        // still count in lineNumber.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        ScriptRule rule;
        rule.line = lineNumber;
        std::string why;
        if (!parseLine(words, rule.rule, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        // Rules from the lines before a bad one stay in the vector when the parse fails.
        rules.push_back(rule);
    }
    return true;
}

} // namespace vantu::runner
