// Painting: BeginPaint, EndPaint and FillRect, the last against the plain
// per-pixel rule in tests/support/fillrect_reference.h.
#include "tests/support/fillrect_reference.h"
#include "user32_fixture.h"

namespace vantu::test::user32 {
namespace {

// These values are a copy taken when the window is first painted. Tests that later change the
// description in guest memory do not change the copy, so width and height here may differ from
// what FillRect sees.
struct Framebuffer {
    uint64_t hwnd = 0;
    uint64_t windowId = 0;
    // The device context is the address of a description inside the Window: the pixel address at
    // offset 0, the width at 8 and the height at 12.
    uint64_t hdc = 0;
    uint64_t pixels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class User32Painting : public User32Test {
protected:
    // A window whose framebuffer exists: created with this size and
    // painted once.
    Framebuffer paintable(int32_t width, int32_t height)
    {
        CreatedWindow window = makeWindow(u"Canvas", 0, width, height);
        Framebuffer fb;
        fb.hwnd = window.hwnd;
        fb.windowId = window.windowId;
        // The first BeginPaint is what brings the framebuffer into being, so it has to come before
        // the description is read. The PAINTSTRUCT is scratch and is not looked at again.
        fb.hdc = call("BeginPaint", {Arg::ptr(window.hwnd), Arg::ptr(guest.allocate(layout.paintSize()))}).value;
        EXPECT_EQ(fb.hdc, window.hwnd + layout.windowFramebuffer());
        // The pixel address is read as 64 bits in both builds, but on i386 only the low half is
        // used as an address, so the upper half is masked off.
        fb.pixels = guest.readU64(fb.hdc);
        if (!guest.is64())
            fb.pixels &= 0xFFFFFFFF;
        // The size is read back from the description and not copied from the arguments, so a test
        // that relies on it can assert it.
        fb.width = readU32(fb.hdc + 8);
        fb.height = readU32(fb.hdc + 12);
        return fb;
    }

    std::vector<uint32_t> readWords(uint64_t address, size_t count)
    {
        auto bytes = guest.read(address, count * 4);
        std::vector<uint32_t> words(count);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }

    void writeWords(uint64_t address, const std::vector<uint32_t>& words)
    {
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        guest.write(address, bytes);
    }

    // Distinct words, so that a store to the wrong place shows.
    static std::vector<uint32_t> background(size_t count)
    {
        // The words differ from one another for any count used here, and they lie far above both
        // the pattern values and the border word 0xAA0000. An untouched word therefore cannot be
        // mistaken for a filled one.
        std::vector<uint32_t> words(count);
        for (size_t i = 0; i < count; ++i)
            words[i] = 0x5A000000u + static_cast<uint32_t>(i);
        return words;
    }

    // The order is that of a RECT in memory. Negative coordinates keep their bits: -5 is stored as
    // 0xFFFFFFFB.
    static std::vector<uint32_t> rectWords(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        return {static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right),
                static_cast<uint32_t>(bottom)};
    }

