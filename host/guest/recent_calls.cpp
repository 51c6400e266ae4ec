#include "host/guest/recent_calls.h"

#include <algorithm>
#include <array>

#include "host/common/hex.h"
#include "native/kernel_calls/calls.h"

namespace vantu::guest {

namespace {

struct RecentCall {
    uint32_t number = 0;
    uint64_t result = 0;
    std::string text;
};

// A ring: next is where the following call goes, count how many are kept.
std::array<RecentCall, recentCallCount> ring;
size_t next = 0;
size_t count = 0;

// A crash report line stays short whatever the program logged.
constexpr size_t maxTextLength = 120;

} // namespace

void noteKernelCall(uint32_t number, uint64_t result, const std::string& text)
{
    RecentCall& call = ring[next];
    call.number = number;
    call.result = result;
    call.text.assign(text, 0, std::min(text.size(), maxTextLength));
    while (!call.text.empty() && call.text.back() == '\n')
        call.text.pop_back();
    next = (next + 1) % ring.size();
    count = std::min(count + 1, ring.size());
}

std::vector<std::string> recentKernelCalls()
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        const RecentCall& call = ring[(next + ring.size() - count + i) % ring.size()];
        const KernelCallInfo* info = findKernelCall(call.number);
        std::string line = info ? info->name : "call " + std::to_string(call.number);
        if (!call.text.empty())
            line += " \"" + call.text + "\"";
        lines.push_back(line + " -> " + hex(call.result));
    }
    return lines;
}

} // namespace vantu::guest
