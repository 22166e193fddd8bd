// Texture access of the renderer: what is written comes back texel for texel in every layout, writes
// reach the composites and the mask counter, and refused inputs leave the textures alone.
#include "TextureAccessFixture.h"
#include "model/DocTextureKey.h"
#include "support/LogCapture.h"
#include "support/RendererProbe.h"

#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace tsln::render {
namespace {

using RendererTextureAccessGlTest = TextureAccessFixture;

TEST_F(RendererTextureAccessGlTest, PaintAndMaskUploadsComeBackTexelForTexelAndReachTheComposite)
{
    // A grey row of 37 bytes is padded to 40 in a QImage, so a transfer that ignores row padding
    // would shear the picture. A side of 1 is the smallest texture there can be.
    for (int res : {37, 1}) {
        SCOPED_TRACE(res);
        start(res);
        Renderer& r = *m_renderer;

        // Taken before the upload, so the comparison below can tell a composite made again from
        // one that was merely kept.
        const QImage before = r.readChannelComposite(0, 0);
        const QImage colour = patternRgba(res, 9);
        r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 0), colour);
        EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, m_layer, 0)), colour);
        EXPECT_NE(r.readChannelComposite(0, 0), before); // the write is seen by the next composite

        // A scalar channel keeps value and coverage only: red and green come back, blue 0, alpha 255.
        const QImage scalar = patternRgba(res, 50);
        r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 1), scalar);
        const QImage read = r.readTexture(DocTextureKey::layerPaint(0, m_layer, 1));
        ASSERT_EQ(read.size(), QSize(res, res));
        for (int y = 0; y < res; ++y)
            for (int x = 0; x < res; ++x) {
                // Compared channel by channel because the whole images differ: blue and alpha of
                // the pattern are not stored and come back as constants.
                const QColor in = scalar.pixelColor(x, y), out = read.pixelColor(x, y);
                ASSERT_EQ(std::vector<int>({out.red(), out.green(), out.blue(), out.alpha()}),
                          std::vector<int>({in.red(), in.green(), 0, 255}));
            }
        // An image that was read back must survive being written again unchanged, although its
        // blue and alpha are the constants. A different pattern goes in between, so a match cannot
        // come from texels left over from the first upload.
        r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 1), patternRgba(res, 120));
        r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 1), read);
        EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, m_layer, 1)), read);

        const QImage base = patternGrey(res, 3);
        r.uploadTexture(DocTextureKey::layerMask(0, m_layer), base);
        EXPECT_EQ(r.readTexture(DocTextureKey::layerMask(0, m_layer)), base);
        EXPECT_EQ(r.readLayerMaskEvaluated(0, m_layer), base); // no entries: the evaluated mask is the base

        // The mask has no entry with id 5. Entry textures are stored under the id in the key, so
        // the upload and the read work without a matching entry in the stack.
        const QImage entry = patternGrey(res, 77);
        r.uploadTexture(DocTextureKey::maskEntryPaint(0, m_layer, 5), entry);
        EXPECT_EQ(r.readTexture(DocTextureKey::maskEntryPaint(0, m_layer, 5)), entry);
    }
}

// One row per kind of document texture: what the key uploads, the key and the named read give back
// byte for byte, and what the named upload writes the key reads.
struct KeyedTextureRow
{
    // Label for the failure trace.
    const char* what;
    DocTextureKey key;
    // Makes an image the texture can hold without loss, in the format its read returns; otherwise
    // the byte for byte comparison would fail on a correct renderer. The seed varies the content.
    QImage (*image)(int res, int seed);
    // Builds its own key instead of using the row's, so the row also shows that two equal keys
    // made separately address the same texture.
    std::function<QImage(Renderer&)> namedRead;
    std::function<void(Renderer&, const QImage&)> namedUpload;
};

// Grey with alpha 255 in RGBA form, the shape in which a 16-bit grey mesh map is read. Eight bits
// survive the wider storage: 100 is stored as 100 * 257 = 25700 and comes back as (25700 + 128) /
// 257 = 100.
QImage keyedGreyRgba(int res, int seed)
{
    return patternGrey(res, seed).convertToFormat(QImage::Format_RGBA8888);
}

