// The upload ring: slot rotation with fences, refusals that send the caller to the synchronous
// path, and asynchronous image uploads checked texel for texel.
#include "render/GlShaderUtil.h"
#include "render/PboRing.h"
#include "render/TextureTransfer.h"

#include "GlTextureTestUtil.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tsln::render {
namespace {

using test::HostilePixelStore;
using test::readTight;
using tiles::PboRing;

QImage patternImage(int width, int height, QImage::Format format, int seed)
{
    QImage image(width, height, format);
    const int bytes = format == QImage::Format_Grayscale8 ? 1 : 4;
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width * bytes; ++x)
            line[x] = uchar(x * 7 + y * 13 + seed);
    }
    return image;
}

std::vector<uint8_t> tightOf(const QImage& image, int bytesPerTexel)
{
    const size_t row = size_t(image.width()) * bytesPerTexel;
    std::vector<uint8_t> out(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.data() + y * row, image.constScanLine(y), row);
    return out;
}

using PboRingGlTest = test::GlTextureTest;

GLint64 bufferSize(QOpenGLFunctions_4_5_Core* gl, GLuint buffer)
{
    GLint64 size = 0;
    gl->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &size);
    return size;
}

// A ring holds no memory until a slot is acquired; each slot is made at the size of its first
// upload and made again, larger, only for an upload that does not fit it.
TEST_F(PboRingGlTest, MakesEachSlotWhenFirstAcquiredAndGrowsItOnlyForALargerUpload)
{
    PboRing ring(gl(), 3, 4096);
    ASSERT_EQ(ring.buffers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ring.buffers[i], 0u);
        EXPECT_EQ(ring.mapped[i], nullptr);
        EXPECT_EQ(ring.fences[i], nullptr);
    }
    const GLuint tex = texture(GL_R8, 8);
    struct Step {
        uint64_t bytes;
        int slot;
        GLint64 size; // of the slot's buffer after the acquire
        bool remade;
    };
    // Three slots in turn, then each again: slot 0 keeps its 100 bytes for 60, slot 1 grows from
    // 16 to 4096, slot 2 keeps its 4096 for 1.
    const Step steps[] = {{100, 0, 100, true}, {16, 1, 16, true},    {4096, 2, 4096, true},
                          {60, 0, 100, false}, {4096, 1, 4096, true}, {1, 2, 4096, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.bytes) + " bytes into slot " + std::to_string(step.slot));
        EXPECT_EQ(ring.nextSlot, step.slot);
        const GLuint previous = ring.buffers[size_t(step.slot)];
        auto* p = static_cast<uint8_t*>(ring.acquire(step.bytes));
        ASSERT_NE(p, nullptr);
        ASSERT_NE(ring.buffers[size_t(step.slot)], 0u);
        EXPECT_EQ(bufferSize(gl(), ring.buffers[size_t(step.slot)]), step.size);
        EXPECT_EQ(ring.buffers[size_t(step.slot)] != previous, step.remade);
        if (step.remade && previous != 0)
            EXPECT_FALSE(gl()->glIsBuffer(previous)) << "the outgrown buffer was kept";
        // The whole request is writable, and what lands is what was written.
        std::memset(p, int(step.bytes & 0xFF), size_t(step.bytes));
        const int side = step.bytes >= 64 ? 8 : 0;
        ring.submitUpload(tex, 0, 0, side, side, GL_RED, GL_UNSIGNED_BYTE);
        if (side > 0)
            EXPECT_EQ(readTight(gl(), tex, 8, 8, GL_RED, GL_UNSIGNED_BYTE, 1),
                      std::vector<uint8_t>(64, uint8_t(step.bytes & 0xFF)));
    }
    EXPECT_EQ(ring.acquire(4097), nullptr) << "a request over the slot size";
    ring.destroy();
    EXPECT_TRUE(ring.buffers.empty() && ring.capacity.empty());
    EXPECT_EQ(ring.acquire(16), nullptr);

    struct Case {
        QOpenGLFunctions_4_5_Core* functions;
        int count;
        uint64_t size;
    };
    for (const Case& c :
         {Case{gl(), 0, 4096}, Case{gl(), -1, 4096}, Case{gl(), 2, 0}, Case{nullptr, 2, 4096}}) {
        PboRing empty(c.functions, c.count, c.size);
        EXPECT_TRUE(empty.buffers.empty()) << c.count << " " << c.size;
        EXPECT_EQ(empty.acquire(1), nullptr);
    }
}