    CallResult fillRect(uint64_t hdc, uint64_t rect, uint64_t brush = 0)
    {
        return call("FillRect", {Arg::ptr(hdc), Arg::ptr(rect), Arg::ptr(brush)});
    }
};

// The right and bottom edges are exclusive, so 5, 5, 6, 6 is a single pixel and equal edges make
// an empty rectangle.
struct RectCase {
    const char* what;
    int32_t left, top, right, bottom;
};

// The whole PAINTSTRUCT is filled with 0xCD first, so each byte BeginPaint writes outside the 16
// bytes of rcPaint shows up in the loop at the end.
TEST_P(User32Painting, BeginPaintFetchesTheFramebufferAndFillsOnlyRcPaint)
{
    CreatedWindow window = makeWindow();
    uint64_t paint = guest.allocate(layout.paintSize());
    std::vector<uint8_t> filler(layout.paintSize(), 0xCD);
    guest.write(paint, filler);

    CallResult begun = call("BeginPaint", {Arg::ptr(window.hwnd), Arg::ptr(paint)});
    EXPECT_EQ(begun.value, window.hwnd + layout.windowFramebuffer());
    EXPECT_LOG(begun.trace, {line("beginPaintCalled"), line("beginPaintDone")});
    auto fetches = begun.trace.kernelCalls(callGetOrCreateWindowFramebuffer);
    ASSERT_EQ(fetches.size(), 1u);
    auto record = fetches[0].as<WindowFramebufferRecord>();
    EXPECT_EQ(record.windowId, window.windowId);
    // The kernel is given the same address that BeginPaint returns, so the description it works on
    // is the caller's device context.
    EXPECT_EQ(record.framebufferInfo, begun.value);

    auto after = guest.read(paint, layout.paintSize());
    // The window is created without a size of its own, hence the default framebuffer size. The
    // rectangle runs from 0, 0 to the width and height.
    const int32_t expected[4] = {0, 0, static_cast<int32_t>(defaultFramebufferWidth),
                                 static_cast<int32_t>(defaultFramebufferHeight)};
    EXPECT_EQ(std::memcmp(after.data() + layout.paintRect(), expected, 16), 0) << "rcPaint";
    // hdc, fErase and everything after rcPaint keep the caller's bytes.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i >= layout.paintRect() && i < layout.paintRect() + 16)
            continue;
        EXPECT_EQ(after[i], 0xCD) << "byte " << i;
    }
}

// A size other than the default shows that rcPaint is taken from this window's framebuffer: right,
// at offset 8, becomes 10 and bottom, at offset 12, becomes 7.
TEST_P(User32Painting, RcPaintFollowsTheFramebuffer)
{
    CreatedWindow window = makeWindow(u"Sized", 0, 10, 7);
    uint64_t paint = guest.allocate(layout.paintSize());
    call("BeginPaint", {Arg::ptr(window.hwnd), Arg::ptr(paint)});
    EXPECT_EQ(readU32(paint + layout.paintRect() + 8), 10u);
    EXPECT_EQ(readU32(paint + layout.paintRect() + 12), 7u);

    // Without a PAINTSTRUCT the framebuffer is still fetched.
    CallResult begun = call("BeginPaint", {Arg::ptr(window.hwnd), Arg::ptr(0)});
    EXPECT_EQ(begun.value, window.hwnd + layout.windowFramebuffer());
    EXPECT_LOG(begun.trace, {line("beginPaintCalled"), line("beginPaintDone")});
    EXPECT_EQ(begun.trace.kernelCalls(callGetOrCreateWindowFramebuffer).size(), 1u);
}

// The PAINTSTRUCT is null and the call still succeeds, so what is presented is found from the
// window handle alone. The kernel gets the address of the description and the window id.
TEST_P(User32Painting, EndPaintPresents)
{
    Framebuffer fb = paintable(8, 8);
    CallResult ended = call("EndPaint", {Arg::ptr(fb.hwnd), Arg::ptr(0)});
    EXPECT_EQ(ended.value, 1u);
    EXPECT_LOG(ended.trace, {line("endPaintCalled"), line("endPaintDone")});
    auto swaps = ended.trace.kernelCalls(callSwapWindowFramebuffer);
    ASSERT_EQ(swaps.size(), 1u);
    auto record = swaps[0].as<WindowFramebufferRecord>();
    EXPECT_EQ(record.framebufferInfo, fb.hdc);
    EXPECT_EQ(record.windowId, fb.windowId);
}

TEST_P(User32Painting, FillRectFollowsThePixelRule)
{
    Framebuffer fb = paintable(37, 23);
    // The cases below are written for exactly this size, such as the one whose right edge equals
    // the width. With another size their names would no longer describe them.
    ASSERT_EQ(fb.width, 37u);
    ASSERT_EQ(fb.height, 23u);
    const size_t words = size_t{fb.width} * fb.height;
    // The list pairs ordinary rectangles with ones that cross, touch or miss each edge. In the
    // extreme case right minus left is 4294967295, which overflows a signed 32-bit width, so
    // clipping has to work without that subtraction going wrong.
    const RectCase cases[] = {
        {"whole framebuffer", 0, 0, 37, 23},
        {"inside", 2, 2, 6, 6},
        {"one pixel", 5, 5, 6, 6},
        {"over the left and top edges", -5, -4, 4, 3},
        {"over the right edge", 30, 3, 45, 9},
        {"over the bottom edge", 3, 20, 9, 40},
        {"over the bottom right corner", 33, 20, 50, 40},
        {"over every edge", -10, -10, 100, 100},
        {"right edge exactly at the width", 20, 4, 37, 8},
        {"one full row", 0, 7, 37, 8},
        {"one full column", 11, 0, 12, 23},
        {"row 0 from column 3", 3, 0, 20, 5},
        {"widths around a vector", 1, 1, 18, 4},
        {"entirely left", -20, 2, -1, 9},
        {"entirely above", 0, -9, 10, -1},
        {"entirely right", 40, 0, 50, 10},
        {"entirely below", 0, 23, 10, 30},
        {"empty: left equals right", 5, 5, 5, 9},
        {"empty: top equals bottom", 5, 5, 9, 5},
        {"inverted", 9, 9, 5, 5},
        {"extreme coordinates", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {"extreme negative", INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1},
    };
    uint64_t rect = guest.allocate(16);
    uint64_t brush = 0;
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Pixels are reset for each case, and the model starts from the same words, so nothing
        // drawn by an earlier case can hide an error.
        writeWords(fb.pixels, background(words));
        writeWords(rect, rectWords(c.left, c.top, c.right, c.bottom));
        // The model holds its own copy of the three areas the rule reads: pixels, description and
        // rectangle. They are copied before the real fill runs, so both start from the same state.
        WordMemory model(guest.is64());
        model.addRegion(fb.pixels, background(words));
        model.addRegion(fb.hdc, readWords(fb.hdc, 4));
        model.addRegion(rect, readWords(rect, 4));
        referenceFillRect(model, fb.hdc, rect);

        // The brush changes nothing: vary it from case to case.
        CallResult filled = fillRect(fb.hdc, rect, brush);
        // The sequence starts 0, 0x1235, 0x91A8. It grows past 64 bits in the later cases, where
        // unsigned arithmetic simply wraps.
        brush = brush * 7 + 0x1235;
        EXPECT_EQ(filled.value, 1u);
        EXPECT_LOG(filled.trace, {line("fillRectCalled"), line("fillRectDone")});
        // The two calls are the two log lines: filling goes straight to guest memory and asks
        // nothing of the kernel.
        EXPECT_EQ(filled.trace.kernelCalls().size(), 2u);
        auto actual = readWords(fb.pixels, words);
        const auto& expected = model.region(fb.pixels);
        // Only the first wrong word is reported; a fill that is wrong throughout would otherwise
        // print up to 851 failures for one case.
        for (size_t i = 0; i < words; ++i) {
            if (actual[i] != expected[i]) {
                ADD_FAILURE() << "word at column " << i % fb.width << ", row " << i / fb.width << ": 0x" << std::hex
                              << actual[i] << ", expected 0x" << expected[i];
                break;
            }
        }
        EXPECT_EQ(readWords(rect, 4), model.region(rect)) << "the rectangle is only read";
    }
}

TEST_P(User32Painting, FillRectOnATenByTenFramebuffer)
{
    // The rule's own examples, spelled out.
    Framebuffer fb = paintable(10, 10);
    uint64_t rect = guest.allocate(16);
    writeWords(rect, {0, 0, 10, 10});
    fillRect(fb.hdc, rect);
    auto words = readWords(fb.pixels, 100);
    // Row 2, column 3 gives 130050 + 768 + 1 = 130819.
    EXPECT_EQ(words[2 * 10 + 3], 2u * 65025 + 3 * 256 + (3 ^ 2));
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(words[i], 0xAA0000u) << "row 0";
        EXPECT_EQ(words[9 * 10 + i], 0xAA0000u) << "row 9";
        EXPECT_EQ(words[i * 10], 0xAA0000u) << "column 0";
        EXPECT_EQ(words[i * 10 + 9], 0xAA0000u) << "column 9";
    }

