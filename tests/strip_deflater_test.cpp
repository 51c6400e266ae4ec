// A buffer compressed in strips is one zlib stream that gives back every
// byte (its Adler-32 checked by zlib), whatever its size against the
// strips' and however many helper threads share them, and the same stream
// with helpers or without; a stream that would not fit its room is
// refused, never written past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "host/runner/strip_deflater.h"

namespace {

using vantu::runner::StripDeflater;

std::vector<uint8_t> bytesOf(size_t size, bool noisy)
{
    std::vector<uint8_t> bytes(size);
    uint32_t seed = 7;
    for (size_t k = 0; k < size; ++k) {
        seed = seed * 1103515245 + 12345;
        bytes[k] = noisy ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>((k / 300) * 11);
    }
    return bytes;
}

std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream, size_t expected, int& result)
{
    std::vector<uint8_t> out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    result = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
    out.resize(size);
    return out;
}

TEST(StripDeflater, EveryByteComesBackFromOneStreamWhoeverCompressesIt)
{
    const size_t strip = StripDeflater::stripBytes;
    const size_t sizes[] = {0, 1, strip - 1, strip, strip + 1, 3 * strip + 5, 921600, 6220800};
    std::vector<std::unique_ptr<StripDeflater>> deflaters;
    for (unsigned helpers : {0u, 1u, 3u, 7u}) {
        deflaters.push_back(std::make_unique<StripDeflater>(helpers));
        ASSERT_EQ(deflaters.back()->helpers(), helpers);
    }
    // The same deflaters serve one buffer after another.
    for (size_t size : sizes)
        for (bool noisy : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (noisy ? " noisy bytes" : " bytes in runs"));
            std::vector<uint8_t> bytes = bytesOf(size, noisy);
            std::vector<uint8_t> alone;
            for (auto& deflater : deflaters) {
                SCOPED_TRACE(std::to_string(deflater->helpers()) + " helpers");
                std::vector<uint8_t> stream(StripDeflater::bound(size));
                size_t length = deflater->compress(bytes.data(), size, stream.data(), stream.size());
                ASSERT_GT(length, 0u);
                stream.resize(length);
                int result = Z_ERRNO;
                std::vector<uint8_t> back = inflated(stream, size, result);
                ASSERT_EQ(result, Z_OK);
                EXPECT_TRUE(back == bytes);
                if (alone.empty())
                    alone = stream;
                else
                    EXPECT_TRUE(stream == alone) << "a different stream with helpers than without";
            }
        }
}

TEST(StripDeflater, RefusesAStreamThatDoesNotFitItsRoom)
{
    StripDeflater strips(3);
    std::vector<uint8_t> bytes = bytesOf(1u << 20, true);
    for (size_t room : {size_t{0}, size_t{5}, size_t{1000}, size_t{600000}}) {
        SCOPED_TRACE(room);
        constexpr uint8_t guard = 0xA5;
        std::vector<uint8_t> out(room + 64, guard);
        EXPECT_EQ(strips.compress(bytes.data(), bytes.size(), out.data(), room), 0u);
        for (size_t k = room; k < out.size(); ++k)
            ASSERT_EQ(out[k], guard) << "written past the room at " << k;
    }
    // and still serves one that fits
    std::vector<uint8_t> stream(StripDeflater::bound(bytes.size()));
    EXPECT_GT(strips.compress(bytes.data(), bytes.size(), stream.data(), stream.size()), 0u);
}

} // namespace
