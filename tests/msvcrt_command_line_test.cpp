// msvcrt's data export _wcmdln: a pointer to the constant wide text "exe"
// in msvcrt's read-only data.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/guest.h"

using namespace vantu::test;

namespace {

constexpr uint32_t sectionWrite = 0x80000000;

class MsvcrtCommandLine : public ::testing::TestWithParam<Arch> { };

TEST_P(MsvcrtCommandLine, PointsAtTheConstantTextExe)
{
    Guest guest(GetParam());
    guest.start();
    // Two steps are needed: the export's address is that of the pointer variable, and reading it
    // gives the address of the text.
    uint64_t variable = guest.exportAddress("msvcrt", "_wcmdln");
    uint64_t text = guest.readPointer(variable);

    // Three UTF-16 little-endian units and the terminating zero, 8 bytes in all.
    const std::vector<uint8_t> exe = {'e', 0, 'x', 0, 'e', 0, 0, 0};
    EXPECT_EQ(guest.read(text, exe.size()), exe);

    const ImageInfo& msvcrt = guest.image("msvcrt");
    const SectionInfo* home = nullptr;
    // The whole text, terminator included, must fit in one section; ending exactly at the
    // section's end still counts.
    for (const SectionInfo& section : msvcrt.sections)
        if (text >= section.address && text + exe.size() <= section.address + section.virtualSize)
            home = &section;
    ASSERT_NE(home, nullptr) << "the text lies outside msvcrt's sections";
    EXPECT_EQ(home->characteristics & sectionWrite, 0u) << home->name;
}

VANTU_BOTH_ARCHS(MsvcrtCommandLine);

} // namespace