// Slot sizes a 32-bit GL size cannot carry: 4 GiB + 256 would wrap to a 256-byte buffer that the
// ring would then fill with 4 GiB, 2 GiB to a negative size. None builds a buffer, and each warns.
TEST_F(PboRingGlTest, SlotsLargerThanAGlBufferSizeAreRefusedWithAWarning)
{
    for (const uint64_t size : {(uint64_t(1) << 32) + 256, uint64_t(1) << 31, (uint64_t(1) << 33) + 4096}) {
        test::LogCapture log;
        PboRing ring(gl(), 2, size);
        EXPECT_TRUE(ring.buffers.empty()) << size;
        EXPECT_EQ(ring.acquire(64), nullptr) << size;
        EXPECT_EQ(log.warningCount("PboRing: "), 1) << size;
        EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << size;
    }
}

// The slots stay mapped for writing while the GPU reads them, and nothing of the ring outlives
// destroy(), fences of uploads still in flight included.
TEST_F(PboRingGlTest, SlotsArePersistentCoherentMappingsAndDestroyReleasesThemWithTheirFences)
{
    constexpr GLint64 kFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    PboRing ring(gl(), 2, 256);
    ASSERT_EQ(ring.buffers.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(ring.acquire(256), nullptr);
        ring.submitUpload(0, 0, 0, 0, 0, GL_RED, GL_UNSIGNED_BYTE);
    }
    for (GLuint buffer : ring.buffers) {
        GLint64 value = -1;
        gl()->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_IMMUTABLE_STORAGE, &value);
        EXPECT_EQ(value, GL_TRUE);
        gl()->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_STORAGE_FLAGS, &value);
        EXPECT_EQ(value, kFlags);
        gl()->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_MAPPED, &value);
        EXPECT_EQ(value, GL_TRUE);
        gl()->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_ACCESS_FLAGS, &value);
        EXPECT_EQ(value, kFlags);
        gl()->glGetNamedBufferParameteri64v(buffer, GL_BUFFER_MAP_LENGTH, &value);
        EXPECT_EQ(value, 256);
    }

    const GLuint tex = texture(GL_R8, 4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(ring.acquire(16), nullptr);
        ring.submitUpload(tex, 0, 0, 4, 4, GL_RED, GL_UNSIGNED_BYTE);
    }
    const std::vector<GLuint> buffers = ring.buffers;
    const std::vector<GLsync> fences = ring.fences;
    for (GLsync fence : fences)
        ASSERT_TRUE(gl()->glIsSync(fence));
    ring.destroy();
    for (GLuint buffer : buffers)
        EXPECT_FALSE(gl()->glIsBuffer(buffer)) << "buffer " << buffer;
    for (GLsync fence : fences)
        EXPECT_FALSE(gl()->glIsSync(fence));
    EXPECT_TRUE(ring.mapped.empty() && ring.fences.empty() && ring.usedBytes.empty());
    ring.destroy(); // a second call (the destructor's) finds nothing to release
}

