// Standard output and standard error: what the program writes reaches the
// debug log one line at a time (the log is the system's only output). A
// line is sent at its line feed, or when it fills the buffer; an unfinished
// last line stays unsent, since nothing tells the module the program ends.
#include "compat/runtime_state.h"
#include "frame/module_lines.h"

namespace {

constexpr int endOfFile = -1;
constexpr size_t lineCapacity = 256;

// One buffer for both streams: they share the log, in the order written.
char16_t pending[lineCapacity + 1];
size_t pendingLength = 0;

void sendPending()
{
    pending[pendingLength] = 0;
    logLine(line::outputLine, reinterpret_cast<uintptr_t>(pending));
    pendingLength = 0;
}

} // namespace

extern "C" int CDECL fputc(int character, StreamRecord* stream)
{
    if (stream != &streams[1] && stream != &streams[2])
        return endOfFile;
    auto byte = static_cast<unsigned char>(character);
    if (byte == '\n') {
        sendPending();
        return byte;
    }
    pending[pendingLength++] = byte;
    if (pendingLength == lineCapacity)
        sendPending();
    return byte;
}
