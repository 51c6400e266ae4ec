// The loaded modules' pages carry the protection their section headers
// give, as the kernel holds it (the guest's /proc/PID/maps): code readable
// and executable, read-only data read only, writable data writable, the
// headers read only; and no page of an image is both writable and
// executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/guest.h"

namespace vantu::test {
namespace {

struct MappedRange {
    uint64_t start, end;
    std::string access; // "r-xp"
};

std::vector<MappedRange> mappings(pid_t pid)
{
    std::vector<MappedRange> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, access;
        fields >> range >> access;
        size_t dash = range.find('-');
        out.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                       std::stoull(range.substr(dash + 1), nullptr, 16), access.substr(0, 3)});
    }
    return out;
}

// The access of the page at address, "" when nothing is mapped there.
std::string accessAt(const std::vector<MappedRange>& maps, uint64_t address)
{
    for (const MappedRange& m : maps)
        if (address >= m.start && address < m.end)
            return m.access;
    return "";
}

std::string expectedAccess(uint32_t characteristics)
{
    constexpr uint32_t execute = 0x20000000, read = 0x40000000, write = 0x80000000;
    return std::string(characteristics & read ? "r" : "-") + (characteristics & write ? "w" : "-") +
           (characteristics & execute ? "x" : "-");
}

class ImageProtection : public testing::TestWithParam<Arch> { };
VANTU_BOTH_ARCHS(ImageProtection);

TEST_P(ImageProtection, EverySectionHasItsHeadersProtection)
{
    Guest guest(GetParam(), /*withCompatibility=*/true);
    std::vector<MappedRange> maps = mappings(guest.pid());
    ASSERT_FALSE(maps.empty()) << "the guest's maps are readable";
    ASSERT_FALSE(guest.images().empty());
    for (const ImageInfo& image : guest.images()) {
        EXPECT_EQ(accessAt(maps, image.base), "r--") << image.name << ": its headers";
        std::set<std::string> kinds;
        for (const SectionInfo& s : image.sections) {
            std::string want = expectedAccess(s.characteristics);
            kinds.insert(want);
            // Its first and last page.
            uint64_t span = std::max<uint64_t>(s.virtualSize, s.rawSize);
            for (uint64_t at : {s.address, s.address + ((span - 1) & ~uint64_t{4095})})
                EXPECT_EQ(accessAt(maps, at), want) << image.name << " " << s.name << " at " << std::hex << at;
        }
        EXPECT_GE(kinds.size(), 2u) << image.name << ": sections of different protections lie side by side";
        for (uint64_t page = image.base; page < image.base + image.size; page += 4096)
            EXPECT_NE(accessAt(maps, page), "rwx") << image.name << " at " << std::hex << page;
    }
}

} // namespace
} // namespace vantu::test
