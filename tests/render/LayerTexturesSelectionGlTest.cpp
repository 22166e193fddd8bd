// Selection textures: writing and reading at odd sizes, the CPU edits through the texture, combining
// with polygon masks, and the clip copy that is read again only after a selection edit ends.
#include "render/LayerTextures.h"
#include "render/SelectionMorphology.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LayerTexturesProbe.h"

#include <QOpenGLFunctions_4_5_Core>

#include <functional>

namespace tsln::render {
namespace {

// No canvas size is recorded here, so each test must set one before its first edit; without it the
// store creates no selection texture.
class LayerTexturesSelectionGlTest : public test::GlTest
{
protected:
    void SetUp() override
    {
        test::GlTest::SetUp();
        store = std::make_unique<LayerTextures>(gl());
        store->initialize();
    }
    void TearDown() override
    {
        store->shutdown();
        test::GlTest::TearDown();
    }
    // The selection texture as stored, read without the store.
    std::vector<uint8_t> stored(int32_t set, int size)
    {
        // Bypasses readSelection on purpose, so this works while the selection is switched off and
        // a fault in the store's own reading cannot hide one in its writing.
        return test::readTight(gl(), store->selectionTex(set), size, size, GL_RED, GL_UNSIGNED_BYTE, 1);
    }
    // Steps of 7 wrap at 256 and repeat only after 256 texels, so neighbours differ and shifted or
    // skewed rows are noticed. The seed keeps two patterns of one size apart.
    static std::vector<uint8_t> pattern(int size, int seed)
    {
        std::vector<uint8_t> out(size_t(size) * size);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(i * 7 + seed);
        return out;
    }

    test::LayerTexturesProbe probe() { return test::LayerTexturesProbe(*store); }

