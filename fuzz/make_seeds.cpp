// Writes the fuzzer's seed corpus into OUT_DIR: the valid images of the
// test builder (PE32 and PE32+, DLL and program), and for every image given
// on the command line a copy, truncated copies and copies with a few bits
// flipped (mostly in the headers, where the parser looks first).
//
//   make_seeds OUT_DIR [IMAGE...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pe_builder.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Images larger than this are copied but not varied.
constexpr size_t variedLimit = 4u << 20;

void vary(const fs::path& out, const std::string& stem, const std::vector<uint8_t>& image, unsigned seed)
{
    write(out / (stem + ".orig"), image);
    if (image.size() > variedLimit)
        return;
    for (size_t size : {size_t{0x40}, size_t{0x100}, size_t{0x200}, size_t{0x400}, image.size() / 2, image.size() - 1})
        if (size < image.size())
            write(out / (stem + ".cut" + std::to_string(size)),
                  std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(size)));
    std::mt19937 random(seed);
    for (unsigned copy = 0; copy < 8; ++copy) {
        std::vector<uint8_t> flipped = image;
        // Half the copies are changed in the first 1 KiB only.
        size_t span = copy % 2 ? flipped.size() : std::min<size_t>(flipped.size(), 0x400);
        for (unsigned k = 0; k < 1 + copy; ++k) {
            size_t at = random() % span;
            flipped[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        write(out / (stem + ".flip" + std::to_string(copy)), flipped);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUT_DIR [IMAGE...]\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    unsigned seed = 1;
    for (bool is64 : {false, true})
        for (bool dll : {true, false}) {
            auto built = vantu::test::pe::build({.is64 = is64, .dll = dll});
            vary(out, std::string("builder") + (is64 ? "64" : "32") + (dll ? "dll" : "exe"), built.bytes, seed++);
        }
    int images = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> image = read(argv[i]);
        if (image.empty())
            continue;
        vary(out, std::to_string(i - 1) + "-" + fs::path(argv[i]).filename().string(), image, seed++);
        ++images;
    }
    std::printf("make_seeds: %d images and the builder's 4, varied, in %s\n", images, out.c_str());
    return 0;
}
