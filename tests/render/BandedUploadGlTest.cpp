// Uploads in bands of rows against the whole synchronous transfer: every layout, sizes whose lines
// are padded and not, bands from one row to the whole texture, through the upload ring, around it
// (none, or slots too small for a band) and from images that are stretched and converted, under a
// pixel-store state that no transfer may rely on.
#include "render/BandedUpload.h"

#include "render/PboRing.h"
#include "render/TextureTransfer.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/ImageFixtures.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtCore/qfloat16.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

using test::HostilePixelStore;
using test::readTight;

struct Layout
{
    const char* name;
    BandedUpload::Layout layout;
    GLenum internalFormat;
    GLenum format;
    GLenum type;
    int bytesPerTexel;
};

const Layout kLayouts[] = {
    {"RGBA8", BandedUpload::Layout::Rgba8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {"R8", BandedUpload::Layout::R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
    {"R16", BandedUpload::Layout::R16Raw, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2},
    {"RGBA16F", BandedUpload::Layout::Rgba16fRaw, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8},
};

bool isRaw(const Layout& layout)
{
    return layout.layout == BandedUpload::Layout::R16Raw || layout.layout == BandedUpload::Layout::Rgba16fRaw;
}

// Raw texels with a distinct value per texel and component (finite half floats).
QByteArray rawTexels(const Layout& layout, int res, int seed)
{
    QByteArray out(qsizetype(res) * res * layout.bytesPerTexel, '\0');
    for (int i = 0; i < res * res; ++i) {
        char* p = out.data() + qsizetype(i) * layout.bytesPerTexel;
        if (layout.layout == BandedUpload::Layout::R16Raw) {
            const auto v = std::uint16_t(i * 977 + seed);
            std::memcpy(p, &v, 2);
        } else {
            for (int c = 0; c < 4; ++c) {
                const qfloat16 h(float((i * 3 + c + seed) % 1024) / 4.0f);
                std::memcpy(p + c * 2, &h, 2);
            }
        }
    }
    return out;
}

class BandedUploadGlTest : public test::GlTextureTest
{
protected:
    std::vector<uint8_t> contents(const Layout& layout, GLuint tex, int res)
    {
        return readTight(gl(), tex, res, res, layout.format, layout.type, layout.bytesPerTexel);
    }

    // The texels uploaded whole by the synchronous transfer: the oracle.
    std::vector<uint8_t> whole(const Layout& layout, int res, const QImage& image, const QByteArray& raw)
    {
        const TextureTransfer transfer(gl());
        const GLuint tex = texture(layout.internalFormat, res);
        switch (layout.layout) {
        case BandedUpload::Layout::Rgba8: transfer.uploadTextureRGBA8(tex, res, image); break;
        case BandedUpload::Layout::R8: transfer.uploadTextureR8(tex, res, image); break;
        case BandedUpload::Layout::R16Raw: EXPECT_TRUE(transfer.uploadTextureR16Raw(tex, res, raw, res, res)); break;
        case BandedUpload::Layout::Rgba16fRaw:
            EXPECT_TRUE(transfer.uploadTextureRgba16fRaw(tex, res, raw, res, res));
            break;
        }
        return contents(layout, tex, res);
    }
};

TEST_F(BandedUploadGlTest, BandsOfAnyHeightWriteWhatOneWholeUploadWrites)
{
    struct Route
    {
        const char* name;
        std::uint64_t slotBytes; // 0: no ring
    };
    const Route routes[] = {{"through the ring", 1u << 20}, {"with no ring", 0}, {"around slots too small", 64}};
    for (const Route& route : routes) {
        std::unique_ptr<tiles::PboRing> ring =
            route.slotBytes ? std::make_unique<tiles::PboRing>(gl(), 2, route.slotBytes) : nullptr;
        for (const Layout& layout : kLayouts) {
            for (const int res : {1, 37, 64}) {
                // Images of another size and format are stretched and converted as whole uploads are.
                for (const int source : isRaw(layout) ? std::vector<int>{res} : std::vector<int>{res, res + 5}) {
                    const QImage image = test::noiseImage(source, QImage::Format_ARGB32, std::uint32_t(res + source));
                    const QByteArray raw = isRaw(layout) ? rawTexels(layout, res, res) : QByteArray();
                    const std::vector<uint8_t> expected = whole(layout, res, image, raw);
                    for (const int bandRows : {1, 3, 7, res}) {
                        SCOPED_TRACE(std::string(route.name) + " " + layout.name + " " + std::to_string(res) +
                                     " from " + std::to_string(source) + ", bands of " + std::to_string(bandRows));
                        BandedUpload bands = isRaw(layout)
                            ? BandedUpload::ofRaw(raw, res, layout.layout)
                            : BandedUpload::ofImage(image, res, layout.layout == BandedUpload::Layout::R8);
                        ASSERT_FALSE(bands.isNull());
                        ASSERT_EQ(bands.rows(), res);
                        const GLuint tex = texture(layout.internalFormat, res);
                        int calls = 0;
                        {
                            const HostilePixelStore store(gl());
                            while (!bands.done()) {
                                const int before = bands.rowsDone();
                                EXPECT_TRUE(bands.writeRows(gl(), ring.get(), tex, bandRows));
                                EXPECT_EQ(bands.rowsDone(), std::min(res, before + bandRows));
                                ++calls;
                            }
                            EXPECT_EQ(store.describe(), store.expected());
                        }
                        EXPECT_EQ(calls, (res + bandRows - 1) / bandRows);
                        EXPECT_TRUE(contents(layout, tex, res) == expected);
                    }
                }
            }
        }
    }
}

TEST_F(BandedUploadGlTest, ABandOfBytesHoldsWholeRowsAndNothingFitsNothing)
{
    const BandedUpload bands = BandedUpload::ofImage(test::noiseImage(64, QImage::Format_RGBA8888, 1), 64, false);
    EXPECT_EQ(bands.rowBytes(), 256u);
    EXPECT_EQ(bands.rowsFor(0), 1) << "a band is never empty";
    EXPECT_EQ(bands.rowsFor(1000), 3);
    EXPECT_EQ(bands.rowsFor(std::size_t(1) << 40), 64) << "a band is never more than the texture";
    EXPECT_TRUE(BandedUpload::ofImage(QImage(), 64, false).isNull());
    EXPECT_TRUE(BandedUpload::ofImage(test::noiseImage(8, QImage::Format_RGBA8888, 1), 0, false).isNull());
    EXPECT_TRUE(BandedUpload::ofRaw(rawTexels(kLayouts[2], 8, 1), 9, BandedUpload::Layout::R16Raw).isNull())
        << "stored texels of another size are not stretched";
    EXPECT_TRUE(BandedUpload::ofRaw(rawTexels(kLayouts[2], 8, 1), 8, BandedUpload::Layout::Rgba8).isNull());
}

// Stored texels whose band GL refuses (an integer texture takes no normalised texels) say so, as
// the whole raw transfer does, so that their caller can write the image instead; a band GL takes
// after it says nothing of the earlier error.
TEST_F(BandedUploadGlTest, ARawBandThatGlRefusesReportsIt)
{
    const Layout& r16 = kLayouts[2];
    const GLuint integer = texture(GL_R16UI, 16);
    BandedUpload refused = BandedUpload::ofRaw(rawTexels(r16, 16, 3), 16, r16.layout);
    EXPECT_FALSE(refused.writeRows(gl(), nullptr, integer, 8));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "the error was left behind";
    const GLuint normalised = texture(r16.internalFormat, 16);
    BandedUpload taken = BandedUpload::ofRaw(rawTexels(r16, 16, 3), 16, r16.layout);
    gl()->glEnable(GLenum(0xFFFF)); // an error of another call: an unknown capability
    EXPECT_TRUE(taken.writeRows(gl(), nullptr, normalised, 8)) << "an error of another call counted";
}

} // namespace
} // namespace tsln::render
