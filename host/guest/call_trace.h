// Call thunks: with a traced run, the loader binds each of the program's
// imports to a thunk of its own (the bytes are in the arch headers) that
// reports the call with its arguments, caller and time (ApiCall), runs the
// export, and reports its result (ApiReturn). Ordinary runs have none, so
// they pay nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::guest {

struct CallThunkRequest {
    uint64_t target = 0;        // the export (or the guard) the thunk sends the call to
    unsigned argumentCount = 0; // how many arguments a report shows
};

// Makes one thunk per request, its index in `requests` the traced import's
// number, in memory that is executable from then on. Runs before the
// process is sealed: no memory becomes executable after that. False with
// why when the memory cannot be had.
bool makeCallThunks(const std::vector<CallThunkRequest>& requests, std::vector<uint64_t>& thunks, std::string& why);

// For the crash report's backtrace, which must see through the thunks:
// the caller's return address that an entry thunk swapped for the return
// thunk's, when `value` was read from the stack at `slot` and is the
// return thunk's (any other value comes back as it is);
uint64_t returnAddressBehindThunk(uint64_t slot, uint64_t value);
// and the export an entry thunk at `address` sends its calls to
// (`address` itself when it is no entry thunk).
uint64_t callThunkTarget(uint64_t address);

} // namespace vantu::guest
