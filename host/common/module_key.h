// How an imported module's name finds a module: case-insensitively, with or
// without ".dll", as Windows matches them ("USER32.dll" is user32). The
// loader binds by it and `vantu imports` classifies by it.
#pragma once

#include <string>

namespace vantu {

inline std::string moduleKey(const std::string& importName)
{
    std::string key = importName;
    for (char& c : key)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0)
        key.resize(key.size() - 4);
    return key;
}

} // namespace vantu
