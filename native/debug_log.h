// The debug-log call with a DebugLogRecord built on the caller's stack.
#pragma once

#include "native/kernel_calls/records.h"
#include "native/kernel_gate.h"

namespace native {

inline uintptr_t debugLog(const char16_t* text, uint64_t value1, uint64_t value2)
{
    vantu::DebugLogRecord record;
    record.text = addressSlot(text);
    record.value1 = value1;
    record.value2 = value2;
    return kernelCall<vantu::callDebugLog>(&record);
}

} // namespace native