// The lambdas capture the layer id and the map numbers by value, because they run after this
// function has returned. The layer id belongs to the current document, so the rows have to be
// built after start.
std::vector<KeyedTextureRow> keyedTextureRows(uint32_t layer)
{
    const int materialId = int(BakedMap::MaterialID), ao = int(BakedMap::AO);
    return {
        {"paint", DocTextureKey::layerPaint(0, layer, 0), patternRgba,
         [=](Renderer& r) { return r.readTexture(DocTextureKey::layerPaint(0, layer, 0)); },
         [=](Renderer& r, const QImage& i) { r.uploadTexture(DocTextureKey::layerPaint(0, layer, 0), i); }},
        {"mask base", DocTextureKey::layerMask(0, layer), patternGrey,
         [=](Renderer& r) { return r.readTexture(DocTextureKey::layerMask(0, layer)); },
         [=](Renderer& r, const QImage& i) { r.uploadTexture(DocTextureKey::layerMask(0, layer), i); }},
        {"mask entry", DocTextureKey::maskEntryPaint(0, layer, 5), patternGrey,
         [=](Renderer& r) { return r.readTexture(DocTextureKey::maskEntryPaint(0, layer, 5)); },
         [=](Renderer& r, const QImage& i) {
             r.uploadTexture(DocTextureKey::maskEntryPaint(0, layer, 5), i);
         }},
        {"colour mesh map", DocTextureKey::meshMap(0, materialId), patternRgba,
         [=](Renderer& r) { return r.readTexture(DocTextureKey::meshMap(0, materialId)); },
         [=](Renderer& r, const QImage& i) { r.uploadTexture(DocTextureKey::meshMap(0, materialId), i); }},
        {"grey mesh map", DocTextureKey::meshMap(0, ao), keyedGreyRgba,
         [=](Renderer& r) { return r.readTexture(DocTextureKey::meshMap(0, ao)); },
         [=](Renderer& r, const QImage& i) { r.uploadTexture(DocTextureKey::meshMap(0, ao), i); }},
    };
}

TEST_F(RendererTextureAccessGlTest, EveryKindComesBackByteForByteThroughItsKeyAndItsNamedCall)
{
    // Not a multiple of four, so grey rows of 19 bytes are padded to 20.
    const int res = 19;
    start(res);
    Renderer& r = *m_renderer;
    for (const KeyedTextureRow& row : keyedTextureRows(m_layer)) {
        SCOPED_TRACE(row.what);
        const QImage first = row.image(res, 11);
        r.uploadTexture(row.key, first);
        EXPECT_EQ(r.readTexture(row.key), first);
        EXPECT_EQ(row.namedRead(r), first);
        // A second seed, so the read through the row's key has to show the new upload and cannot
        // pass on the first image.
        const QImage second = row.image(res, 90);
        row.namedUpload(r, second);
        EXPECT_EQ(r.readTexture(row.key), second);
        // Paint and mask keys must give no raw texels. The mesh map rows pass either way: the grey
        // map has a raw form and the material map has none.
        EXPECT_TRUE(r.readTextureRaw(row.key).isEmpty() || row.key.kind == DocTextureKey::MeshMap);
    }

    // The stored texels of a mesh map, by key and by name, in both layouts.
    for (const BakedMap map : {BakedMap::AO, BakedMap::Normal}) {
        SCOPED_TRACE(int(map));
        const DocTextureKey key = DocTextureKey::meshMap(0, int(map));
        // One 16-bit value per texel for AO, four half floats for the normal map. The raw calls
        // take exactly this many bytes per texel, 19 * 19 * 2 = 722 for AO.
        const int bytes = map == BakedMap::AO ? 2 : 8;
        QByteArray raw(res * res * bytes, 0);
        for (int i = 0; i < raw.size(); ++i)
            raw[i] = char((i * 37 + 5) % 251);
        // The odd bytes are the high halves on a little-endian machine. The mask clears the sign
        // and the top exponent bit, so the exponent never reaches the all-ones pattern of infinity
        // and NaN: byte 5 is 190 = 0xBE and becomes 0x3E.
        if (map == BakedMap::Normal) // finite half floats: clear the top exponent bit of every half
            for (int i = 1; i < raw.size(); i += 2)
                raw[i] = char(raw[i] & 0x3f);
        ASSERT_TRUE(r.uploadTextureRaw(key, raw));
        EXPECT_EQ(r.readTextureRaw(key), raw);
        EXPECT_EQ(r.readTextureRaw(DocTextureKey::meshMap(0, int(map))), raw);
    }
    // Raw texels belong to mesh maps only; a key of no kind reads and writes nothing.
    EXPECT_FALSE(r.uploadTextureRaw(DocTextureKey::layerPaint(0, m_layer, 0), QByteArray(res * res * 4, 1)));
    DocTextureKey unknown = DocTextureKey::layerPaint(0, m_layer, 0);
    // Only the kind changes; set, layer and channel still name an existing texture, so the null
    // image can come only from the kind.
    unknown.kind = 9;
    EXPECT_TRUE(r.readTexture(unknown).isNull());
}

