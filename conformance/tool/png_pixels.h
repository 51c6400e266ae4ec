// A PNG file's pixels as 0x00RRGGBB words, the framebuffer's own format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace conformance {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels; // row after row from the top
};

bool readPng(const std::filesystem::path& path, Picture& picture, std::string& error);

} // namespace conformance
