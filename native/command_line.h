// The exported command-line variable (wcmdln on i386, _wcmdln on x86-64).
#pragma once

// Points at u"_wcmdln TODO" from load and at u"_wcmdln" once
// initialisation has begun.
extern "C" const char16_t* commandLine;

namespace native {

void setStartedCommandLine();

} // namespace native