TEST_F(RendererTextureAccessGlTest, ADropRemovesExactlyTheTextureOfItsKey)
{
    const int res = 8;
    // Neighbours share the set and the layer and differ in kind, channel, entry or map.
    auto keysOf = [](uint32_t layer) {
        return std::vector<DocTextureKey>{
            DocTextureKey::layerPaint(0, layer, 0),
            DocTextureKey::layerPaint(0, layer, 1),
            DocTextureKey::layerMask(0, layer),
            DocTextureKey::maskEntryPaint(0, layer, 5),
            DocTextureKey::maskEntryPaint(0, layer, 6),
            DocTextureKey::meshMap(0, int(BakedMap::AO)),
            DocTextureKey::meshMap(0, int(BakedMap::MaterialID)),
        };
    };
    // Each round starts a fresh document and drops another key. The number of keys does not depend
    // on the layer id, so 0 serves for the count, while the real keys are built only after start
    // has set m_layer.
    for (size_t dropped = 0; dropped < keysOf(0).size(); ++dropped) {
        SCOPED_TRACE(dropped);
        start(res);
        Renderer& r = *m_renderer;
        const std::vector<DocTextureKey> layerKeys = keysOf(m_layer);
        std::vector<QImage> before;
        for (const DocTextureKey& k : layerKeys) {
            // Masks are uploaded as grey images, the rest as RGBA. The seed is the index of the
            // key, so neighbours hold different pictures and a mix-up between two of them would
            // show.
            const bool grey = k.kind == DocTextureKey::LayerMask || k.kind == DocTextureKey::MaskEntryPaint;
            r.uploadTexture(k, grey ? patternGrey(res, int(before.size()))
                                    : patternRgba(res, int(before.size())));
            // The read-back is kept, not the uploaded image, because the scalar channel and the
            // grey map do not return what was written. It must not be null, or the later
            // comparison could match two missing textures.
            before.push_back(r.readTexture(k));
            ASSERT_FALSE(before.back().isNull());
        }
        r.dropTexture(layerKeys[dropped]);
        for (size_t i = 0; i < layerKeys.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == dropped)
                EXPECT_TRUE(r.readTexture(layerKeys[i]).isNull());
            else
                EXPECT_EQ(r.readTexture(layerKeys[i]), before[i]);
        }
    }
}