// Between bursts of uploads the ring gives its slots back: a slot whose transfer is done goes, the
// slot being written stays, and a freed slot is made again by the next upload through it, which
// still lands texel for texel beside what the freed slots carried.
TEST_F(PboRingGlTest, ReleasingIdleSlotsFreesFinishedOnesKeepsTheAcquiredOneAndUploadsGoOn)
{
    const int res = 8;
    const uint64_t bytes = uint64_t(res) * res * 4;
    PboRing ring(gl(), 3, bytes);
    EXPECT_TRUE(ring.releaseIdleSlots()) << "a ring nobody used holds nothing";
    std::vector<GLuint> textures;
    std::vector<QImage> images;
    for (int i = 0; i < 3; ++i) {
        textures.push_back(texture(GL_RGBA8, res));
        images.push_back(patternImage(res, res, QImage::Format_RGBA8888, i * 50));
    }
    ASSERT_TRUE(asyncUploadRgba8(gl(), &ring, textures[0], res, images[0]));
    ASSERT_TRUE(asyncUploadRgba8(gl(), &ring, textures[1], res, images[1]));
    ASSERT_NE(ring.acquire(16), nullptr); // slot 2, being written
    EXPECT_EQ(ring.heldBytes(), 2 * bytes + 16);
    const std::vector<GLuint> made = ring.buffers;
    gl()->glFinish();

    EXPECT_FALSE(ring.releaseIdleSlots()) << "the acquired slot was freed";
    for (size_t s : {size_t(0), size_t(1)}) {
        EXPECT_EQ(ring.buffers[s], 0u) << "slot " << s;
        EXPECT_FALSE(gl()->glIsBuffer(made[s])) << "slot " << s;
        EXPECT_EQ(ring.mapped[s], nullptr);
        EXPECT_EQ(ring.fences[s], nullptr);
        EXPECT_EQ(ring.capacity[s], 0u);
    }
    EXPECT_EQ(ring.buffers[2], made[2]);
    EXPECT_EQ(ring.heldBytes(), 16u);
    ring.submitUpload(0, 0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    gl()->glFinish();
    EXPECT_TRUE(ring.releaseIdleSlots());
    EXPECT_EQ(ring.heldBytes(), 0u);
    EXPECT_FALSE(gl()->glIsBuffer(made[2]));

    EXPECT_EQ(ring.nextSlot, 0);
    ASSERT_TRUE(asyncUploadRgba8(gl(), &ring, textures[2], res, images[2]));
    EXPECT_NE(ring.buffers[0], 0u) << "the freed slot was not made again";
    EXPECT_EQ(ring.heldBytes(), bytes);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(readTight(gl(), textures[i], res, res, GL_RGBA, GL_UNSIGNED_BYTE, 4) == tightOf(images[i], 4))
            << "texture " << i;
}

TEST_F(PboRingGlTest, AcquireRefusesOversizeRequestsAndASecondSlotBeforeSubmit)
{
    PboRing ring(gl(), 2, 256);
    EXPECT_EQ(ring.acquire(257), nullptr);
    EXPECT_EQ(ring.acquiredSlot, -1);
    void* first = ring.acquire(256);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ring.acquiredSlot, 0);
    EXPECT_EQ(ring.usedBytes[0], 256u);
    EXPECT_EQ(ring.acquire(16), nullptr);
    EXPECT_EQ(ring.acquiredSlot, 0);
    EXPECT_EQ(ring.nextSlot, 0);
}

