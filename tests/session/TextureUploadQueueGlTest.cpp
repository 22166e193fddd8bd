// The session's queued uploads landed in bands of rows over the steps of its work, against the same
// textures uploaded whole as they were before: every kind of texture (a layer's paint in two
// channel formats, a mask, a mask entry, mesh maps from stored texels, from an image, and from an
// image where the stored texels do not fit), bands from one row to the whole texture, and a reader
// that finishes them halfway. While any is left the passes that read layer textures wait, and a
// mesh map being written is shown as none.
#include "session/DocumentSession.h"

#include "model/BakedMap.h"
#include "model/DocTextureKey.h"
#include "model/PaintOperation.h"
#include "model/Project.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "renderer/Renderer.h"
#include "support/HeadlessSessionHost.h"
#include "support/ImageFixtures.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"

#include <QByteArray>
#include <QImage>
#include <QtCore/qfloat16.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tsln {
namespace {

constexpr int kCanvas = 48;
constexpr int kMapRes = 24;

QByteArray pixelsOf(const QImage& image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                     qsizetype(image.width()) * (image.depth() / 8));
    return bytes;
}

QByteArray noiseBytes(int bytes, std::uint32_t seed)
{
    QByteArray out(bytes, '\0');
    std::uint32_t s = seed * 2654435761u + 1u;
    for (char& c : out) {
        s = s * 1664525u + 1013904223u;
        c = char(s >> 24);
    }
    return out;
}

// Half floats of values from 0 to 4 in steps of 1/64 (exact in 16 bits), RGBA.
QByteArray halfFloatBytes(int texels, std::uint32_t seed)
{
    QByteArray out(texels * 8, '\0');
    auto* halves = reinterpret_cast<qfloat16*>(out.data());
    for (int i = 0; i < texels * 4; ++i)
        halves[i] = qfloat16(float((std::uint32_t(i) * 2654435761u + seed * 97u) % 256u) / 64.0f);
    return out;
}

class TextureUploadQueueGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {
            TextureSet::makeWithChannels("Set", kCanvas, {ChannelKind::BaseColor, ChannelKind::Roughness})};
        TextureSet& set = m_project->textureSets[0];
        set.bakeResolution = kMapRes;
        LayerStack& stack = set.layerStack;
        m_layer = stack.addPaintLayer("Baked", 2);
        stack.findLayer(m_layer)->baked = true;
        stack.addMask(m_layer, false);
        m_entry = stack.addMaskPaint(m_layer);
        m_other = stack.addPaintLayer("Other", 2);
        for (BakedMap map : {BakedMap::AO, BakedMap::Normal, BakedMap::Curvature, BakedMap::MaterialID})
            set.status[size_t(map)] = BakedMapStatus::Baked;
        m_view = std::make_unique<test::HeadlessSessionHost>(test::makeQuad(), false);
        m_session = &m_view->session();
        m_session->setProject(m_project.get());
        ASSERT_TRUE(m_view->initializeGpu());
        // The least work per step, so that a batch lands over many steps.
        test::RendererProbe(*m_session->renderer()).frameBudget().setSliceNs(1, 1);
        settleByHand();
    }

    void TearDown() override
    {
        if (m_view)
            m_session->setProject(nullptr);
        m_view.reset();
    }

    const render::FrameState& frame() { return test::RendererProbe(*m_session->renderer()).frameState(); }

    void settleByHand()
    {
        for (int i = 0; i < 5000; ++i) {
            const WorkScheduler::Step step = test::SessionProbe(*m_session).runWorkStep(1);
            if (!step.more && !step.shownChanged)
                return;
        }
        FAIL() << "the session's work did not settle";
    }

    // Every kind the store takes, with pixels drawn from `seed`.
    std::vector<PendingTextureUpload> uploads(std::uint32_t seed) const
    {
        using K = DocTextureKey;
        const int bakeTexels = kMapRes * kMapRes;
        std::vector<PendingTextureUpload> out = {
            {K::layerPaint(0, m_layer, 0), test::noiseImage(kCanvas, QImage::Format_RGBA8888, seed)},
            {K::layerPaint(0, m_layer, 1), test::noiseImage(kCanvas, QImage::Format_RGBA8888, seed + 1)},
            {K::layerMask(0, m_layer), test::noiseImage(kCanvas, QImage::Format_Grayscale8, seed + 2)},
            {K::maskEntryPaint(0, m_layer, m_entry), test::noiseImage(kCanvas, QImage::Format_Grayscale8, seed + 3)},
            {K::meshMap(0, int(BakedMap::AO)), test::noiseImage(kMapRes, QImage::Format_RGBA8888, seed + 4),
             noiseBytes(bakeTexels * 2, seed + 5)},
            {K::meshMap(0, int(BakedMap::Normal)), test::noiseImage(kMapRes, QImage::Format_RGBA8888, seed + 6),
             halfFloatBytes(bakeTexels, seed + 7)},
            // Stored texels of another size: the image, stretched to the map's size.
            {K::meshMap(0, int(BakedMap::Curvature)), test::noiseImage(kMapRes + 5, QImage::Format_RGBA8888, seed + 8),
             noiseBytes((kMapRes + 1) * (kMapRes + 1) * 2, seed + 9)},
            {K::meshMap(0, int(BakedMap::MaterialID)), test::noiseImage(kMapRes, QImage::Format_RGBA8888, seed + 10)},
        };
        return out;
    }

    // Each upload as the renderer landed them whole before they were written in bands: the stored
    // texels when they fit, else the image.
    void uploadWhole(const std::vector<PendingTextureUpload>& batch)
    {
        ASSERT_TRUE(m_session->bringStoreUpToDate());
        render::Renderer& r = *m_session->renderer();
        for (const PendingTextureUpload& u : batch)
            if (u.raw.isEmpty() || !r.uploadTextureRaw(u, u.raw))
                r.uploadTexture(u, u.image);
    }

    // What the store holds for every texture of the batch, read as readers read it.
    std::map<std::string, QByteArray> held(const std::vector<PendingTextureUpload>& batch)
    {
        std::map<std::string, QByteArray> out;
        for (const PendingTextureUpload& u : batch) {
            const std::string name = std::to_string(u.kind) + "/" + std::to_string(u.channel) + "/" +
                                     std::to_string(u.bakedMap) + "/" + std::to_string(u.maskEntryId);
            out[name] = pixelsOf(m_session->readTexture(u));
            if (u.kind == DocTextureKey::MeshMap)
                out[name + " raw"] = m_session->readTextureRaw(u);
            EXPECT_FALSE(out[name].isEmpty()) << name << " holds nothing";
        }
        return out;
    }

    void queue(const std::vector<PendingTextureUpload>& batch)
    {
        for (const PendingTextureUpload& u : batch)
            m_session->queuePendingUpload(u);
    }

    std::unique_ptr<Project> m_project;
    std::unique_ptr<test::HeadlessSessionHost> m_view;
    DocumentSession* m_session = nullptr;
    std::uint32_t m_layer = 0;
    std::uint32_t m_entry = 0;
    std::uint32_t m_other = 0; // an unbaked layer that strokes paint
};

