// Alpha stamps as GL textures: reference parsing, caching, texture layout and release.
#include "render/AlphaLibrary.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <gtest/gtest.h>

#include <vector>

namespace tsln::render {
namespace {

// Resolves alpha references on a real GL context and checks the returned texture names, the cache
// behind them and the log. The fixture lends the library the function table of its base class, so
// one library serves a whole test. What a resolve leaves in the cache, a texture name or a zero,
// decides what the next one for the same stamp does, and shutdown empties it.
class AlphaLibraryGlTest : public test::GlTextureTest
{
protected:
    void SetUp() override
    {
        test::GlTextureTest::SetUp();
        library.gl = gl();
    }
    void TearDown() override
    {
        // Comes before the base class tears down, while the function table can still delete the
        // textures.
        library.shutdown();
        test::GlTextureTest::TearDown();
    }

    AlphaLibrary library;
};

TEST_F(AlphaLibraryGlTest, OtherReferencesResolveToNothingSilently)
{
    test::LogCapture log;
    // Near misses of the accepted form: no slash, no name after it, another kind, a capital, a
    // plural and a leading space.
    for (const char* reference : {"", "alpha", "alpha/", "procedural/circle", "image/3", "Alpha/circle_01",
                                  "alphas/circle_01", " alpha/circle_01"}) {
        EXPECT_EQ(library.resolve(reference), 0u) << reference;
    }
    EXPECT_TRUE(library.cache.empty());
    EXPECT_TRUE(log.warnings().isEmpty());
}

TEST_F(AlphaLibraryGlTest, MissingImageWarnsOnceAndStaysUnresolved)
{
    test::LogCapture log;
    EXPECT_EQ(library.resolve("alpha/no_such_stamp"), 0u);
    EXPECT_EQ(log.warningCount("AlphaLibrary: failed to load :/stamps/alphas/no_such_stamp.png"), 1);
    // The zero kept in the cache answers this second call, so the image is not tried again and the
    // log stays at one warning.
    EXPECT_EQ(library.resolve("alpha/no_such_stamp"), 0u);
    EXPECT_EQ(log.warnings().size(), 1);
    ASSERT_EQ(library.cache.count("no_such_stamp"), 1u);
    EXPECT_EQ(library.cache.at("no_such_stamp"), 0u);
}

// The texture holds the stamp's grey levels top row first, as a mip-mapped R8 texture whose
// colour channels all read the coverage and whose alpha reads one.
TEST_F(AlphaLibraryGlTest, StampBecomesSwizzledMippedR8Texture)
{
    // A value other than GL's default of 4, so that an upload which sets its own alignment and
    // does not put this one back is noticed.
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    const GLuint texture = library.resolve("alpha/flame_02");
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(library.resolve("alpha/flame_02"), texture);
    EXPECT_EQ(library.cache.size(), 1u);
    GLint alignment = 0;
    gl()->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    EXPECT_EQ(levelParam(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    EXPECT_EQ(levelParam(texture, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(levelParam(texture, GL_TEXTURE_HEIGHT), 512);
    // 512 is 2 to the power 9, so a full chain down to 1 x 1 has 10 levels.
    EXPECT_EQ(param(texture, GL_TEXTURE_IMMUTABLE_LEVELS), 10);
    EXPECT_EQ(param(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(param(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(param(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(param(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    GLint swizzle[4] = {};
    gl()->glGetTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(swizzle[0], GL_RED);
    EXPECT_EQ(swizzle[1], GL_RED);
    EXPECT_EQ(swizzle[2], GL_RED);
    EXPECT_EQ(swizzle[3], GL_ONE);

    const QImage expected = QImage(":/stamps/alphas/flame_02.png").convertToFormat(QImage::Format_Grayscale8);
    const std::vector<uint8_t> texels = test::readTight(gl(), texture, 512, 512, GL_RED, GL_UNSIGNED_BYTE, 1);
    int mismatches = 0;
    // Mismatches are counted and checked once, so a wrong upload gives one failure instead of up
    // to 262144. Row y is compared with scan line y, so a flipped stamp fails too.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            mismatches += texels[y * 512 + x] != expected.constScanLine(y)[x] ? 1 : 0;
    EXPECT_EQ(mismatches, 0);

    // The smallest level averages the stamp, so it is neither empty nor full.
    uint8_t last = 0;
    gl()->glGetTextureImage(texture, 9, GL_RED, GL_UNSIGNED_BYTE, 1, &last);
    EXPECT_GT(last, 0);
    EXPECT_LT(last, 255);
}

TEST_F(AlphaLibraryGlTest, ShutdownReleasesTexturesAndLaterResolvesLoadAgain)
{
    const GLuint first = library.resolve("alpha/circle_01");
    const GLuint second = library.resolve("alpha/star_01");
    // Leaves a zero entry, so the shutdown below also meets a cache entry without a texture.
    library.resolve("alpha/missing_one");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    library.shutdown();
    EXPECT_TRUE(library.cache.empty());
    EXPECT_FALSE(gl()->glIsTexture(first));
    EXPECT_FALSE(gl()->glIsTexture(second));

    // Not compared with the first name, since GL may hand out a deleted name again.
    const GLuint again = library.resolve("alpha/circle_01");
    EXPECT_NE(again, 0u);
    EXPECT_TRUE(gl()->glIsTexture(again));
    EXPECT_EQ(library.cache.size(), 1u);

    // Without a function table shutdown cannot delete anything, so it keeps what it has.
    library.gl = nullptr;
    library.shutdown();
    EXPECT_EQ(library.cache.size(), 1u);
    // Given back so that the shutdown in TearDown can delete the texture still held.
    library.gl = gl();
}

} // namespace
} // namespace tsln::render