// Five uploads through four slots: every slot is used in turn, the fifth reuses slot 0 only after
// waiting on its fence, and every texture still ends up with its own image.
TEST_F(PboRingGlTest, SlotsRotateAndTheFifthUploadReusesSlotZeroAfterItsFence)
{
    const int res = 16;
    PboRing ring(gl(), 4, uint64_t(res) * res * 4);
    std::vector<GLuint> textures;
    std::vector<QImage> images;
    test::LogCapture log;
    for (int i = 0; i < 5; ++i) {
        textures.push_back(texture(GL_RGBA8, res));
        images.push_back(patternImage(res, res, QImage::Format_RGBA8888, i * 40));
        EXPECT_EQ(ring.nextSlot, i % 4);
        if (i == 4) {
            EXPECT_NE(ring.fences[0], nullptr);
            ASSERT_NE(ring.acquire(16), nullptr);
            EXPECT_EQ(ring.fences[0], nullptr) << "slot 0 was handed out without waiting on its fence";
            ring.submitUpload(textures[i], 0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE); // nothing moved
            ring.nextSlot = 0;
        }
        ASSERT_TRUE(asyncUploadRgba8(gl(), &ring, textures[i], res, images[i])) << i;
        EXPECT_EQ(ring.acquiredSlot, -1);
        EXPECT_NE(ring.fences[size_t(i % 4)], nullptr);
    }
    EXPECT_EQ(ring.nextSlot, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(readTight(gl(), textures[i], res, res, GL_RGBA, GL_UNSIGNED_BYTE, 4) == tightOf(images[i], 4))
            << "texture " << i;
    EXPECT_TRUE(log.warnings().isEmpty()) << qPrintable(log.warnings().join('\n'));
}

TEST_F(PboRingGlTest, EmptySubmitMovesNothingButStillFencesAndAdvances)
{
    const int res = 4;
    const GLuint tex = texture(GL_R8, res);
    const std::vector<uint8_t> before(res * res, 77);
    test::writeTight(gl(), tex, res, res, GL_RED, GL_UNSIGNED_BYTE, before.data());
    PboRing ring(gl(), 2, 64);
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
        const int slot = ring.nextSlot;
        auto* p = static_cast<uint8_t*>(ring.acquire(16));
        ASSERT_NE(p, nullptr);
        std::memset(p, 200, 16);
        ring.submitUpload(tex, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE);
        EXPECT_NE(ring.fences[size_t(slot)], nullptr);
        EXPECT_EQ(ring.nextSlot, (slot + 1) % 2);
        EXPECT_EQ(ring.acquiredSlot, -1);
    }
    EXPECT_TRUE(readTight(gl(), tex, res, res, GL_RED, GL_UNSIGNED_BYTE, 1) == before);
    // Submitting with nothing acquired does nothing at all.
    const int next = ring.nextSlot;
    ring.submitUpload(tex, 0, 0, res, res, GL_RED, GL_UNSIGNED_BYTE);
    EXPECT_EQ(ring.nextSlot, next);
}

// Odd sizes in both layouts: grey images carry padded lines, which the upload must step over.
TEST_F(PboRingGlTest, AsyncUploadsLandTexelForTexelAtOddSizesAndRestoreThePixelStore)
{
    PboRing ring(gl(), 2, 1 << 20);
    struct Case {
        QImage::Format format;
        GLenum internalFormat, glFormat;
        int bytes;
        bool (*upload)(QOpenGLFunctions_4_5_Core*, PboRing*, GLuint, int, const QImage&);
    };
    const Case cases[] = {
        {QImage::Format_RGBA8888, GL_RGBA8, GL_RGBA, 4, &asyncUploadRgba8},
        {QImage::Format_Grayscale8, GL_R8, GL_RED, 1, &asyncUploadR8},
    };
    for (const Case& c : cases) {
        for (int res : {1, 3, 37, 64}) {
            SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(res));
            const GLuint tex = texture(c.internalFormat, res);
            const QImage image = patternImage(res, res, c.format, res);
            {
                const HostilePixelStore store(gl());
                EXPECT_TRUE(c.upload(gl(), &ring, tex, res, image));
                EXPECT_EQ(store.describe(), store.expected());
            }
            EXPECT_TRUE(readTight(gl(), tex, res, res, c.glFormat, GL_UNSIGNED_BYTE, c.bytes) == tightOf(image, c.bytes));
        }
    }
}