// The change stamps that histogram caches and mesh-map thumbnails are kept by: each keyed write or
// drop moves exactly the stamps of what it changed, and a drop of a texture that is not there none.
TEST_F(RendererTextureAccessGlTest, KeyedWritesAndDropsMoveTheStampsOfWhatTheyChange)
{
    const int res = 8;
    start(res);
    Renderer& r = *m_renderer;
    LayerTextures& store = test::RendererProbe(r).layerTextures();
    const int ao = int(BakedMap::AO), materialId = int(BakedMap::MaterialID);
    // Bits, so that a step can name several stamps. No step names kMask: the mask stamp is
    // expected to stand still throughout.
    enum Moved { kPaint = 1, kMask = 2, kAoMap = 4, kMaterialIdMap = 8 };
    // The order is fixed: the checks at the end index paint, mask, AO and Material ID as 0 to 3.
    auto stamps = [&] {
        return std::vector<uint64_t>{r.layerPaintStamp(0, m_layer), r.layerMaskStamp(0, m_layer),
                                     store.bakeStamp(0, BakedMap::AO),
                                     store.bakeStamp(0, BakedMap::MaterialID)};
    };
    const DocTextureKey paint = DocTextureKey::layerPaint(0, m_layer, 0);
    const DocTextureKey base = DocTextureKey::layerMask(0, m_layer);
    const DocTextureKey entry = DocTextureKey::maskEntryPaint(0, m_layer, 5);
    // The steps share one renderer and run in order, each on what the earlier ones left. The
    // second drop of the paint or of the mesh map finds nothing only because the step before it
    // removed the texture.
    const struct
    {
        const char* what;
        std::function<void()> operation;
        int moved;
    } steps[] = {
        {"paint uploaded", [&] { r.uploadTexture(paint, patternRgba(res, 1)); }, kPaint},
        // The evaluated mask is stamped when it is evaluated again, not when its inputs are written.
        {"mask base uploaded", [&] { r.uploadTexture(base, patternGrey(res, 2)); }, 0},
        {"mask entry uploaded", [&] { r.uploadTexture(entry, patternGrey(res, 3)); }, 0},
        {"grey mesh map uploaded",
         [&] { r.uploadTexture(DocTextureKey::meshMap(0, ao), patternRgba(res, 4)); }, kAoMap},
        {"grey mesh map texels uploaded",
         [&] {
             // 8 * 8 texels of two bytes. The assertion leaves only the lambda, so after a failure
             // the stamps are still compared.
             ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, ao), QByteArray(res * res * 2, 9)));
         },
         kAoMap},
        {"grey mesh map uploaded over its texture",
         [&] { r.uploadTexture(DocTextureKey::meshMap(0, ao), patternRgba(res, 6)); }, kAoMap},
        {"colour mesh map uploaded",
         [&] { r.uploadTexture(DocTextureKey::meshMap(0, materialId), patternRgba(res, 5)); },
         kMaterialIdMap},
        {"paint dropped", [&] { r.dropTexture(paint); }, kPaint},
        {"paint that is not there dropped", [&] { r.dropTexture(paint); }, 0},
        {"mask entry dropped", [&] { r.dropTexture(entry); }, 0},
        {"mask base dropped", [&] { r.dropTexture(base); }, 0},
        {"mesh map dropped", [&] { r.dropTexture(DocTextureKey::meshMap(0, ao)); }, kAoMap},
        {"mesh map that is not there dropped", [&] { r.dropTexture(DocTextureKey::meshMap(0, ao)); }, 0},
        {"a key of no map dropped", [&] { r.dropTexture(DocTextureKey::meshMap(0, kBakedMapCount)); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken anew for each step, so a step answers only for its own changes. The comparison
        // asks whether a stamp differs, not by how much or in which direction.
        const std::vector<uint64_t> before = stamps();
        step.operation();
        const std::vector<uint64_t> after = stamps();
        EXPECT_EQ(after[0] != before[0], (step.moved & kPaint) != 0) << "paint stamp";
        EXPECT_EQ(after[1] != before[1], (step.moved & kMask) != 0) << "mask stamp";
        EXPECT_EQ(after[2] != before[2], (step.moved & kAoMap) != 0) << "AO map stamp";
        EXPECT_EQ(after[3] != before[3], (step.moved & kMaterialIdMap) != 0) << "Material ID map stamp";
    }
}

TEST_F(RendererTextureAccessGlTest, OnlyTheMaskBaseUploadNeverCreatesItsTexture)
{
    start(8);
    Renderer& r = *m_renderer;
    LayerTextures& store = test::RendererProbe(r).layerTextures();
    // This layer gets no mask, unlike m_layer, so after the sync it has no mask base texture for
    // the upload to write into.
    const uint32_t unmasked = m_project->textureSets[0].layerStack.addPaintLayer("Plain", 2);
    r.syncLayersIfDirty();
    ASSERT_EQ(store.maskBasePaintTex(0, unmasked), 0u);
    r.uploadTexture(DocTextureKey::layerMask(0, unmasked), patternGrey(8, 1));
    // The upload is dropped silently: no texture appears and the read stays null. Code that wants
    // to fill a mask base has to give the layer a mask first.
    EXPECT_EQ(store.maskBasePaintTex(0, unmasked), 0u);
    EXPECT_TRUE(r.readTexture(DocTextureKey::layerMask(0, unmasked)).isNull());

    // Paint and entry uploads create a missing texture. Both are checked to be absent first, or
    // the later checks would prove nothing.
    ASSERT_EQ(store.paintTex(0, unmasked, 1), 0u);
    r.uploadTexture(DocTextureKey::layerPaint(0, unmasked, 1), patternRgba(8, 2));
    EXPECT_NE(store.paintTex(0, unmasked, 1), 0u);
    ASSERT_EQ(store.maskEntryPaintTex(0, m_layer, 9), 0u);
    r.uploadTexture(DocTextureKey::maskEntryPaint(0, m_layer, 9), patternGrey(8, 2));
    EXPECT_NE(store.maskEntryPaintTex(0, m_layer, 9), 0u);
    // A null image is ignored.
    r.uploadTexture(DocTextureKey::maskEntryPaint(0, m_layer, 10), QImage());
    EXPECT_EQ(store.maskEntryPaintTex(0, m_layer, 10), 0u);
}