    std::unique_ptr<LayerTextures> store;
};

// Tightly packed rows at sizes whose rows are not a multiple of 4 bytes.
TEST_F(LayerTexturesSelectionGlTest, WriteAndReadKeepEveryTexelAtOddSizesAndRestoreThePixelStore)
{
    // GL assumes rows aligned to 4 bytes by default, so a width of 37 would be read as 40 bytes
    // per row unless the store sets the alignment. 64 is the case that works either way.
    for (int size : {1, 3, 37, 64}) {
        SCOPED_TRACE(size);
        const int32_t set = size;
        probe().canvasResolutions()[set] = size;
        const std::vector<uint8_t> bytes = pattern(size, size);
        {
            // Compared while the object is still alive, right after the store call. The inner
            // scope ends it before stored() does its independent read.
            const test::HostilePixelStore pixelStore(gl());
            EXPECT_TRUE(store->writeSelection(set, bytes, size));
            EXPECT_EQ(pixelStore.describe(), pixelStore.expected());
        }
        EXPECT_EQ(stored(set, size), bytes);

        store->setHasSelection(set, true);
        std::vector<uint8_t> back;
        int backSize = 0;
        {
            const test::HostilePixelStore pixelStore(gl());
            EXPECT_TRUE(store->readSelection(set, back, backSize, 0));
            EXPECT_EQ(pixelStore.describe(), pixelStore.expected());
        }
        EXPECT_EQ(backSize, size);
        EXPECT_EQ(back, bytes);
    }
}

TEST_F(LayerTexturesSelectionGlTest, WritesOfTheWrongShapeAreRefusedAndChangeNothing)
{
    const int size = 6;
    probe().canvasResolutions()[0] = size;
    const std::vector<uint8_t> before = pattern(size, 1);
    ASSERT_TRUE(store->writeSelection(0, before, size));
    // 35 bytes for a 6 by 6 canvas, so an upload that trusted the size argument would read past
    // the end of the vector.
    std::vector<uint8_t> short1 = pattern(size, 2);
    short1.pop_back();
    EXPECT_FALSE(store->writeSelection(0, short1, size));
    // Consistent in itself, 25 bytes for size 5, but not the canvas size of 6.
    EXPECT_FALSE(store->writeSelection(0, pattern(5, 2), 5));
    EXPECT_FALSE(store->writeSelection(0, {}, 0));
    // applySelectionMask returns nothing, so a refusal shows only in the unchanged pixels below.
    store->applySelectionMask(0, short1, size, false, false, 0);
    store->applySelectionMask(0, pattern(5, 3), 5, false, false, 0);
    EXPECT_EQ(stored(0, size), before);
    // No canvas, no texture.
    EXPECT_FALSE(store->writeSelection(1, pattern(4, 0), 4));
    EXPECT_EQ(store->selectionTex(1), 0u);
}

TEST_F(LayerTexturesSelectionGlTest, ReadingNeedsTheSelectionSwitchedOnAndCanDilateTheCopy)
{
    const int size = 5;
    probe().canvasResolutions()[0] = size;
    std::vector<uint8_t> dot(size * size, 0);
    // Index 12 is row 2, column 2, the centre of the 5 by 5 canvas, so growing by one texel stays
    // inside the edges.
    dot[12] = 255;
    ASSERT_TRUE(store->writeSelection(0, dot, size));
    // Placeholder contents and a size of -1, to tell an untouched output from a written one.
    std::vector<uint8_t> bytes{1, 2, 3};
    int got = -1;
    EXPECT_FALSE(store->readSelection(0, bytes, got, 0)); // texture has content, but switched off
    EXPECT_EQ(got, -1);
    store->setHasSelection(0, true);
    ASSERT_TRUE(store->readSelection(0, bytes, got, 1));
    std::vector<uint8_t> grown = dot;
    SelectionMorphology::dilate(grown, size, 1);
    EXPECT_EQ(bytes, grown);
    EXPECT_EQ(stored(0, size), dot); // the texture itself is not dilated
    store->setHasSelection(0, false);
    EXPECT_FALSE(store->hasSelection(0));
    EXPECT_EQ(stored(0, size), dot); // deselect keeps the pixels
}

TEST_F(LayerTexturesSelectionGlTest, FillClampsAndInvertCreatesAMissingSelection)
{
    const int size = 7;
    probe().canvasResolutions()[0] = size;
    // The edit needs a texture and creates one filled with 0 first, so the result is fully
    // selected and not undefined.
    store->selectionInvert(0); // never created: all 0, inverted to all 255
    EXPECT_EQ(stored(0, size), std::vector<uint8_t>(size * size, 255));
    EXPECT_FALSE(store->hasSelection(0)); // invert does not switch it on
    // Values outside 0 to 1 are clamped: 2.0 ends as 255 and -1.0 as 0. Halfway, 0.5 * 255 = 127.5
    // is stored as 128.
    store->selectionFill(0, 2.0f);
    EXPECT_EQ(stored(0, size), std::vector<uint8_t>(size * size, 255));
    store->selectionFill(0, -1.0f);
    EXPECT_EQ(stored(0, size), std::vector<uint8_t>(size * size, 0));
    store->selectionFill(0, 0.5f);
    EXPECT_EQ(stored(0, size), std::vector<uint8_t>(size * size, 128));
    const std::vector<uint8_t> p = pattern(size, 9);
    ASSERT_TRUE(store->writeSelection(0, p, size));
    store->selectionInvert(0);
    const std::vector<uint8_t> s = stored(0, size);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(s[i], 255 - p[i]) << i;
}

// The texture edits agree with the CPU morphology they are made of, region included.
TEST_F(LayerTexturesSelectionGlTest, GrowShrinkAndFeatherEditTheTextureWithinTheRegion)
{
    const int size = 9;
    probe().canvasResolutions()[0] = size;
    // A block of columns 2 to 6 and rows 3 to 5, leaving at least two texels of space on each side
    // for growing by 2.
    std::vector<uint8_t> start(size * size, 0);
    for (int y = 3; y <= 5; ++y)
        for (int x = 2; x <= 6; ++x)
            start[size_t(y) * size + x] = 255;
    // The wall cuts through the block at column 4, so an operation that ignored the region would
    // give a different result there.
    std::vector<uint8_t> region(size * size, 255);
    for (int y = 0; y < size; ++y)
        region[size_t(y) * size + 4] = 0; // a wall down the middle column

    struct Case {
        const char* what;
        std::function<void()> edit;
        std::function<void(std::vector<uint8_t>&)> expect;
    };
    // The expected bytes come from the same CPU routines applied to a copy, so this checks the
    // trip through the texture and the handling of arguments, not the morphology itself. A region
    // of one byte where 81 are needed counts as no region.
    const Case cases[] = {
        {"grow", [&] { store->selectionGrow(0, 2, region); },
         [&](std::vector<uint8_t>& e) { SelectionMorphology::dilate(e, size, 2, region); }},
        {"grow, region of the wrong size", [&] { store->selectionGrow(0, 1, {255}); },
         [&](std::vector<uint8_t>& e) { SelectionMorphology::dilate(e, size, 1); }},
        {"shrink", [&] { store->selectionShrink(0, 1, region); },
         [&](std::vector<uint8_t>& e) { SelectionMorphology::erode(e, size, 1, region); }},
        {"feather", [&] { store->selectionFeather(0, 2, region); },
         [&](std::vector<uint8_t>& e) { SelectionMorphology::boxFeather(e, size, 2, region); }},
        {"grow by 0", [&] { store->selectionGrow(0, 0, {}); }, [](std::vector<uint8_t>&) {}},
        {"feather by 0", [&] { store->selectionFeather(0, 0, {}); }, [](std::vector<uint8_t>&) {}},
    };
    for (const Case& c : cases) {
        // The starting pixels are written again for every case, so the edits do not build on one
        // another.
        ASSERT_TRUE(store->writeSelection(0, start, size));
        c.edit();
        std::vector<uint8_t> expected = start;
        c.expect(expected);
        EXPECT_EQ(stored(0, size), expected) << c.what;
    }
}

TEST_F(LayerTexturesSelectionGlTest, PolygonMasksReplaceAddOrSubtract)
{
    const int size = 4;
    probe().canvasResolutions()[0] = size;
    struct Case {
        const char* what;
        bool add, subtract;
        uint8_t expected;
    };
    // With 200 selected and a mask of 128, adding keeps the larger value, 200. Subtracting limits
    // the selection to the inverse of the mask, 255 - 128 = 127. Replacing gives 128, and with
    // both flags set the result is that of subtracting.
    for (const Case& c : {Case{"add", true, false, 200}, Case{"subtract", false, true, 127},
                          Case{"replace", false, false, 128}, Case{"subtract wins", true, true, 127}}) {
        store->selectionFill(0, 200.0f / 255.0f);
        store->applySelectionMask(0, std::vector<uint8_t>(size * size, 128), size, c.add, c.subtract, 0);
        EXPECT_EQ(stored(0, size), std::vector<uint8_t>(size * size, c.expected)) << c.what;
    }
    // Growing applies to the mask, not to the selection already there.
    std::vector<uint8_t> sel(size * size, 0);
    // The partial value 90 sits alone in the far corner; if the existing selection were grown too,
    // it would spread to its neighbours.
    sel[15] = 90; // bottom-right corner
    std::vector<uint8_t> mask(size * size, 0);
    mask[0] = 255; // top-left corner
    ASSERT_TRUE(store->writeSelection(0, sel, size));
    store->applySelectionMask(0, mask, size, true, false, 2);
    std::vector<uint8_t> expected(size * size, 0);
    // Growing the corner texel by 2 fills a square of columns and rows 0 to 2, cut off by the
    // canvas edge.
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x)
            expected[size_t(y) * size + x] = 255;
    expected[15] = 90;
    EXPECT_EQ(stored(0, size), expected);
}

// The clip copy is served from the cache until a selection edit ends (generation bump) or the
// dilation changes; the pixel operations alone do not invalidate it.
TEST_F(LayerTexturesSelectionGlTest, ClipIsCachedUntilTheSelectionEditEnds)
{
    const int size = 5;
    probe().canvasResolutions()[0] = size;
    std::vector<uint8_t> bytes;
    int got = 0;
    store->selectionFill(0, 1.0f);
    EXPECT_FALSE(store->selectionClip(0, 0, bytes, got)); // not switched on
    store->setHasSelection(0, true);
    ASSERT_TRUE(store->selectionClip(0, 0, bytes, got));
    EXPECT_EQ(got, size);
    EXPECT_EQ(bytes, std::vector<uint8_t>(size * size, 255));

    store->selectionInvert(0); // an edit in progress: the stroke clip still sees the old pixels
    ASSERT_TRUE(store->selectionClip(0, 0, bytes, got));
    EXPECT_EQ(bytes, std::vector<uint8_t>(size * size, 255));

    store->markSelectionChanged(0); // the edit ends
    // The generation starts at 0 and counts finished edits. The cached copy is dropped at the same
    // time, and the next read stores the new generation with it.
    EXPECT_EQ(probe().selectionGeneration()[0], 1u);
    EXPECT_EQ(probe().clipCache().count(0), 0u);
    ASSERT_TRUE(store->selectionClip(0, 0, bytes, got));
    EXPECT_EQ(bytes, std::vector<uint8_t>(size * size, 0));
    EXPECT_EQ(probe().clipCache()[0].generation, 1u);

    // Another dilation reads again.
    std::vector<uint8_t> dot(size * size, 0);
    dot[0] = 255;
    // This write does not bump the generation, so a request with dilation 0 could still get the
    // old copy. The request below gets the new pixels because its dilation of 1 does not match the
    // cached 0.
    ASSERT_TRUE(store->writeSelection(0, dot, size));
    ASSERT_TRUE(store->selectionClip(0, 1, bytes, got));
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 255);
    // Index 6 is the diagonal neighbour at row 1, column 1, so the dilation covers a square and
    // not just a cross.
    EXPECT_EQ(bytes[size + 1], 255);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(probe().clipCache()[0].dilation, 1);
}

} // namespace
} // namespace tsln::render
