#include "host/runner/event_script.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vantu::runner {

namespace {

struct NamedMessage {
    const char* name;
    uint32_t number;
};

const NamedMessage messageNames[] = {
    {"WM_NULL", 0x0000},        {"WM_DESTROY", 0x0002},     {"WM_MOVE", 0x0003},
    {"WM_SIZE", 0x0005},        {"WM_ACTIVATE", 0x0006},    {"WM_SETFOCUS", 0x0007},
    {"WM_KILLFOCUS", 0x0008},   {"WM_PAINT", 0x000F},       {"WM_CLOSE", 0x0010},
    {"WM_QUIT", 0x0012},        {"WM_KEYDOWN", 0x0100},     {"WM_KEYUP", 0x0101},
    {"WM_CHAR", 0x0102},        {"WM_COMMAND", 0x0111},     {"WM_TIMER", 0x0113},
    {"WM_MOUSEMOVE", 0x0200},   {"WM_LBUTTONDOWN", 0x0201}, {"WM_LBUTTONUP", 0x0202},
    {"WM_RBUTTONDOWN", 0x0204}, {"WM_RBUTTONUP", 0x0205},   {"WM_MOUSEWHEEL", 0x020A},
    {"WM_USER", 0x0400},
};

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

bool message(const std::string& word, uint32_t& out)
{
    for (const NamedMessage& m : messageNames)
        if (word == m.name) {
            out = m.number;
            return true;
        }
    uint64_t value;
    if (!number(word, value) || value > 0xFFFFFFFF)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool parseLine(const std::vector<std::string>& words, protocol::FrameRule& rule, std::string& why)
{
    size_t i = 0;
    auto next = [&]() -> std::string { return i < words.size() ? words[i++] : std::string(); };
    uint64_t value;
    if (next() != "after-frame") {
        why = "a rule starts with after-frame";
        return false;
    }
    std::string frame = next();
    if (!number(frame, value) || value == 0 || value > 0xFFFFFFFF) {
        why = "after-frame needs a frame number from 1: '" + frame + "'";
        return false;
    }
    rule.frame = static_cast<uint32_t>(value);
    std::string action = next();
    if (action == "window") {
        std::string window = next();
        if (!number(window, value) || value == 0 || value > 0xFFFFFFFF) {
            why = "window needs a window number from 1: '" + window + "'";
            return false;
        }
        rule.window = static_cast<uint32_t>(value);
        action = next();
    }
    if (action == "close") {
        rule.message = wmClose;
    } else if (action == "post") {
        std::string name = next();
        if (!message(name, rule.message)) {
            why = "unknown message '" + name + "'";
            return false;
        }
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
    if (i != words.size()) {
        why = "unexpected '" + words[i] + "' at the end";
        return false;
    }
    return true;
}

} // namespace

bool parseEventScript(const std::string& text, std::vector<protocol::FrameRule>& rules, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        protocol::FrameRule rule;
        std::string why;
        if (!parseLine(words, rule, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        rules.push_back(rule);
    }
    return true;
}

} // namespace vantu::runner
