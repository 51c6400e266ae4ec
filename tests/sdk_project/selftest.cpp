// A test of the project's own, run by ctest through the runner (the
// toolchain file's emulator): its exit code decides, 0 for a pass.
#include <vantu.h>

struct Counter {
    virtual ~Counter() = default;
    virtual int next() { return ++value; }
    int value = 0;
};

int main()
{
    Counter* counter = new Counter;
    counter->next();
    int result = counter->next() == 2 ? 0 : 1;
    delete counter;
    vantuDebugLog(L"selftest ends with %u", static_cast<uint64_t>(result), 0);
    return result;
}
