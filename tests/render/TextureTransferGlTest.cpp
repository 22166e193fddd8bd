// Synchronous texture transfer against an independent tightly packed path, at odd sizes, under a
// pixel-store state that no transfer may rely on.
#include "render/TextureTransfer.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QtCore/qfloat16.h>

#include <cstring>

namespace tsln::render {
namespace {

using test::HostilePixelStore;
using test::makeTexture;
using test::readTight;
using test::writeTight;

// The switches in pattern(), upload() and read() list these values without a default label, so a
// new value needs a case in each of them. imageFormat() tests only for R8 and would give a new
// value RGBA8888.
enum class Kind { Rgba8, R8, R16, Rgba16f };

// format and type describe client memory for the independent path, writeTight() and readTight(),
// and must agree with bytesPerTexel because the buffers are sized from it: GL_RGBA with
// GL_HALF_FLOAT is 4 x 2 = 8 bytes.
struct Layout {
    const char* name;
    Kind kind;
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    int bytesPerTexel;
};

// Tests also pick entries by position (0 is RGBA8, 1 is R8, 2 is R16, 3 is RGBA16F), so a new
// order would change which layout they exercise.
const Layout kLayouts[] = {
    {"RGBA8", Kind::Rgba8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"R8", Kind::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
    {"R16", Kind::R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2},
    {"RGBA16F", Kind::Rgba16f, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
};

// Sizes whose rows are not a multiple of 4 bytes in some layout, and one that is.
const int kSizes[] = {1, 3, 37, 64};

// A tightly packed pattern with a distinct value per texel and component.
std::vector<uint8_t> pattern(const Layout& layout, int res, int seed)
{
    // size_t(res) stands first so that the whole product is computed in size_t. RGBA16F at 64
    // needs 64 * 64 * 8 = 32768 bytes.
    std::vector<uint8_t> out(size_t(res) * res * layout.bytesPerTexel);
    for (int y = 0; y < res; ++y) {
        for (int x = 0; x < res; ++x) {
            // Row 0 comes first and nothing separates the rows: at res 3 in RGBA8, texel (1, 2)
            // begins at byte (2 * 3 + 1) * 4 = 28.
            uint8_t* p = out.data() + (size_t(y) * res + x) * layout.bytesPerTexel;
            switch (layout.kind) {
            case Kind::Rgba8:
            case Kind::R8:
                // The cast keeps the low 8 bits of the sum: x = 36, y = 2, c = 0 and seed 1 give
                // 252 + 26 + 0 + 1 = 279, stored as 23.
                for (int c = 0; c < layout.bytesPerTexel; ++c)
                    p[c] = uint8_t(x * 7 + y * 13 + c * 50 + seed);
                break;
            case Kind::R16: {
                // At the largest size, 64, the sum peaks at 63 * 977 + 63 * 31 = 63504 plus the
                // seed, so with small seeds it fits in 16 bits without wrapping. Two texels could
                // share a value only if their rows were at least 977 apart, so each has its own.
                const uint16_t v = uint16_t(x * 977 + y * 31 + seed);
                std::memcpy(p, &v, 2);
                break;
            }
            case Kind::Rgba16f:
                for (int c = 0; c < 4; ++c) {
                    // The remainder lies below 1024, so h is a multiple of a quarter between 0 and
                    // 255.75. Such a value needs at most 10 significant bits and a half float
                    // holds 11, so nothing is rounded and the tests may compare bytes.
                    const qfloat16 h(float((x * 3 + y * 5 + c + seed) % 1024) / 4.0f);
                    std::memcpy(p + c * 2, &h, 2);
                }
                break;
            }
        }
    }
    return out;
}

// Called for the 8-bit layouts only. RGBA8888 keeps its bytes in memory as R, G, B, A on any
// machine, so an image line and a tight row hold the same bytes.
QImage::Format imageFormat(const Layout& layout)
{
    return layout.kind == Kind::R8 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888;
}

// Copies line by line because QImage aligns its lines to 4 bytes while the tight buffer has no
// gaps: a 37-texel R8 row is 37 bytes in the buffer and 40 in the image. The padding bytes are not
// set.
QImage toImage(const Layout& layout, int res, const std::vector<uint8_t>& tight)
{
    QImage image(res, res, imageFormat(layout));
    const size_t row = size_t(res) * layout.bytesPerTexel;
    for (int y = 0; y < res; ++y)
        std::memcpy(image.scanLine(y), tight.data() + y * row, row);
    return image;
}

// Undoes toImage(): it takes only width * bytesPerTexel bytes of each line, so padding never
// enters a comparison. The layout must fit the image's format, which is not checked here.
std::vector<uint8_t> fromImage(const Layout& layout, const QImage& image)
{
    const size_t row = size_t(image.width()) * layout.bytesPerTexel;
    std::vector<uint8_t> out(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.data() + y * row, image.constScanLine(y), row);
    return out;
}

// QByteArray copies the bytes here, so the result stays valid when v is a temporary, as in
// toBytes(pattern(...)).
QByteArray toBytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// A null or empty array gives an empty vector, which is how read() passes on a refused raw read.
// Each char converts modulo 256, so bytes above 127 survive where char is signed.
std::vector<uint8_t> fromBytes(const QByteArray& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Uploads through the transfer in `layout`; true when the call reports success.
bool upload(const TextureTransfer& t, const Layout& layout, GLuint tex, int res, const std::vector<uint8_t>& tight)
{
    // The two 8-bit branches return true whatever happened, so for them a caller has to judge by
    // the texture's contents. Only the raw branches pass on a result of the transfer.
    switch (layout.kind) {
    case Kind::Rgba8:
        t.uploadTextureRGBA8(tex, res, toImage(layout, res, tight));
        return true;
    case Kind::R8:
        t.uploadTextureR8(tex, res, toImage(layout, res, tight));
        return true;
    case Kind::R16:
        // The last two arguments state the dimensions of the data. Here they always equal res; the
        // test of wrong dimensions calls the transfer directly.
        return t.uploadTextureR16Raw(tex, res, toBytes(tight), res, res);
    case Kind::Rgba16f:
        return t.uploadTextureRgba16fRaw(tex, res, toBytes(tight), res, res);
    }
    return false;
}

// Reads through the transfer; empty when the transfer returned a null or empty result.
std::vector<uint8_t> read(const TextureTransfer& t, const Layout& layout, GLuint tex, int res)
{
    switch (layout.kind) {
    case Kind::Rgba8: {
        const QImage image = t.readTextureRGBA8(tex, res);
        return image.isNull() ? std::vector<uint8_t>() : fromImage(layout, image);
    }
    case Kind::R8: {
        const QImage image = t.readTextureR8(tex, res);
        return image.isNull() ? std::vector<uint8_t>() : fromImage(layout, image);
    }
    case Kind::R16:
        return fromBytes(t.readTextureR16Raw(tex, res));
    case Kind::Rgba16f:
        return fromBytes(t.readTextureRgba16fRaw(tex, res));
    }
    return {};
}

// Adds a read-back that does not go through TextureTransfer. If uploads were checked with the
// transfer's own reads, a mistake made alike in both directions, such as swapped rows, would
// cancel out.
class TextureTransferGlTest : public test::GlTextureTest
{
protected:
    // res has to be the texture's own size, which in the size mismatch test differs from the res
    // given to the transfer.
    std::vector<uint8_t> contents(const Layout& layout, GLuint tex, int res)
    {
        return readTight(gl(), tex, res, res, layout.format, layout.type, layout.bytesPerTexel);
    }
};

TEST_F(TextureTransferGlTest, UploadsLandTexelForTexelInEveryLayoutAndRestoreThePixelStore)
{
    const TextureTransfer transfer(gl());
    for (const Layout& layout : kLayouts) {
        for (int res : kSizes) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(res));
            const GLuint tex = texture(layout.internalFormat, res);
            const std::vector<uint8_t> expected = pattern(layout, res, 1);
            {
                // The inner block limits the life of store to the transfer call and the state
                // check, so that contents() below runs after it has been destroyed.
                const HostilePixelStore store(gl());
                EXPECT_TRUE(upload(transfer, layout, tex, res, expected));
                // Has to be checked inside the block, while store still exists. It fails if the
                // transfer leaves a pixel-store setting other than it found it.
                EXPECT_EQ(store.describe(), store.expected());
            }
            EXPECT_TRUE(contents(layout, tex, res) == expected);
        }
    }
}

TEST_F(TextureTransferGlTest, ReadsReturnTexelForTexelInEveryLayoutAndRestoreThePixelStore)
{
    // The mirror image of the upload test: here the independent path writes the texels and the
    // transfer reads them, so a failure points to the read alone.
    const TextureTransfer transfer(gl());
    for (const Layout& layout : kLayouts) {
        for (int res : kSizes) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(res));
            const GLuint tex = texture(layout.internalFormat, res);
            const std::vector<uint8_t> expected = pattern(layout, res, 2);
            writeTight(gl(), tex, res, res, layout.format, layout.type, expected.data());
            // Declared outside the block so that the result can be compared after store is gone.
            std::vector<uint8_t> got;
            {
                const HostilePixelStore store(gl());
                got = read(transfer, layout, tex, res);
                EXPECT_EQ(store.describe(), store.expected());
            }
            EXPECT_TRUE(got == expected);
        }
    }
}

// A read stores into the image's own rows: the padding bytes at the end of each grey line are the
// image's, not the next row's texels.
TEST_F(TextureTransferGlTest, GreyReadOfOddWidthKeepsEachRowOnItsOwnLine)
{
    // A line of 37 grey bytes is padded to 40 in a QImage. With a width divisible by 4 there would
    // be no padding and the test would show nothing.
    const int res = 37;
    const GLuint tex = texture(GL_R8, res);
    const std::vector<uint8_t> expected = pattern(kLayouts[1], res, 3);
    writeTight(gl(), tex, res, res, GL_RED, GL_UNSIGNED_BYTE, expected.data());
    const QImage image = TextureTransfer(gl()).readTextureR8(tex, res);
    ASSERT_FALSE(image.isNull());
    // Guards the premise of the test: if lines had no padding, a read that packed its rows tightly
    // would pass too.
    ASSERT_GT(image.bytesPerLine(), res);
    // qGray() weighs the components as (11 r + 16 g + 5 b) / 32. The weights add up to 32, so a
    // grey pixel gives back its stored value exactly.
    for (int y = 0; y < res; ++y)
        for (int x = 0; x < res; ++x)
            ASSERT_EQ(qGray(image.pixel(x, y)), expected[size_t(y) * res + x]) << x << "," << y;
}

// A read into an image made beforehand (a save has its pages faulted in on a worker) gives what the
// read that makes its own image gives, from 8-bit textures and through the conversion of 16-bit and
// float ones, in the given image's own memory whatever it held; an image of another size or format
// is not written, and the read makes its own.
TEST_F(TextureTransferGlTest, ReadIntoAGivenImageEqualsTheReadThatMakesItsOwn)
{
    const TextureTransfer transfer(gl());
    struct Source
    {
        const Layout& stored; // the texture's layout
        const Layout& read;   // the 8-bit read of it
    };
    // Each 8-bit format is read once from a texture of its own layout and once from a wider one
    // with the same channels. The references bind to elements of kLayouts, which last for the
    // whole program.
    const Source sources[] = {
        {kLayouts[0], kLayouts[0]},
        {kLayouts[3], kLayouts[0]},
        {kLayouts[1], kLayouts[1]},
        {kLayouts[2], kLayouts[1]},
    };
    // into is taken by value and moved on. A caller that moves its image in hands over the only
    // reference, so its pixels can be written where they are; a caller that passes a copy keeps a
    // second reference to them.
    const auto readInto = [&](const Layout& layout, GLuint tex, int res, QImage into) {
        return layout.kind == Kind::R8 ? transfer.readTextureR8(tex, res, std::move(into))
                                       : transfer.readTextureRGBA8(tex, res, std::move(into));
    };
    for (const Source& source : sources) {
        for (int res : kSizes) {
            SCOPED_TRACE(std::string(source.stored.name) + " read as " + source.read.name + " " + std::to_string(res));
            const GLuint tex = texture(source.stored.internalFormat, res);
            const std::vector<uint8_t> stored = pattern(source.stored, res, 9);
            writeTight(gl(), tex, res, res, source.stored.format, source.stored.type, stored.data());
            // This result, made from a null image, serves as the reference instead of the stored
            // pattern, because 16-bit and float texels are converted on the way and the test does
            // not restate that conversion.
            const QImage whole = readInto(source.read, tex, res, QImage());
            ASSERT_FALSE(whole.isNull());
            const std::vector<uint8_t> expected = fromImage(source.read, whole);

            QImage given(res, res, imageFormat(source.read));
            given.fill(0xa5);
            // Taken after fill() and before the move, which carries the same buffer along.
            // constBits() never detaches, so asking for the address does not change it.
            const uchar* const memory = given.constBits();
            const QImage got = readInto(source.read, tex, res, std::move(given));
            ASSERT_FALSE(got.isNull());
            EXPECT_EQ(got.constBits(), memory) << "the given image was not filled";
            EXPECT_TRUE(fromImage(source.read, got) == expected);

            const QImage::Format otherFormat = source.read.kind == Kind::R8 ? QImage::Format_RGBA8888
                                                                            : QImage::Format_Grayscale8;
            // Each of these images is wrong in one respect only: a column too many, a row too
            // many, or the right size in the other 8-bit format.
            for (const QImage& unfit : {QImage(res + 1, res, imageFormat(source.read)),
                                        QImage(res, res + 1, imageFormat(source.read)),
                                        QImage(res, res, otherFormat)}) {
                // Elements of an initializer list are const, so a copy is filled instead; fill()
                // detaches it from unfit.
                QImage kept = unfit;
                kept.fill(0x5a);
                // copy() duplicates the pixels. A plain assignment would share them with kept, and
                // a write into the shared memory would change both and go unnoticed.
                const QImage before = kept.copy();
                // kept is passed without std::move because it is compared with before afterwards.
                const QImage own = readInto(source.read, tex, res, kept);
                ASSERT_FALSE(own.isNull());
                EXPECT_EQ(own.size(), QSize(res, res));
                EXPECT_EQ(own.format(), imageFormat(source.read));
                EXPECT_TRUE(fromImage(source.read, own) == expected);
                EXPECT_EQ(kept, before) << "an unfit image was written";
            }
        }
    }
}

TEST_F(TextureTransferGlTest, ImagesOfAnotherSizeAreStretchedToTheWholeTexture)
{
    const TextureTransfer transfer(gl());
    // 2 x 1: red on the left, blue on the right; 1 x 2: grey 40 at the top, grey 200 at the bottom.
    QImage wide(2, 1, QImage::Format_RGBA8888);
    wide.setPixelColor(0, 0, QColor(255, 0, 0));
    wide.setPixelColor(1, 0, QColor(0, 0, 255));
    QImage tall(1, 2, QImage::Format_Grayscale8);
    tall.setPixel(0, 0, qRgb(40, 40, 40));
    tall.setPixel(0, 1, qRgb(200, 200, 200));

    // Nine texels do not divide evenly between two pixels, and only the outermost rows and columns
    // are checked, so the test does not prescribe how the stretch treats the middle.
    const int res = 9;
    const GLuint rgba = texture(GL_RGBA8, res);
    transfer.uploadTextureRGBA8(rgba, res, wide);
    const std::vector<uint8_t> c = contents(kLayouts[0], rgba, res);
    for (int y : {0, res - 1}) { // every row filled: no letter-box
        // left is the first texel of row y and right its last: for row 8 they begin at bytes 8 * 9
        // * 4 = 288 and (8 * 9 + 8) * 4 = 320.
        const uint8_t* left = &c[size_t(y) * res * 4];
        const uint8_t* right = &c[(size_t(y) * res + res - 1) * 4];
        EXPECT_EQ(left[0], 255) << "row " << y;
        EXPECT_EQ(left[2], 0) << "row " << y;
        EXPECT_EQ(right[0], 0) << "row " << y;
        EXPECT_EQ(right[2], 255) << "row " << y;
        EXPECT_EQ(left[3], 255);
    }

    const GLuint grey = texture(GL_R8, res);
    transfer.uploadTextureR8(grey, res, tall);
    const std::vector<uint8_t> g = contents(kLayouts[1], grey, res);
    // Texture row 0 has to hold the image's top line. For column 8 the two texels are at index 8
    // and at 8 * 9 + 8 = 80.
    for (int x : {0, res - 1}) {
        EXPECT_EQ(g[size_t(x)], 40) << "column " << x;
        EXPECT_EQ(g[size_t(res - 1) * res + x], 200) << "column " << x;
    }
}

TEST_F(TextureTransferGlTest, ImagesInOtherFormatsAreConvertedFirst)
{
    const TextureTransfer transfer(gl());
    const int res = 5;
    QImage grey(res, res, QImage::Format_Grayscale8);
    // An 8-bit image takes only the low byte of the fill value, which is 90 here.
    grey.fill(qRgb(90, 90, 90));
    QImage argb(res, res, QImage::Format_ARGB32);
    // With equal components the result in grey is 170 however the conversion weighs red, green and
    // blue.
    argb.fill(qRgba(170, 170, 170, 255));

    const GLuint rgba = texture(GL_RGBA8, res);
    transfer.uploadTextureRGBA8(rgba, res, grey);
    const std::vector<uint8_t> c = contents(kLayouts[0], rgba, res);
    for (int i = 0; i < res * res; ++i) {
        ASSERT_EQ(c[size_t(i) * 4 + 0], 90);
        ASSERT_EQ(c[size_t(i) * 4 + 1], 90);
        ASSERT_EQ(c[size_t(i) * 4 + 2], 90);
        // Grayscale8 carries no alpha, so the conversion has to supply an opaque one.
        ASSERT_EQ(c[size_t(i) * 4 + 3], 255);
    }

    const GLuint r8 = texture(GL_R8, res);
    transfer.uploadTextureR8(r8, res, argb);
    for (uint8_t v : contents(kLayouts[1], r8, res))
        ASSERT_EQ(v, 170);
    // ARGB32 into RGBA8: byte order fixed by the conversion.
    argb.fill(qRgba(10, 20, 30, 255));
    // The components now differ, so their order shows. On a little-endian machine an ARGB32 pixel
    // lies in memory as B, G, R, A, and a copy without conversion would put 30 first instead of
    // 10.
    transfer.uploadTextureRGBA8(rgba, res, argb);
    const std::vector<uint8_t> d = contents(kLayouts[0], rgba, res);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 20);
    EXPECT_EQ(d[2], 30);
}