    writeWords(fb.pixels, background(100));
    // This covers columns and rows 2 to 5. Column 5 and row 5 become border, but column 2 and row
    // 2 do not: the word at 2,2 is the pattern value 130562. On the left and top, the border
    // belongs to column 0 and row 0 of the framebuffer, not to the rectangle's own edge.
    writeWords(rect, {2, 2, 6, 6});
    fillRect(fb.hdc, rect);
    words = readWords(fb.pixels, 100);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 10; ++x) {
            uint32_t word = words[y * 10 + x];
            if (x < 2 || x > 5 || y < 2 || y > 5)
                EXPECT_EQ(word, background(100)[y * 10 + x]) << x << "," << y;
            else if (x == 5 || y == 5)
                EXPECT_EQ(word, 0xAA0000u) << x << "," << y;
            else
                EXPECT_EQ(word, y * 65025 + x * 256 + (x ^ y)) << x << "," << y;
        }
    }
}

TEST_P(User32Painting, FillRectWithTheRectangleInsideThePixels)
{
    // The rectangle is re-read at every row, so the fill's own stores may
    // change it: the words must still be exactly the rule's.
    Framebuffer fb = paintable(16, 12);
    const size_t words = 16 * 12;
    struct Placed {
        const char* what;
        // The index counts words from the first pixel, as row * 16 + column, and the RECT takes
        // four words from there.
        size_t rectWord; // where in the framebuffer the RECT lies
        int32_t left, top, right, bottom;
    };
    // In the first case the RECT sits in row 3, columns 4 to 7, so rows 1 and 2 are drawn before
    // it is hit. In the third it starts at column 15 and runs on into row 3: left is in the single
    // filled column, while top, right and bottom lie in columns 0 to 2, out of reach.
    const Placed cases[] = {
        {"inside the filled area", 3 * 16 + 4, 2, 1, 10, 8},
        {"left and top overwritten by the first row", 0 * 16 + 2, 0, 0, 12, 9},
        {"only left overwritten", 2 * 16 + 15, 15, 2, 16, 11},
        {"next to the filled columns", 4 * 16 + 10, 1, 1, 10, 11},
        {"below the filled rows", 10 * 16 + 0, 0, 0, 16, 9},
        {"in the last row, reached late", 11 * 16 + 1, 0, 5, 16, 12},
    };
    for (const Placed& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> initial = background(words);
        initial[c.rectWord] = static_cast<uint32_t>(c.left);
        initial[c.rectWord + 1] = static_cast<uint32_t>(c.top);
        initial[c.rectWord + 2] = static_cast<uint32_t>(c.right);
        initial[c.rectWord + 3] = static_cast<uint32_t>(c.bottom);
        writeWords(fb.pixels, initial);
        uint64_t rect = fb.pixels + c.rectWord * 4;
        WordMemory model(guest.is64());
        // The rectangle gets no region of its own. It lies within the pixels, so the model's
        // stores change it just as the real fill's stores do.
        model.addRegion(fb.pixels, initial);
        model.addRegion(fb.hdc, readWords(fb.hdc, 4));
        referenceFillRect(model, fb.hdc, rect);

        EXPECT_EQ(fillRect(fb.hdc, rect).value, 1u);
        EXPECT_EQ(readWords(fb.pixels, words), model.region(fb.pixels));
    }
}