TEST_F(RendererTextureAccessGlTest, EveryWriteAdvancesTheSetsChangeCounterAndMarksItsCompositeDirty)
{
    start(8);
    Renderer& r = *m_renderer;
    const uint32_t other = m_project->textureSets[0].layerStack.addPaintLayer("Other", 2);
    // The layer was added directly to the project's stack, so the flag is set by hand to have the
    // renderer pick it up.
    test::RendererProbe(r).frameState().layersDirty = true;
    // The order matters for the last two: the duplicate fills the other layer from m_layer, and
    // the merge then takes that layer as its source.
    const struct
    {
        const char* name;
        std::function<void()> write;
    } writes[] = {
        {"paint", [&] { r.uploadTexture(DocTextureKey::layerPaint(0, m_layer, 0), patternRgba(8, 1)); }},
        {"mask base", [&] { r.uploadTexture(DocTextureKey::layerMask(0, m_layer), patternGrey(8, 1)); }},
        {"entry", [&] { r.uploadTexture(DocTextureKey::maskEntryPaint(0, m_layer, 3), patternGrey(8, 1)); }},
        {"bake", [&] { r.uploadTexture(DocTextureKey::meshMap(0, 2), patternRgba(8, 1)); }},
        {"raw bake",
         [&] { r.uploadTextureRaw(DocTextureKey::meshMap(0, 2), QByteArray(8 * 8 * 2, '\x11')); }},
        {"reseed", [&] { r.reseedLayerMask(0, m_layer, true); }},
        {"duplicate", [&] { r.duplicateLayerTextures(0, m_layer, other); }},
        {"merge", [&] { r.mergeLayerPaintInto(0, other, m_layer, false); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // Clears the dirty flag left by the previous write, so the flag seen afterwards belongs to
        // this one. The counter is read after this call, so whatever the update does to it is not
        // counted.
        r.ensureCompositeUpToDate();
        const uint64_t counter = test::RendererProbe(r).frameState().changeCounters[0];
        w.write();
        // Exactly one step per call, also for the duplicate and the merge, which work on whole
        // layers.
        EXPECT_EQ(test::RendererProbe(r).frameState().changeCounters[0], counter + 1);
        EXPECT_TRUE(test::RendererProbe(r).frameState().compositeDirty);
    }
}

TEST_F(RendererTextureAccessGlTest, AFilteredMaskFollowsANewBaseInsteadOfItsCachedResult)
{
    start(16);
    Renderer& r = *m_renderer;
    Layer* layer = m_project->textureSets[0].layerStack.findLayer(m_layer);
    MaskEntry blur;
    blur.id = 1;
    blur.kind = MaskEntryKind::Filter;
    blur.filterType = FilterType::Blur;
    blur.params = FilterBlurParams{2.0f, 2};
    layer->mask->stack.push_back(blur);
    // The entry was pushed by hand with id 1, so the next free id is moved past it to keep ids
    // unique.
    layer->mask->nextEntryId = 2;
    test::RendererProbe(*m_renderer).frameState().layersDirty = true;

    r.uploadTexture(DocTextureKey::layerMask(0, m_layer), patternGrey(16, 0));
    // This evaluation has to come before the second upload: without it there would be no earlier
    // filtered result that could wrongly be returned again.
    const QImage first = r.readLayerMaskEvaluated(0, m_layer);
    QImage black(16, 16, QImage::Format_Grayscale8);
    black.fill(0);
    r.uploadTexture(DocTextureKey::layerMask(0, m_layer), black);
    const QImage second = r.readLayerMaskEvaluated(0, m_layer);
    // Checked first, because a null image would also differ from the first one.
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first, second);
    EXPECT_EQ(second, black); // a blur of black is black
}

TEST_F(RendererTextureAccessGlTest, MeshMapsReadBackInEveryLayout)
{
    for (int res : {37, 1}) {
        SCOPED_TRACE(res);
        start(res);
        Renderer& r = *m_renderer;
        ASSERT_EQ(test::RendererProbe(r).layerTextures().bakeResolution(0), res);

        // AO: raw 16-bit texels come back exactly; the 8-bit read is grey in red, green and blue.
        QByteArray ao(res * res * 2, 0);
        // The 16-bit value wraps: texel 0 holds 300 and texel 16 holds 65884 - 65536 = 348. The
        // factor is odd, so the 37 * 37 texels all differ and a shifted row or column cannot go
        // unnoticed.
        for (int i = 0; i < res * res; ++i) {
            const uint16_t v = static_cast<uint16_t>(i * 4099 + 300);
            std::memcpy(ao.data() + i * 2, &v, 2);
        }
        ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, 2), ao));
        EXPECT_EQ(r.readTextureRaw(DocTextureKey::meshMap(0, 2)), ao);
        const QImage hdr = r.readBakeOutputHDR(0, 2);
        ASSERT_EQ(hdr.format(), QImage::Format_Grayscale16);
        // Rows are fetched one at a time because QImage pads them to four bytes: 37 values take 74
        // bytes in a line of 76.
        for (int i = 0; i < res * res; ++i)
            EXPECT_EQ(reinterpret_cast<const uint16_t*>(hdr.constScanLine(i / res))[i % res],
                      uint16_t(i * 4099 + 300));
        const QImage eight = r.readTexture(DocTextureKey::meshMap(0, 2));
        ASSERT_EQ(eight.format(), QImage::Format_RGBA8888);
        for (int i = 0; i < res * res; ++i) {
            const QColor c = eight.pixelColor(i % res, i / res);
            EXPECT_EQ(c.red(), c.green());
            EXPECT_EQ(c.red(), c.blue());
            EXPECT_EQ(c.alpha(), 255);
            // 65535 / 255 = 257, and adding 128 rounds to the nearest step: 300 becomes 428 / 257
            // = 1 and 4399 becomes 4527 / 257 = 17.
            EXPECT_EQ(c.red(), (uint16_t(i * 4099 + 300) + 128) / 257);
        }

        // Position: half floats outside 0..1 clamp in the 16-bit image; the raw form is exact.
        QByteArray pos(res * res * 8, 0);
        // Eight half floats repeat over the channels, so two texels carry the full list. They
        // include a negative value, values above 1, infinity and NaN, which the raw form has to
        // keep bit for bit.
        const uint16_t halves[] = {0xBC00, 0x3800, 0x4000, 0x3C00, 0x0001, 0x7C00, 0x7E00, 0x3555};
        for (int i = 0; i < res * res * 4; ++i)
            std::memcpy(pos.data() + i * 2, &halves[i % 8], 2);
        ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, 4), pos));
        EXPECT_EQ(r.readTextureRaw(DocTextureKey::meshMap(0, 4)), pos);
        const QImage pos16 = r.readBakeOutputHDR(0, 4);
        ASSERT_EQ(pos16.format(), QImage::Format_RGBA64);
        // The clamped values times 65535, rounded: -1 gives 0, one half gives 32767.5 and so
        // 32768, 2 and infinity give 65535. NaN is expected as 0.
        const uint16_t expected[] = {0, 32768, 65535, 65535, 0, 65535, 0, 21840};
        const auto* row = reinterpret_cast<const uint16_t*>(pos16.constScanLine(0));
        // A 1 x 1 map has only four channel values, so only the first half of the list can be
        // compared there.
        for (int i = 0; i < std::min(8, res * 4); ++i)
            EXPECT_EQ(row[i], expected[i]) << i;
    }
}