TEST_F(TextureTransferGlTest, RawUploadOfTheWrongSizeIsRefusedAndTheTextureKeepsItsContent)
{
    const TextureTransfer transfer(gl());
    const int res = 6;
    // Only the raw layouts are tried, since the 8-bit uploads stretch an image of another size
    // instead of refusing it.
    for (const Layout& layout : {kLayouts[2], kLayouts[3]}) {
        const GLuint tex = texture(layout.internalFormat, res);
        const std::vector<uint8_t> before = pattern(layout, res, 4);
        writeTight(gl(), tex, res, res, layout.format, layout.type, before.data());
        // The byte count is right for res, so in the width and height cases nothing but the stated
        // dimension is wrong.
        const QByteArray good = toBytes(pattern(layout, res, 5));
        struct Case {
            const char* what;
            QByteArray data;
            int width, height;
        };
        // At res 6 the right size is 72 bytes for R16 and 288 for RGBA16F. Two bytes are one whole
        // R16 texel but only one component of an RGBA16F texel.
        const Case cases[] = {
            {"2 bytes short", good.left(good.size() - 2), res, res},
            {"2 bytes over", good + QByteArray(2, '\0'), res, res},
            {"width", good, res - 1, res},
            {"height", good, res, res + 1},
            {"empty", QByteArray(), res, res},
        };
        for (const Case& c : cases) {
            const bool ok = layout.kind == Kind::R16
                                ? transfer.uploadTextureR16Raw(tex, res, c.data, c.width, c.height)
                                : transfer.uploadTextureRgba16fRaw(tex, res, c.data, c.width, c.height);
            EXPECT_FALSE(ok) << layout.name << " " << c.what;
        }
        // The texture holds seed 4 and the refused data is made with seed 5, so data written in
        // place despite the refusal would show.
        EXPECT_TRUE(contents(layout, tex, res) == before) << layout.name;
    }
}

