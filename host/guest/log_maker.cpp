#include "host/guest/log_maker.h"

#include "host/guest/backtrace.h"
#include "host/guest/loader.h"
#include "host/guest/symbols.h"
#include "native/kernel_calls/modules.h"

namespace vantu::guest {

namespace {

// ntdll's own frames lie between the gate and whoever asked for the line:
// vantuDebugLog and the wrappers below it. Three are enough on both
// architectures; a few more leave room for a module's own helper.
constexpr size_t framesToMaker = 6;

// systemModules lists ntdll first.
const std::string ntdllName = systemModules[0];

bool isNtdll(const LoadedImage& image) { return image.isModule && image.name == ntdllName; }

} // namespace

// The caller is the first image outside ntdll on the walk, and only when
// the ntdll frame below it is an export's (vantuDebugLog, the gate's own
// vantuFastSystemCall): ntdll's start-up writes lines of its own, below
// which the stack holds nothing the walk can trust.
LogMakerName logMakerAt(const ucontext_t* uc)
{
    uint64_t inNtdll = 0;
    for (uint64_t address : callerAddresses(uc, framesToMaker)) {
        const LoadedImage* image = loader().containing(address);
        if (!image)
            break;
        if (isNtdll(*image)) {
            inNtdll = address;
            continue;
        }
        if (inNtdll == 0 || !exportStartingAt(functionStart(inNtdll)))
            break;
        // A module that ends a function with its line jumps into ntdll
        // instead of calling it, so the return address is its caller's:
        // the module is then the one that caller called.
        const LoadedImage* called = loader().containing(callTarget(address));
        if (called && !isNtdll(*called))
            image = called;
        protocol::LogMaker maker = !image->isModule         ? protocol::LogMaker::Program
                                   : image->isCompatibility ? protocol::LogMaker::Compatibility
                                                            : protocol::LogMaker::System;
        return {maker, displayName(*image)};
    }
    return {protocol::LogMaker::System, ntdllName + ".dll"};
}

} // namespace vantu::guest