TEST_P(User32Painting, FillRectThatOverwritesTheDescription)
{
    // A framebuffer description whose pixels are the description itself:
    // the stores change the width and height while the fill runs, and the
    // rule reads them at every pixel. Only words of the 24-byte description
    // are in reach.
    Framebuffer fb = paintable(4, 4);
    // The first two words point back at the description, so column n of row 0 is word n of this
    // list: word 2 is the width, 3, and word 3 is the height, 1.
    const std::vector<uint32_t> description = {
        static_cast<uint32_t>(fb.hdc), static_cast<uint32_t>(fb.hdc >> 32), 3, 1, 0, 0};
    writeWords(fb.hdc, description);
    uint64_t rect = guest.allocate(16);
    // The fill starts at column 2, on the width itself. With the width still 3 it would stop after
    // that one word; the stored value is larger, so columns 3 and 4 come into reach. The right
    // edge of 5 stops it there, and the pixel address in words 0 and 1 is left alone.
    writeWords(rect, {2, 0, 5, 1});
    WordMemory model(guest.is64());
    model.addRegion(fb.hdc, description);
    model.addRegion(rect, readWords(rect, 4));
    referenceFillRect(model, fb.hdc, rect);
    // Word 4 starts as 0 and changes only if the rule went on past column 2. This guards the test
    // itself: without it, a reference that stopped early would leave nothing to compare.
    ASSERT_NE(model.region(fb.hdc)[4], 0u) << "the case reaches past the first width";

    EXPECT_EQ(fillRect(fb.hdc, rect).value, 1u);
    EXPECT_EQ(readWords(fb.hdc, 6), model.region(fb.hdc));
}