// `res` is checked against the texture's own level 0: a read with a larger res would fill the
// rows wrongly and leave the rest zero, a smaller one would return a corner; an upload would write a
// corner or fail inside GL. Both directions are refused in every layout and the texture is untouched.
TEST_F(TextureTransferGlTest, SizeOtherThanTheTexturesOwnIsRefusedInEveryLayout)
{
    const TextureTransfer transfer(gl());
    struct Case
    {
        int textureSize;
        int res;
    };
    // The pairs put res both above and below the texture's size, from double or half down to a
    // miss by one texel.
    const Case cases[] = {{4, 8}, {8, 4}, {5, 6}, {1, 2}};
    for (const Layout& layout : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layout.name) + " texture " + std::to_string(c.textureSize) + " res " +
                         std::to_string(c.res));
            const GLuint tex = texture(layout.internalFormat, c.textureSize);
            const std::vector<uint8_t> before = pattern(layout, c.textureSize, 7);
            writeTight(gl(), tex, c.textureSize, c.textureSize, layout.format, layout.type, before.data());
            EXPECT_TRUE(read(transfer, layout, tex, c.res).empty());
            // The data is complete for c.res, so its own size gives no ground for refusal; only
            // the texture's size does.
            const bool uploaded = upload(transfer, layout, tex, c.res, pattern(layout, c.res, 8));
            // For the 8-bit layouts upload() returns true regardless, so there the unchanged
            // contents below are the evidence of refusal.
            if (layout.kind == Kind::R16 || layout.kind == Kind::Rgba16f) {
                EXPECT_FALSE(uploaded);
            }
            EXPECT_TRUE(contents(layout, tex, c.textureSize) == before);
            EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
        }
    }
    // A name that is no texture at all.
    GLuint deleted = texture(GL_RGBA8, 4);
    gl()->glDeleteTextures(1, &deleted);
    EXPECT_TRUE(transfer.readTextureRGBA8(deleted, 4).isNull());
    EXPECT_TRUE(transfer.readTextureR16Raw(deleted, 4).isEmpty());
    // GL raises an error when a direct state access call gets a name that is no texture. None may
    // be left pending by the two reads.
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureTransferGlTest, ZeroTextureOrSizeGivesEmptyResults)
{
    const int res = 4;
    const GLuint rgba = texture(GL_RGBA8, res);
    // The second transfer has no GL functions at all, so it has to refuse before it makes any
    // call.
    for (const TextureTransfer& transfer : {TextureTransfer(gl()), TextureTransfer(nullptr)}) {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.name);
            EXPECT_TRUE(read(transfer, layout, 0, res).empty());
            EXPECT_TRUE(read(transfer, layout, rgba, 0).empty());
            EXPECT_TRUE(read(transfer, layout, rgba, -3).empty());
            if (layout.kind == Kind::R16 || layout.kind == Kind::Rgba16f) {
                EXPECT_FALSE(upload(transfer, layout, 0, res, pattern(layout, res, 0)));
                // Empty data agrees with a res of 0, so the byte count cannot be what causes this
                // refusal.
                EXPECT_FALSE(upload(transfer, layout, rgba, 0, {}));
            }
        }
    }
    // The calls in the loop each have a bad texture or size. Here both are good, so the missing GL
    // functions alone must lead to the null image.
    EXPECT_TRUE(TextureTransfer(nullptr).readTextureRGBA8(rgba, res).isNull());
}