TEST_F(TextureUploadQueueGlTest, TexturesLandedInBandsEqualTheTexturesUploadedWhole)
{
    const std::vector<PendingTextureUpload> batch = uploads(10);
    uploadWhole(batch);
    const std::map<std::string, QByteArray> whole = held(batch);
    const std::vector<PendingTextureUpload> other = uploads(500);

    // What lands the rest once an upload is partly written: the steps, a reader of the store, or a
    // view's frame that paints a stroke's dabs (on another layer: the composite after them reads
    // every layer).
    enum class Halfway { Steps, Reader, Stroke };
    struct Case
    {
        const char* name;
        std::size_t bandBytes;
        Halfway halfway;
    };
    const Case cases[] = {
        {"one row a band", 1, Halfway::Steps},
        {"three rows of paint a band", std::size_t(kCanvas) * 4 * 3, Halfway::Steps},
        {"bands of 1000 bytes", 1000, Halfway::Steps},
        {"whole textures", std::numeric_limits<std::size_t>::max(), Halfway::Steps},
        {"one row a band, read halfway", 1, Halfway::Reader},
        {"bands of 1000 bytes, read halfway", 1000, Halfway::Reader},
        {"one row a band, a stroke's frame halfway", 1, Halfway::Stroke},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Other pixels first, so that nothing left from the whole upload passes for the bands'.
        uploadWhole(other);
        ASSERT_NE(held(batch), whole);
        test::SessionProbe(*m_session).setUploadBandBytes(c.bandBytes);
        queue(batch);
        int steps = 0;
        bool partly = false;
        for (; steps < 20000 && !m_session->pendingUploads().empty(); ++steps) {
            test::SessionProbe(*m_session).runWorkStep(1);
            const render::Renderer& r = *m_session->renderer();
            partly = partly || (r.uploadOpen() && r.uploadRowsDone() > 0 && r.uploadRowsDone() < r.uploadRows());
            if (c.halfway != Halfway::Steps && partly) {
                if (c.halfway == Halfway::Reader) {
                    (void)m_session->readTexture(batch.back());
                } else {
                    PaintOperation dab;
                    dab.layerId = m_other;
                    dab.channel = 0;
                    dab.useUvDistance = 1;
                    dab.uv = {0.5f, 0.5f};
                    dab.radiusUV = 0.2f;
                    dab.color = {0.9f, 0.2f, 0.1f, 1.0f};
                    dab.opacity = 1.0f;
                    dab.strokeId = 7;
                    m_session->renderer()->enqueuePaintOperations({dab});
                    m_view->drawFrame();
                    EXPECT_FALSE(m_session->renderer()->hasQueuedDabs()) << "the frame did not paint its dabs";
                }
                EXPECT_TRUE(m_session->pendingUploads().empty()) << "uploads were left queued";
                EXPECT_FALSE(r.uploadOpen());
                break;
            }
        }
        ASSERT_TRUE(m_session->pendingUploads().empty()) << "the uploads did not land";
        if (c.bandBytes < std::size_t(kCanvas) * 4 * kCanvas) {
            EXPECT_TRUE(partly) << "no step left an upload partly written";
            if (c.halfway == Halfway::Steps) {
                EXPECT_GT(steps, int(batch.size())) << "the batch landed in too few steps to be in bands";
            }
        }
        EXPECT_EQ(held(batch), whole);
        settleByHand();
    }
}

// Until the last queued upload has landed, the replay and the composite do not run (they would
// read layers half written, or be overwritten by what lands after them), and a mesh map being
// written is shown as none; the progress rises to the whole batch.
TEST_F(TextureUploadQueueGlTest, ThePassesWaitForTheUploadsAndNoViewSeesAMapHalfWritten)
{
    const std::vector<PendingTextureUpload> batch = uploads(20);
    test::SessionProbe(*m_session).setUploadBandBytes(1);
    queue(batch);
    m_session->markRecipeReplayPending();
    const render::FrameState::WorkCounts before = frame().work;
    const render::Renderer& r = *m_session->renderer();
    const DocTextureKey ao = DocTextureKey::meshMap(0, int(BakedMap::AO));
    bool aoOpen = false;
    std::int64_t lastDone = -1;
    for (int i = 0; i < 20000 && !m_session->pendingUploads().empty(); ++i) {
        test::SessionProbe(*m_session).runWorkStep(1);
        if (m_session->pendingUploads().empty())
            break;
        EXPECT_EQ(frame().work.replaySteps, before.replaySteps) << "a replay step ran while uploads were left";
        EXPECT_EQ(frame().work.compositeEpisodes, before.compositeEpisodes) << "a composite ran while uploads were left";
        EXPECT_EQ(frame().work.compositeSlices, before.compositeSlices) << "a composite ran while uploads were left";
        if (r.uploadOpen() && m_session->pendingUploads().front().key() == ao) {
            aoOpen = true;
            EXPECT_EQ(r.meshMapTexture(0, BakedMap::AO), 0u) << "a mesh map half written is shown";
        }
        const TextureUploadQueue::Progress progress = test::SessionProbe(*m_session).uploadProgress();
        EXPECT_GE(progress.done, lastDone) << "the progress went back";
        EXPECT_LT(progress.done, progress.total);
        lastDone = progress.done;
    }
    ASSERT_TRUE(m_session->pendingUploads().empty());
    EXPECT_TRUE(aoOpen) << "no step left the AO map's upload open";
    EXPECT_GT(lastDone, 0);
    EXPECT_NE(r.meshMapTexture(0, BakedMap::AO), 0u) << "the landed map is not shown";
    settleByHand();
    EXPECT_GT(frame().work.replaySteps, before.replaySteps) << "the replay never ran";
    EXPECT_GT(frame().work.compositeEpisodes, before.compositeEpisodes) << "the composite never ran";
}

} // namespace
} // namespace tsln
