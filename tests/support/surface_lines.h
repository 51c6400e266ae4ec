// A module's line by its id in the module's surface, for the lines a test
// expects an export to log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "surfaces/surfaces.h"

namespace vantu::test {

inline std::u16string surfaceLine(const char* module, const char* id)
{
    const vantu::surface::ModuleSurface* surface = vantu::surface::findModuleSurface(module);
    const char16_t* text = surface ? vantu::surface::lineText(*surface, id) : nullptr;
    EXPECT_NE(text, nullptr) << module << " has no line " << id;
    return text ? text : u"";
}

} // namespace vantu::test
