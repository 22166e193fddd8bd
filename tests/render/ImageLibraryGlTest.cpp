// Imported images as GL textures: recipes, caching, invalidation and hostile input.
#include "render/ImageLibrary.h"
#include "model/ImageAsset.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/TgaFixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <cstring>
#include <vector>

namespace tsln::render {
namespace {

using Recipe = ImageLibrary::DecodeRecipe;

ImageAsset assetOf(uint32_t id, const QImage& image, const char* format = "PNG")
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    ImageAsset asset;
    asset.id = id;
    asset.width = image.width();
    asset.height = image.height();
    asset.bytes.assign(buffer.data().begin(), buffer.data().end());
    return asset;
}

// A 2 x 2 image: top row (10, 20, 30, 255) and (200, 0, 255, 255), bottom row half-transparent.
QImage smallImage()
{
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, QColor(10, 20, 30, 255));
    image.setPixelColor(1, 0, QColor(200, 0, 255, 255));
    image.setPixelColor(0, 1, QColor(40, 50, 60, 128));
    image.setPixelColor(1, 1, QColor(0, 255, 0, 0));
    return image;
}

void appendBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void appendLe(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendPngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body)
{
    appendBe32(out, uint32_t(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBe32(out, crc32(typed.data(), typed.size()));
}

// A PNG file of an 8-bit, not interlaced image of width x height with the given colour type, holding
// `idat` (no data chunk when it is empty) and the end chunk.
std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, uint8_t colourType, const std::vector<uint8_t>& idat)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBe32(header, width);
    appendBe32(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    appendPngChunk(out, "IHDR", header);
    if (!idat.empty())
        appendPngChunk(out, "IDAT", idat);
    appendPngChunk(out, "IEND", {});
    return out;
}

// A well-formed PNG header announcing an RGBA image of width x height, followed by `idat` (which
// holds far too little data for it) and the end chunk.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height, const std::vector<uint8_t>& idat)
{
    return pngFile(width, height, 6, idat); // 6: RGBA
}

// A complete, valid PNG of a black 8-bit grey image of width x height whose file stays small: the
// deflate stream is one fixed-code block of 258-byte copies of the previous zero byte. Built as a
// stream, so that the test never holds the decoded image.
std::vector<uint8_t> pngBomb(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int count) { // value's bits, least significant first
        for (int i = 0; i < count; ++i) {
            bits |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                z.push_back(uint8_t(bits));
                bits = 0;
                used = 0;
            }
        }
    };
    auto putCode = [&](uint32_t code, int length) { // Huffman codes go most significant bit first
        for (int i = length - 1; i >= 0; --i)
            put((code >> i) & 1u, 1);
    };
    put(1, 1); // final block
    put(1, 2); // fixed codes
    const uint64_t total = uint64_t(height) * (uint64_t(width) + 1); // a filter byte per row
    putCode(0x30, 8);                                                // literal 0
    uint64_t left = total - 1;
    for (; left >= 258; left -= 258) {
        putCode(0xC5, 8); // length 258
        putCode(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        putCode(0x30, 8);
    putCode(0, 7); // end of block
    if (used > 0)
        z.push_back(uint8_t(bits));
    appendBe32(z, uint32_t((total % 65521) << 16 | 1)); // Adler-32 of zeros
    return pngFile(width, height, 0, z); // 0: grey
}

// A bottom-up 32-bit BMP header announcing width x height, with a few bytes of pixels.
std::vector<uint8_t> bmpClaiming(int32_t width, int32_t height)
{
    std::vector<uint8_t> out = {'B', 'M'};
    appendLe(out, 14 + 40 + 16, 4);
    appendLe(out, 0, 4);
    appendLe(out, 14 + 40, 4);
    appendLe(out, 40, 4);
    appendLe(out, uint32_t(width), 4);
    appendLe(out, uint32_t(height), 4);
    appendLe(out, 1, 2);
    appendLe(out, 32, 2);
    for (int i = 0; i < 6; ++i)
        appendLe(out, 0, 4);
    out.resize(out.size() + 16, 0);
    return out;
}

// A little-endian TIFF of one 8-bit grey strip announcing width x height.
std::vector<uint8_t> tiffClaiming(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    appendLe(out, 8 + 16, 4); // directory after 16 bytes of "pixels"
    out.resize(out.size() + 16, 0);
    const uint32_t entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                   {262, 3, 1, 1},     {273, 4, 1, 8},      {277, 3, 1, 1}, {278, 4, 1, height},
                                   {279, 4, 1, 16}};
    appendLe(out, uint32_t(std::size(entries)), 2);
    for (const auto& e : entries) {
        appendLe(out, e[0], 2);
        appendLe(out, e[1], 2);
        appendLe(out, e[2], 4);
        appendLe(out, e[3], 4);
    }
    appendLe(out, 0, 4);
    return out;
}