TEST_F(PboRingGlTest, AsyncUploadStretchesAndConvertsLikeTheSynchronousPath)
{
    PboRing ring(gl(), 2, 1 << 16);
    const TextureTransfer transfer(gl());
    const int res = 11;
    QImage source = patternImage(5, 3, QImage::Format_ARGB32, 9);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            source.setPixel(x, y, qRgba(x * 50, y * 100, 30, 255));

    const GLuint viaRing = texture(GL_RGBA8, res), viaTransfer = texture(GL_RGBA8, res);
    ASSERT_TRUE(asyncUploadRgba8(gl(), &ring, viaRing, res, source));
    transfer.uploadTextureRGBA8(viaTransfer, res, source);
    const std::vector<uint8_t> ringTexels = readTight(gl(), viaRing, res, res, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    EXPECT_TRUE(ringTexels == readTight(gl(), viaTransfer, res, res, GL_RGBA, GL_UNSIGNED_BYTE, 4));
    EXPECT_EQ(ringTexels[0], 0);
    EXPECT_EQ(ringTexels[(size_t(res) * res - 1) * 4 + 0], 200); // bottom-right keeps the last column
    EXPECT_EQ(ringTexels[(size_t(res) * res - 1) * 4 + 1], 200);

    const GLuint greyRing = texture(GL_R8, res), greyTransfer = texture(GL_R8, res);
    ASSERT_TRUE(asyncUploadR8(gl(), &ring, greyRing, res, source));
    transfer.uploadTextureR8(greyTransfer, res, source);
    EXPECT_TRUE(readTight(gl(), greyRing, res, res, GL_RED, GL_UNSIGNED_BYTE, 1) ==
                readTight(gl(), greyTransfer, res, res, GL_RED, GL_UNSIGNED_BYTE, 1));
}

// An image larger than a slot is refused before anything is acquired, and the synchronous
// transfer then delivers it.
TEST_F(PboRingGlTest, ImageLargerThanASlotFallsBackToTheSynchronousTransfer)
{
    const int res = 40;
    PboRing ring(gl(), 2, uint64_t(res) * res * 4 - 1);
    const GLuint tex = texture(GL_RGBA8, res);
    const QImage image = patternImage(res, res, QImage::Format_RGBA8888, 3);
    EXPECT_FALSE(asyncUploadRgba8(gl(), &ring, tex, res, image));
    EXPECT_EQ(ring.acquiredSlot, -1);
    EXPECT_EQ(ring.nextSlot, 0);
    EXPECT_EQ(ring.fences[0], nullptr);
    // The same bytes in one channel fit.
    const GLuint grey = texture(GL_R8, res);
    EXPECT_TRUE(asyncUploadR8(gl(), &ring, grey, res, patternImage(res, res, QImage::Format_Grayscale8, 4)));

    TextureTransfer(gl()).uploadTextureRGBA8(tex, res, image);
    EXPECT_TRUE(readTight(gl(), tex, res, res, GL_RGBA, GL_UNSIGNED_BYTE, 4) == tightOf(image, 4));
}

TEST_F(PboRingGlTest, BadArgumentsAreRefusedBeforeAnythingIsAcquired)
{
    PboRing ring(gl(), 2, 1 << 12);
    const GLuint tex = texture(GL_RGBA8, 8);
    const QImage image = patternImage(8, 8, QImage::Format_RGBA8888, 0);
    struct Case {
        const char* what;
        QOpenGLFunctions_4_5_Core* functions;
        PboRing* ring;
        GLuint tex;
        int res;
        QImage image;
    };
    const Case cases[] = {
        {"null image", gl(), &ring, tex, 8, QImage()},
        {"texture 0", gl(), &ring, 0, 8, image},
        {"resolution 0", gl(), &ring, tex, 0, image},
        {"no ring", gl(), nullptr, tex, 8, image},
        {"no functions", nullptr, &ring, tex, 8, image},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(asyncUploadRgba8(c.functions, c.ring, c.tex, c.res, c.image)) << c.what;
        EXPECT_FALSE(asyncUploadR8(c.functions, c.ring, c.tex, c.res, c.image)) << c.what;
        EXPECT_EQ(ring.nextSlot, 0) << c.what;
        EXPECT_EQ(ring.acquiredSlot, -1) << c.what;
    }
    // A slot still held by someone else is a refusal too, and leaves that slot alone.
    ASSERT_NE(ring.acquire(8), nullptr);
    EXPECT_FALSE(asyncUploadRgba8(gl(), &ring, tex, 8, image));
    EXPECT_EQ(ring.acquiredSlot, 0);
}

} // namespace
} // namespace tsln::render

