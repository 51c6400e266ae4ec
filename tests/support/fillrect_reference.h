// FillRect's pixel rule written as plainly as it is stated, over a model of
// the guest memory it touches, for tests to compare the module against.
//
// The rule: read the rectangle's top and bottom once; for each row y from
// top to bottom - 1 read its left and right; for each column x from left to
// right - 1, with the framebuffer description read at that moment, store
// the pattern word y * 65025 + x * 256 + (x ^ y) (32-bit, wrapping) at word
// y * width + x when 0 <= x < width and 0 <= y < height, and then the border
// word 0xAA0000 over it when x = 0, y = 0, y = bottom - 1 or x = right - 1
// and the bounds (read again) still hold.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace vantu::test {

// Words of guest memory at their addresses, in one or more regions.
class WordMemory {
public:
    explicit WordMemory(bool is64) : is64_(is64) { }

    void addRegion(uint64_t address, std::vector<uint32_t> words) { regions_[address] = std::move(words); }
    const std::vector<uint32_t>& region(uint64_t address) const { return regions_.at(address); }

    uint32_t& word(uint64_t address)
    {
        address = wrap(address);
        auto it = regions_.upper_bound(address);
        if (it != regions_.begin()) {
            --it;
            uint64_t offset = address - it->first;
            if (offset % 4 == 0 && offset / 4 < it->second.size())
                return it->second[offset / 4];
        }
        throw std::out_of_range("the fill touched memory outside the model");
    }
    int32_t i32(uint64_t address) { return static_cast<int32_t>(word(address)); }
    uint64_t u64(uint64_t address) { return word(address) | static_cast<uint64_t>(word(address + 4)) << 32; }

    // Addresses wrap with the build's address space.
    uint64_t wrap(uint64_t address) const { return is64_ ? address : address & 0xFFFFFFFFull; }
    bool is64() const { return is64_; }

private:
    bool is64_;
    std::map<uint64_t, std::vector<uint32_t>> regions_;
};

inline uint32_t fillPattern(int64_t x, int64_t y)
{
    uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    return uy * 65025u + ux * 256u + (ux ^ uy);
}

// Runs the rule with the FramebufferInfo at infoAddress and the RECT at
// rectAddress, both inside `memory`.
inline void referenceFillRect(WordMemory& memory, uint64_t infoAddress, uint64_t rectAddress)
{
    struct Description {
        uint64_t pixels;
        int64_t width;
        int64_t height;
    };
    auto describe = [&] {
        uint64_t pixels = memory.u64(infoAddress);
        return Description{memory.is64() ? pixels : pixels & 0xFFFFFFFFull, memory.word(infoAddress + 8),
                           memory.word(infoAddress + 12)};
    };
    const int64_t top = memory.i32(rectAddress + 4);
    const int64_t bottom = memory.i32(rectAddress + 12);
    // A pixel that fails the bounds test writes nothing, so nothing changes
    // and every later pixel of its row (larger x), or of the fill once y is
    // past the last row, fails too: stopping there changes no word and
    // keeps huge rectangles quick. Negative rows and columns never pass.
    for (int64_t y = top < 0 ? 0 : top; y < bottom; ++y) {
        const int64_t left = memory.i32(rectAddress);
        const int64_t right = memory.i32(rectAddress + 8);
        if (y >= describe().height)
            return;
        for (int64_t x = left < 0 ? 0 : left; x < right; ++x) {
            Description now = describe();
            if (!(x < now.width && y < now.height))
                break;
            uint64_t address = now.pixels + (static_cast<uint64_t>(y) * now.width + x) * 4;
            memory.word(address) = fillPattern(x, y);
            if (x == 0 || y == 0 || y == bottom - 1 || x == right - 1) {
                now = describe();
                if (x < now.width && y < now.height)
                    memory.word(address) = 0xAA0000;
            }
        }
    }
}

} // namespace vantu::test