std::vector<uint8_t> bytesOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 32-bit TGA header announcing w x h over three packets' worth of bytes.
std::vector<uint8_t> tgaClaiming(int w, int h, bool runLength)
{
    const QByteArray header = test::tgaHeader(w, h, runLength ? 10 : 2, 32, 8);
    std::vector<uint8_t> out(header.begin(), header.end());
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), {0xff, 1, 2, 3, 4});
    return out;
}

class ImageLibraryGlTest : public test::GlTextureTest
{
protected:
    void SetUp() override
    {
        test::GlTextureTest::SetUp();
        library.gl = gl();
    }
    void TearDown() override
    {
        library.shutdown();
        test::GlTextureTest::TearDown();
    }
    GLint internalFormat(GLuint texture) { return levelParam(texture, GL_TEXTURE_INTERNAL_FORMAT); }
    std::vector<uint8_t> level0(GLuint texture, int w, int h)
    {
        return test::readTight(gl(), texture, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }

    ImageLibrary library;
};

// Each recipe stores the bytes as decoded, top row first; the flip inverts green only and the
// colour space changes only the internal format.
TEST_F(ImageLibraryGlTest, RecipesGiveTheirOwnTextures)
{
    const ImageAsset asset = assetOf(7, smallImage());
    struct Case
    {
        Recipe recipe;
        GLenum format;
        std::array<uint8_t, 16> texels;
    };
    const Case cases[] = {
        {{false, false}, GL_RGBA8, {10, 20, 30, 255, 200, 0, 255, 255, 40, 50, 60, 128, 0, 255, 0, 0}},
        {{false, true}, GL_RGBA8, {10, 235, 30, 255, 200, 255, 255, 255, 40, 205, 60, 128, 0, 0, 0, 0}},
        {{true, false}, GL_SRGB8_ALPHA8, {10, 20, 30, 255, 200, 0, 255, 255, 40, 50, 60, 128, 0, 255, 0, 0}},
        {{true, true}, GL_SRGB8_ALPHA8, {10, 235, 30, 255, 200, 255, 255, 255, 40, 205, 60, 128, 0, 0, 0, 0}},
    };
    std::vector<GLuint> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "srgb " << c.recipe.srgb << " flip " << c.recipe.flipGreen);
        const GLuint texture = library.resolve(asset, c.recipe);
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(internalFormat(texture), static_cast<GLint>(c.format));
        const std::vector<uint8_t> texels = level0(texture, 2, 2);
        EXPECT_EQ(std::vector<uint8_t>(c.texels.begin(), c.texels.end()), texels);
        EXPECT_EQ(library.cache.at(ImageLibrary::cacheKey(7, c.recipe)), texture);
        for (GLuint other : names)
            EXPECT_NE(texture, other);
        names.push_back(texture);
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(library.resolve(asset, cases[i].recipe), names[i]) << "cached " << i;
    EXPECT_EQ(library.cache.size(), 4u);
}

// TGA files as painting programs write them (no signature, mostly no footer, often stored from
// the bottom row up or run-length encoded) give the texels of their picture, top row first.
TEST_F(ImageLibraryGlTest, TgaFilesGiveTheTexelsOfTheirPicture)
{
    const std::vector<uint8_t> straight = {10, 20, 30, 255, 200, 0, 255, 255, 40, 50, 60, 128, 0, 255, 0, 0};
    const std::vector<uint8_t> opaque = {10, 20, 30, 255, 200, 0, 255, 255, 40, 50, 60, 255, 0, 255, 0, 255};
    struct Case
    {
        const char* name;
        test::TgaLayout layout;
        const std::vector<uint8_t>& texels;
    };
    const Case cases[] = {
        {"24 bits from the bottom", {.depth = 24}, opaque},
        {"32 bits from the top", {.depth = 32, .alphaBits = 8, .topDown = true}, straight},
        {"32 bits run-length from the bottom", {.depth = 32, .alphaBits = 8, .runLength = true}, straight},
    };
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = test::tgaFile(smallImage(), c.layout);
        ImageAsset asset;
        asset.id = ++id;
        asset.width = asset.height = 2;
        asset.bytes.assign(bytes.begin(), bytes.end());
        const GLuint texture = library.resolve(asset, {});
        ASSERT_NE(texture, 0u);
        EXPECT_EQ(level0(texture, 2, 2), c.texels);
    }
}