TEST_F(TextureTransferGlTest, WithoutACurrentContextNothingRunsAndReadsAreEmpty)
{
    const int res = 4;
    const TextureTransfer transfer(gl());
    std::vector<GLuint> textures;
    // The textures have to exist before the context is released, because creating them needs GL.
    for (const Layout& layout : kLayouts)
        textures.push_back(texture(layout.internalFormat, res));

    // Until makeCurrent() below, the test itself may not call GL, so it checks return values and
    // does not read the textures back.
    test::GlTestContext::instance().context()->doneCurrent();
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
        EXPECT_TRUE(read(transfer, kLayouts[i], textures[i], res).empty()) << kLayouts[i].name;
        const bool uploaded = upload(transfer, kLayouts[i], textures[i], res, pattern(kLayouts[i], res, 0));
        if (kLayouts[i].kind == Kind::R16 || kLayouts[i].kind == Kind::Rgba16f) {
            EXPECT_FALSE(uploaded) << kLayouts[i].name;
        }
    }
    // Whatever uses the shared context next needs it current. The checks in the loop are EXPECTs,
    // which do not leave the test, so a failure there still leads to this line.
    ASSERT_TRUE(test::GlTestContext::instance().makeCurrent());
}

// A read that GL rejects (an integer texture asked for normalised data) gives nothing, not zeros;
// errors raised before the call by someone else do not fail a good read.
TEST_F(TextureTransferGlTest, ReadRejectedByGlIsEmptyAndEarlierErrorsDoNotCount)
{
    const TextureTransfer transfer(gl());
    const int res = 7;
    // The texture really is res texels wide and high, so a size check lets the read through and
    // the refusal has to come from the format.
    const GLuint integer = texture(GL_RGBA16UI, res);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        {
            const HostilePixelStore store(gl());
            EXPECT_TRUE(read(transfer, layout, integer, res).empty());
            EXPECT_EQ(store.describe(), store.expected());
        }
        // The transfer has to take the error it provoked off GL itself; otherwise it would surface
        // here.
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));

        const GLuint good = texture(layout.internalFormat, res);
        const std::vector<uint8_t> expected = pattern(layout, res, 6);
        writeTight(gl(), good, res, res, layout.format, layout.type, expected.data());
        gl()->glEnable(GLenum(0x7FFF)); // leaves GL_INVALID_ENUM pending
        // The pending error must also be gone by the next glGetError() check, or that check would
        // report it.
        EXPECT_TRUE(read(transfer, layout, good, res) == expected);
    }
    // res * res * 2 = 98 bytes is the right amount for R16, which leaves the integer storage as
    // the reason for refusal.
    EXPECT_FALSE(transfer.uploadTextureR16Raw(integer, res, QByteArray(res * res * 2, '\1'), res, res));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace tsln::render