TEST_P(User32Painting, FillRectOnAnEmptyFramebufferWritesNothing)
{
    Framebuffer fb = paintable(6, 6);
    uint64_t rect = guest.allocate(16);
    writeWords(rect, rectWords(-3, -3, 10, 10));
    // Only the size in the description changes. The pixel address still points at 36 real words,
    // so a fill that ignored a zero width or height would leave its mark on the background.
    for (auto [width, height] : {std::pair{0u, 6u}, std::pair{6u, 0u}, std::pair{0u, 0u}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        writeWords(fb.pixels, background(36));
        writeU32(fb.hdc + 8, width);
        writeU32(fb.hdc + 12, height);
        CallResult filled = fillRect(fb.hdc, rect);
        EXPECT_EQ(filled.value, 1u);
        EXPECT_LOG(filled.trace, {line("fillRectCalled"), line("fillRectDone")});
        EXPECT_EQ(readWords(fb.pixels, 36), background(36));
    }
}

// A device context is accepted only at the exact address of a description within a created window;
// the window handle and an address 8 bytes into the description are both refused. FillRect returns
// 1 and logs both lines even then, so the untouched pixels are the only evidence.
TEST_P(User32Painting, FillRectDrawsOnlyThroughItsOwnDeviceContexts)
{
    Framebuffer fb = paintable(6, 6);
    uint64_t rect = guest.allocate(16);
    writeWords(rect, {0, 0, 6, 6});
    // A forged description in scratch memory that points at scratch pixels.
    uint64_t scratchPixels = guest.allocate(36 * 4);
    writeWords(scratchPixels, background(36));
    uint64_t forged = guest.allocate(24);
    // These are the pixel address, width and height in the right places, so if the address were
    // accepted the fill would show in the scratch pixels.
    writeWords(forged, {static_cast<uint32_t>(scratchPixels), static_cast<uint32_t>(scratchPixels >> 32), 6, 6});
    writeWords(fb.pixels, background(36));

    struct Case {
        const char* what;
        uint64_t hdc;
        uint64_t rect;
    };
    const Case cases[] = {
        {"null", 0, rect},
        {"all ones", allOnes(), rect},
        {"unmapped", guest.unmappedAddress(), rect},
        {"a forged description", forged, rect},
        {"the window handle", fb.hwnd, rect},
        {"inside the description", fb.hdc + 8, rect},
        {"no rectangle", fb.hdc, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallResult filled = fillRect(c.hdc, c.rect);
        EXPECT_EQ(filled.value, 1u);
        EXPECT_LOG(filled.trace, {line("fillRectCalled"), line("fillRectDone")});
        // Both areas are checked in each case: scratch pixels would betray the forged description,
        // the window's own pixels any of the other values.
        EXPECT_EQ(readWords(scratchPixels, 36), background(36));
        EXPECT_EQ(readWords(fb.pixels, 36), background(36));
    }
}

TEST_P(User32Painting, PaintingKeepsNoState)
{
    // A device context kept from an earlier BeginPaint still draws, with
    // the description as it stands now.
    Framebuffer fb = paintable(6, 6);
    call("EndPaint", {Arg::ptr(fb.hwnd), Arg::ptr(0)});
    writeWords(fb.pixels, background(36));
    // The fill must use the width found in memory at the time of the call. The rectangle still
    // asks for 6 columns and is cut to 3.
    writeU32(fb.hdc + 8, 3); // a narrower framebuffer over the same pixels
    uint64_t rect = guest.allocate(16);
    writeWords(rect, {0, 0, 6, 6});
    fillRect(fb.hdc, rect);
    auto words = readWords(fb.pixels, 36);
    // With 3 words to a row, pixel 1,1 is word 4; the old width of 6 would have put it at word 7.
    // It lies on no border, so it holds the pattern value.
    EXPECT_EQ(words[3 * 1 + 1], fillPattern(1, 1)) << "row 1 starts 3 words in";
    EXPECT_EQ(words[18], background(36)[18]) << "past 3 x 6 words nothing is written";
}

// The fixture masks pixel addresses on i386 and the model is told the word size, so the painting
// tests are meant to run for both builds.
VANTU_BOTH_ARCHS(User32Painting);

} // namespace
} // namespace vantu::test::user32