TEST_F(RendererTextureAccessGlTest, RawCallsRefuseWhatTheTextureCannotHoldAndKeepItsPixels)
{
    start(8);
    Renderer& r = *m_renderer;
    QByteArray ao(8 * 8 * 2, '\x42');
    ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, 5), ao));
    // The map wants 8 * 8 * 2 = 128 bytes. The rows give it 126, 512 and none, then turn to a map
    // without a raw form and to map numbers on either side of the valid range.
    const struct
    {
        const char* name;
        int map;
        QByteArray data;
    } refused[] = {
        {"one texel short", 5, QByteArray(8 * 8 * 2 - 2, '\x01')},
        {"half-float size for a 16-bit map", 5, QByteArray(8 * 8 * 8, '\x01')},
        {"empty", 5, QByteArray()},
        {"MaterialID", 6, QByteArray(8 * 8 * 8, '\x01')},
        {"map 7", 7, QByteArray(8 * 8 * 2, '\x01')},
        {"negative map", -1, QByteArray(8 * 8 * 2, '\x01')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(r.uploadTextureRaw(DocTextureKey::meshMap(0, c.map), c.data));
    }
    // Read after the whole list, so a refused call that had still written part of its data would
    // show here.
    EXPECT_EQ(r.readTextureRaw(DocTextureKey::meshMap(0, 5)), ao);
    // The map gets a real texture first, so the empty raw read comes from its layout and not from
    // a missing texture.
    r.uploadTexture(DocTextureKey::meshMap(0, 6), patternRgba(8, 1));
    EXPECT_TRUE(r.readTextureRaw(DocTextureKey::meshMap(0, 6)).isEmpty());
    EXPECT_TRUE(r.readTextureRaw(DocTextureKey::meshMap(0, 7)).isEmpty());
    EXPECT_TRUE(r.readBakeOutputHDR(0, 7).isNull());
    EXPECT_TRUE(r.readTexture(DocTextureKey::meshMap(0, 1)).isNull()); // never made
}