namespace tsln::render {
namespace {

// Keeps the GPU busy for a while so that a fence placed behind it is late: a heavy fragment loop
// over a canvas whose height sets the amount of work (some drivers cap a loop at 65535 iterations
// and run compute dispatches at once, but defer drawing).
const char* kBusyFragment = R"(#version 450 core
out vec4 outColor;
void main()
{
    uint v = uint(gl_FragCoord.x) * 7919u + uint(gl_FragCoord.y);
    for (uint i = 0u; i < 20000u; ++i) {
        v ^= v << 13u;
        v ^= v >> 17u;
        v ^= v << 5u;
        v += i;
    }
    outColor = vec4(float(v & 255u) / 255.0);
}
)";

TEST_F(PboRingGlTest, LateSlotWarnsOnceAfterTheBoundedWaitAndThenWaitsItOut)
{
    constexpr int kWidth = 256, kMaxHeight = 4096;
    const GLuint vertex = glutil::compileShader(
        gl(), GL_VERTEX_SHADER, glutil::loadResourceText(QStringLiteral(":/shaders/bake_fullscreen.vert")), "vert");
    const GLuint fragment = glutil::compileShader(gl(), GL_FRAGMENT_SHADER, kBusyFragment, "busy");
    const GLuint program = glutil::linkProgram(gl(), vertex, fragment, "busy");
    gl()->glDeleteShader(vertex);
    gl()->glDeleteShader(fragment);
    ASSERT_NE(program, 0u);
    const GLuint target = texture(GL_RGBA8, kMaxHeight);
    GLuint fbo = 0, vao = 0;
    gl()->glCreateFramebuffers(1, &fbo);
    gl()->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    gl()->glCreateVertexArrays(1, &vao);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glBindVertexArray(vao);
    gl()->glUseProgram(program);
    auto draw = [&](int height) {
        gl()->glViewport(0, 0, kWidth, height);
        gl()->glDrawArrays(GL_TRIANGLES, 0, 3);
    };
    // Find a workload that takes well over the bounded wait on this GPU, once the program has been
    // translated (the first draw may include that).
    draw(1);
    gl()->glFinish();
    int height = 1;
    QElapsedTimer timer;
    for (;;) {
        timer.start();
        draw(height);
        gl()->glFinish();
        if (timer.elapsed() >= 40 || height >= kMaxHeight)
            break;
        height *= 2;
    }
    ASSERT_GE(timer.elapsed(), 40) << "could not keep the GPU busy long enough";
    const int slowHeight = int(std::min<qint64>(qint64(height) * 400 / timer.elapsed(), kMaxHeight));

    const int res = 4;
    const GLuint tex = texture(GL_R8, res);
    PboRing ring(gl(), 1, 64);
    // The estimate above is only a guess on a loaded machine: a preempted calibration or the
    // rasteriser spreading a taller draw over more threads can leave the GPU done within the bounded
    // wait, and a wait that ends in time stays silent: the workload then doubles until it is late.
    QStringList warnings;
    int draws = 1;
    for (int attempt = 0; attempt < 4 && warnings.isEmpty(); ++attempt, draws *= 2) {
        ASSERT_NE(ring.acquire(16), nullptr);
        std::memset(ring.mapped[0], 9 + attempt, 16);
        for (int i = 0; i < draws; ++i)
            draw(slowHeight);
        ring.submitUpload(tex, 0, 0, res, res, GL_RED, GL_UNSIGNED_BYTE); // its fence comes after the work

        test::LogCapture log;
        auto* p = static_cast<uint8_t*>(ring.acquire(16));
        ASSERT_NE(p, nullptr);
        warnings = log.warnings();
        // Whether or not it warned, the wait went on until the GPU was done: the transfer has landed.
        EXPECT_TRUE(readTight(gl(), tex, res, res, GL_RED, GL_UNSIGNED_BYTE, 1) ==
                    std::vector<uint8_t>(16, uint8_t(9 + attempt)));
        ring.submitUpload(tex, 0, 0, 0, 0, GL_RED, GL_UNSIGNED_BYTE);
    }
    EXPECT_EQ(warnings,
              QStringList{QStringLiteral("PboRing: 100ms timeout waiting for slot 0; GPU is behind CPU upload pace")});

    gl()->glUseProgram(0);
    gl()->glBindVertexArray(0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteVertexArrays(1, &vao);
    gl()->glDeleteFramebuffers(1, &fbo);
    gl()->glDeleteProgram(program);
}

} // namespace
} // namespace tsln::render