TEST_F(ImageLibraryGlTest, TextureIsMippedAndTiles)
{
    const ImageAsset asset = assetOf(1, QImage(1000, 300, QImage::Format_RGB32));
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    const GLuint texture = library.resolve(asset, {});
    ASSERT_NE(texture, 0u);
    GLint alignment = 0;
    gl()->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 2);
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(param(texture, GL_TEXTURE_IMMUTABLE_LEVELS), 10);
    EXPECT_EQ(param(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(param(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(param(texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(param(texture, GL_TEXTURE_WRAP_T), GL_REPEAT);

    // A one-texel image has a single level.
    const GLuint dotTexture = library.resolve(assetOf(2, QImage(1, 1, QImage::Format_RGB32)), {});
    ASSERT_NE(dotTexture, 0u);
    EXPECT_EQ(param(dotTexture, GL_TEXTURE_IMMUTABLE_LEVELS), 1);
}

// Empty, corrupt, oversized and over-budget images resolve to 0 without a texture and are not
// decoded again until the cache is emptied.
TEST_F(ImageLibraryGlTest, UndecodableImagesResolveToNothing)
{
    ImageAsset empty;
    empty.id = 1;
    ImageAsset garbage;
    garbage.id = 2;
    garbage.bytes = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    ImageAsset truncated = assetOf(3, smallImage());
    truncated.bytes.resize(truncated.bytes.size() / 2);
    GLint maxSize = 0;
    gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    QImage wide(maxSize + 1, 1, QImage::Format_Grayscale8);
    wide.fill(0);
    const ImageAsset tooWide = assetOf(4, wide);

    gl()->glGetError();
    for (const ImageAsset* asset : std::array<const ImageAsset*, 4>{&empty, &garbage, &truncated, &tooWide}) {
        SCOPED_TRACE(asset->id);
        EXPECT_EQ(library.resolve(*asset, {}), 0u);
        ASSERT_EQ(library.cache.count(ImageLibrary::cacheKey(asset->id, {})), 1u);
        EXPECT_EQ(library.cache.at(ImageLibrary::cacheKey(asset->id, {})), 0u);
    }
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A cached failure is final even if the asset's bytes became valid.
    ImageAsset repaired = assetOf(1, smallImage());
    EXPECT_EQ(library.resolve(repaired, {}), 0u);
    library.invalidateAll();
    EXPECT_NE(library.resolve(repaired, {}), 0u);
}

// Files whose headers announce images of gigabytes (with hardly any data behind them), and a valid
// small file that inflates past the decoder's default allocation limit, fail like garbage without
// the process ever holding the announced image.
TEST_F(ImageLibraryGlTest, HugeDeclaredImagesFailWithoutTheirMemory)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<uint8_t> someZeros(64, 0);
    const Case cases[] = {
        {"PNG of 100000 x 100000", pngClaiming(100000, 100000, {})},
        {"PNG of 2^31 - 1 squared", pngClaiming(0x7FFFFFFF, 0x7FFFFFFF, {})},
        {"PNG of 20000 x 20000 with a cut stream", pngClaiming(20000, 20000, someZeros)},
        {"valid PNG of 12000 x 12000 in under a megabyte", pngBomb(12000, 12000)},
        {"BMP of 60000 x 60000", bmpClaiming(60000, 60000)},
        {"top-down BMP of 60000 x 60000", bmpClaiming(60000, -60000)},
        {"TIFF of 60000 x 60000", tiffClaiming(60000, 60000)},
        {"PPM of 60000 x 60000", bytesOf("P6\n60000 60000\n255\n\1\2\3")},
        {"TGA of 65535 x 65535", tgaClaiming(65535, 65535, false)},
        {"run-length TGA of 65535 x 65535", tgaClaiming(65535, 65535, true)},
        {"run-length TGA of 5000 x 5000 in a few packets", tgaClaiming(5000, 5000, true)},
        {"XPM of 60000 x 60000", bytesOf("/* XPM */\nstatic char *x[] = {\n\"60000 60000 1 1\",\n\"a c #ffffff\",\n\"a\"};\n")},
    };
    ASSERT_GT(QImageReader::allocationLimit(), 0);
    const long before = peakResidentKb();
    gl()->glGetError();
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageAsset asset;
        asset.id = id++;
        asset.bytes = c.bytes;
        for (const Recipe recipe : {Recipe{false, false}, Recipe{true, true}}) {
            EXPECT_EQ(library.resolve(asset, recipe), 0u);
            EXPECT_EQ(library.cache.at(ImageLibrary::cacheKey(asset.id, recipe)), 0u);
        }
    }
    EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_LT(peakResidentKb() - before, 64 * 1024) << "kB more at the peak";
}

// Decoding honours Qt's image allocation limit, for the decoded image and for its RGBA copy: with
// a 1 MB budget a 1024 x 1024 colour image (4 MB decoded) and a 600 x 600 grey one (360 KB
// decoded, 1.4 MB as RGBA) are refused; with the default budget both load.
TEST_F(ImageLibraryGlTest, DecodingKeepsTheImageAllocationLimit)
{
    QImage colour(1024, 1024, QImage::Format_RGB32);
    colour.fill(Qt::gray);
    QImage grey(600, 600, QImage::Format_Grayscale8);
    grey.fill(128);
    const ImageAsset assets[] = {assetOf(5, colour), assetOf(6, grey)};
    const int previousLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    std::vector<GLuint> refused;
    for (const ImageAsset& asset : assets)
        refused.push_back(library.resolve(asset, {}));
    QImageReader::setAllocationLimit(previousLimit);
    EXPECT_EQ(refused, (std::vector<GLuint>{0, 0}));
    library.invalidateAll();
    for (const ImageAsset& asset : assets)
        EXPECT_NE(library.resolve(asset, {}), 0u) << asset.id;
}

TEST_F(ImageLibraryGlTest, InvalidationDeletesTexturesOfOneOrAllAssets)
{
    const ImageAsset a = assetOf(3, smallImage());
    const ImageAsset b = assetOf(300, smallImage()); // 300 << 8 overlaps no bit of 3 << 8's recipes
    const GLuint a0 = library.resolve(a, {false, false});
    const GLuint a1 = library.resolve(a, {true, true});
    const GLuint b0 = library.resolve(b, {false, false});
    ASSERT_TRUE(a0 && a1 && b0);

    library.invalidate(3);
    EXPECT_FALSE(gl()->glIsTexture(a0));
    EXPECT_FALSE(gl()->glIsTexture(a1));
    EXPECT_TRUE(gl()->glIsTexture(b0));
    EXPECT_EQ(library.cache.size(), 1u);
    EXPECT_EQ(library.resolve(b, {false, false}), b0);
    const GLuint aAgain = library.resolve(a, {false, false});
    EXPECT_TRUE(gl()->glIsTexture(aAgain));

    library.invalidateAll();
    EXPECT_TRUE(library.cache.empty());
    EXPECT_FALSE(gl()->glIsTexture(b0));
    EXPECT_FALSE(gl()->glIsTexture(aAgain));
    const GLuint fresh = library.resolve(b, {false, false});
    EXPECT_TRUE(gl()->glIsTexture(fresh));
}

TEST_F(ImageLibraryGlTest, WithoutFunctionTableNothingHappens)
{
    const ImageAsset asset = assetOf(1, smallImage());
    const GLuint texture = library.resolve(asset, {});
    library.gl = nullptr;
    EXPECT_EQ(library.resolve(assetOf(2, smallImage()), {}), 0u);
    library.invalidate(1);
    EXPECT_EQ(library.cache.size(), 1u);
    library.gl = gl();
    EXPECT_TRUE(gl()->glIsTexture(texture));

    // Emptying everything still forgets the entries (it cannot delete them): the ids of the next
    // project must not find the old project's images.
    library.gl = nullptr;
    library.invalidateAll();
    EXPECT_TRUE(library.cache.empty());
    library.gl = gl();
    EXPECT_TRUE(gl()->glIsTexture(texture));
    gl()->glDeleteTextures(1, &texture);
}

TEST(ImageLibraryKeyTest, KeyPacksRecipeBitsBelowTheId)
{
    EXPECT_EQ(ImageLibrary::cacheKey(0, {false, false}), 0u);
    EXPECT_EQ(ImageLibrary::cacheKey(1, {true, false}), 0x101u);
    EXPECT_EQ(ImageLibrary::cacheKey(1, {false, true}), 0x102u);
    EXPECT_EQ(ImageLibrary::cacheKey(0xFFFFFFFFu, {true, true}), 0xFFFFFFFF03ull);
}

} // namespace
} // namespace tsln::render