TEST_F(RendererTextureAccessGlTest, TexelReadsClampTheirCoordinatesToTheMap)
{
    start(4);
    Renderer& r = *m_renderer;
    QImage image(4, 4, QImage::Format_RGBA8888);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, QColor(x * 60, y * 60, 7, 255));
    // Red holds the column and green the row in steps of 60, so the colour of a texel tells where
    // it was read.
    r.uploadTexture(DocTextureKey::meshMap(0, 6), image); // MaterialID: RGBA8, exact
    // The texel is the coordinate times 4, rounded down and held within 0 to 3: 0.6 gives 2.4 and
    // row 2, 1.0 gives 4 and is held at column 3, -0.2 is held at 0, and 5.0 gives 20 and is held
    // at row 3.
    const struct
    {
        float u, v;
        int x, y;
    } cases[] = {{1.0f, 0.0f, 3, 0}, {-0.2f, 0.6f, 0, 2}, {0.3f, 5.0f, 1, 3}, {0.99f, 0.26f, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.u);
        const std::array<float, 4> t = r.readBakeTexel(0, 6, c.u, c.v);
        EXPECT_FLOAT_EQ(t[0], c.x * 60 / 255.0f);
        EXPECT_FLOAT_EQ(t[1], c.y * 60 / 255.0f);
        EXPECT_FLOAT_EQ(t[2], 7 / 255.0f);
        EXPECT_FLOAT_EQ(t[3], 1.0f);
    }
    EXPECT_EQ(r.readBakeTexel(0, 7, 0.5f, 0.5f), (std::array<float, 4>{0, 0, 0, 0}));
    // Map 0 was not uploaded in this test; a missing texture reads as four zeros, just like a map
    // number out of range.
    EXPECT_EQ(r.readBakeTexel(0, 0, 0.5f, 0.5f), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST_F(RendererTextureAccessGlTest, ABakeOfAnotherSizeWarnsIsRescaledAndMipmappedExceptMaterialId)
{
    start(8);
    Renderer& r = *m_renderer;
    // One flat colour, so rescaling and averaging leave it unchanged and the same numbers can be
    // expected in the smallest level.
    QImage big(16, 16, QImage::Format_RGBA8888);
    big.fill(QColor(200, 100, 50, 255));
    {
        test::LogCapture log;
        r.uploadTexture(DocTextureKey::meshMap(0, 0), big);
        // A fatal check, because the next one indexes the first warning.
        ASSERT_EQ(log.warnings().size(), 1);
        EXPECT_EQ(log.warnings()[0], QStringLiteral("Renderer::uploadBakeOutput: bake (set=0, map=0) loaded at 16x16 "
                                                    "but project bakeResolution is 8x8. Bilinear rescaling will "
                                                    "reduce precision — re-bake recommended."));
    }
    const QImage read = r.readTexture(DocTextureKey::meshMap(0, 0));
    ASSERT_EQ(read.size(), QSize(8, 8));
    const GLuint tex = test::RendererProbe(r).layerTextures().bakeTex(0, BakedMap::Normal);
    // Starts as zeros, so a read that fails leaves values that the checks below reject.
    uint8_t last[4] = {0, 0, 0, 0};
    // Sides of 8, 4, 2 and 1 make this level 3. The four bytes hold exactly its one texel.
    gl()->glGetTextureImage(tex, 3, GL_RGBA, GL_UNSIGNED_BYTE, 4, last); // 1 x 1 level
    // Half-float storage rounds 8-bit values slightly; the smallest level follows the upload.
    EXPECT_NEAR(last[0], 200, 1);
    EXPECT_NEAR(last[1], 100, 1);
    EXPECT_NEAR(last[2], 50, 1);

    // A new capture, since the first ended with its block. An upload of the set's own size must
    // stay silent.
    test::LogCapture quiet;
    r.uploadTexture(DocTextureKey::meshMap(0, 2), patternRgba(8, 1));
    EXPECT_TRUE(quiet.warnings().isEmpty());
}

TEST_F(RendererTextureAccessGlTest, WritesAfterANewMeshAndProjectSurviveTheNextFrame)
{
    start(8);
    Renderer& r = *m_renderer;
    Project next;
    next.textureSets.clear();
    next.textureSets.push_back(TextureSet::makeWithChannels("Next", 8, {ChannelKind::BaseColor}));
    const uint32_t layer = next.textureSets[0].layerStack.activeLayerId;
    // The layer needs a mask before the renderer sees the project, because an upload to a mask
    // base without a texture is ignored.
    next.textureSets[0].layerStack.activeLayer()->mask = LayerMask{};
    r.setMesh(test::makeQuad());
    r.setProject(&next);

    const QImage paint = patternRgba(8, 4), base = patternGrey(8, 6);
    QByteArray ao(8 * 8 * 2, '\x5a');
    // The writes come after the new mesh and project but before any frame. The frame below must
    // not create these textures anew or clear them while it takes over the document.
    r.uploadTexture(DocTextureKey::layerPaint(0, layer, 0), paint);
    r.uploadTexture(DocTextureKey::layerMask(0, layer), base);
    ASSERT_TRUE(r.uploadTextureRaw(DocTextureKey::meshMap(0, 2), ao));
    r.render(Renderer::FrameInputs());
    EXPECT_EQ(r.readTexture(DocTextureKey::layerPaint(0, layer, 0)), paint);
    EXPECT_EQ(r.readTexture(DocTextureKey::layerMask(0, layer)), base);
    EXPECT_EQ(r.readTextureRaw(DocTextureKey::meshMap(0, 2)), ao);
    // The project is a local variable and the renderer holds a pointer to it, so it is detached
    // before it goes out of scope.
    r.setProject(nullptr);
}

TEST_F(RendererTextureAccessGlTest, CoverageMasksComeFromTheCurrentEntryOrAFreshRaster)
{
    start(16);
    Renderer& r = *m_renderer;
    // Builds the entry for set 0 at 16 x 16 and makes it the current one, which the probe's mask
    // is then read from.
    tsln::test::RendererProbe(r).ensureGbufferForSet(0, 16);
    const QImage current = test::RendererProbe(r).uvCoverageMask();
    ASSERT_FALSE(current.isNull());
    // Names its own set and size, where the probe's mask takes whatever entry is current. The
    // texel checked next lies in the middle of the quad's UV area and is covered.
    const QImage fresh = r.uvCoverageMaskForSet(0, 16);
    ASSERT_EQ(fresh.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(fresh.pixelColor(8, 8).red(), 255);
    EXPECT_TRUE(r.uvCoverageMaskForSet(-1, 16).isNull());
    EXPECT_TRUE(r.uvCoverageMaskForSet(0, 0).isNull());
    // With the entries gone there is no current one left, and the mask is null instead of a stale
    // picture.
    test::RendererProbe(r).gbufferBuilder().invalidateAll();
    EXPECT_TRUE(test::RendererProbe(r).uvCoverageMask().isNull());
}

} // namespace
} // namespace tsln::render
