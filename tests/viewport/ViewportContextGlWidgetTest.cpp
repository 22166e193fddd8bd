// The 3D view's GL context replaced under a document: painted, baked and imported pixels live only
// in the view's texture store, so the new store must receive every one of them again.
#include "viewport/Viewport3D.h"

#include "commands/StoredTextureReads.h"
#include "io/StoredTextures.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "render/facade/Renderer.h"
#include "support/ImageFixtures.h"
#include "support/MeshFixtures.h"
#include "viewport/BakeUndoRecorder.h"
#include "viewport/ViewportTestEvents.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace tsln {
namespace {

using namespace test::events;

constexpr int kContextRes = 32;

using TextureKey =
    std::tuple<int, int, std::uint32_t, int, std::uint32_t>; // kind, set, layer, channel or map, entry

// Every texture a save stores, read through the view as the save reads it; empty reads are kept
// as empty entries, so a texture that vanished shows as a difference.
std::map<TextureKey, ProjectTexture> readDocument(Viewport3D& v, const Project& project)
{
    std::map<TextureKey, ProjectTexture> out;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(project)) {
        ProjectTexture& r = stored.record;
        readStoredTexture(r, v);
        const int part = r.kind == ProjectTexture::Kind::MeshMap ? r.bakeMap : r.channelSlot;
        out[{int(r.kind), r.setIndex, r.layerId, part, r.maskEntryId}] = r;
    }
    return out;
}

class ViewportContextGlWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = std::make_unique<Project>();
        m_project->textureSets = {TextureSet::makeWithChannels(
            "Set", kContextRes, {ChannelKind::BaseColor, ChannelKind::Roughness})};
        TextureSet& ts = m_project->textureSets[0];
        ts.bakeResolution = kContextRes;
        m_project->brush.sizePixels = 8.0f;
        m_project->brush.hardness = 1.0f;
        m_project->brush.falloffPreset = BrushFalloff::Constant;
        LayerStack& stack = ts.layerStack;
        m_painted = stack.activeLayerId;
        stack.activeLayer()->mask = LayerMask{};
        m_entry = stack.addMaskPaint(m_painted);
        m_imported = stack.addPaintLayer("Imported", int(ts.channels.size()));
        stack.findLayer(m_imported)->baked = true;
        stack.activeLayerId = m_painted;
    }

    // A painted stroke, a mask base and a mask entry, a baked layer's imported pixels, two baked mesh
    // maps and one assigned from an image.
    void fillDocument(Viewport3D& v)
    {
        openHeadOn(v, m_project.get(), test::makeQuad());
        v.markLayersChanged();
        frame(v);
        drag(v, at(v, 0.2f, 0.4f), at(v, 0.8f, 0.6f));
        frame(v);
        v.queuePendingUpload(PendingTextureUpload::layerMask(
            0, m_painted, test::noiseImage(kContextRes, QImage::Format_Grayscale8, 3)));
        v.queuePendingUpload(PendingTextureUpload::maskEntryPaint(
            0, m_painted, m_entry, test::noiseImage(kContextRes, QImage::Format_Grayscale8, 40)));
        v.queuePendingUpload(PendingTextureUpload::layerPaint(
            0, m_imported, 0, test::noiseImage(kContextRes, QImage::Format_RGBA8888, 1)));
        v.queuePendingUpload(PendingTextureUpload::layerPaint(
            0, m_imported, 1, test::noiseImage(kContextRes, QImage::Format_RGBA8888, 2)));
        v.requestBake(0, (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Position)));
        for (int i = 0; i < 60 && !(v.bakeRunOver() && !v.bakeUndoRecorder().hasPending()); ++i)
            frame(v);
        ASSERT_EQ(m_project->textureSets[0].status[size_t(BakedMap::AO)], BakedMapStatus::Baked);
        v.assignMeshMapImage(0, int(BakedMap::Normal),
                             test::noiseImage(kContextRes, QImage::Format_RGBA8888, 5), 7, false);
        frame(v);
    }

    std::unique_ptr<Project> m_project;
    std::uint32_t m_painted = 0;
    std::uint32_t m_entry = 0;
    std::uint32_t m_imported = 0;
};

// Widgets of a program that shares one context among all its windows keep theirs when they move;
// without sharing, every move to another window replaces it, which is the case shown here. (Qt
// warns that the attribute belongs before the application object; it takes effect all the same.)
class UnsharedContexts
{
public:
    UnsharedContexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false); }
    ~UnsharedContexts() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, m_was); }
    UnsharedContexts(const UnsharedContexts&) = delete;
    UnsharedContexts& operator=(const UnsharedContexts&) = delete;

private:
    bool m_was = QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts);
};

TEST_F(ViewportContextGlWidgetTest, EveryDocumentTextureSurvivesANewContext)
{
    const UnsharedContexts unshared;
    QWidget host; // outlives the view, which is its child for a while
    Viewport3D v;
    fillDocument(v);
    const std::map<TextureKey, ProjectTexture> before = readDocument(v, *m_project);
    int present = 0;
    for (const auto& [key, t] : before)
        present += (!t.image.isNull() || !t.raw.isEmpty()) ? 1 : 0;
    // Painted channel (the stroke's), mask base, mask entry, two imported channels, three maps.
    ASSERT_GE(present, 8);
    const QImage stroke = v.readLayerPaint(0, m_painted, 0);
    ASSERT_FALSE(stroke.isNull());
    ASSERT_NE(stroke, QImage(stroke.size(), stroke.format())) << "the stroke painted nothing";

    // What the bake window and the high-poly import handed to the renderer goes to the next one too.
    v.bakeSettings.aoRays = 7;
    v.pushBakeSettings();
    const std::shared_ptr<const Mesh> highPoly = test::makePlaneGrid(3);
    v.renderer()->setHighPolyMesh(highPoly);

    // Into another window, then out into a window of its own: each move replaces the context.
    host.resize(80, 80);
    for (const char* move : {"into another window", "back into its own window"}) {
        SCOPED_TRACE(move);
        QSignalSpy created(&v, &Viewport3D::deviceCreated);
        if (v.parentWidget() == nullptr) {
            v.setParent(&host);
            v.move(0, 0);
            v.show();
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        } else {
            v.setParent(nullptr);
            v.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        }
        frame(v);
        ASSERT_NE(v.renderer(), nullptr);
        ASSERT_EQ(created.count(), 1) << "the context was not replaced";
        frame(v);
        EXPECT_EQ(v.renderer()->bakeSettings.aoRays, 7);
        EXPECT_EQ(v.renderer()->highPolyMesh(), highPoly);
        const std::map<TextureKey, ProjectTexture> after = readDocument(v, *m_project);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [key, t] : before) {
            const ProjectTexture& a = after.at(key);
            EXPECT_EQ(a.image, t.image) << "kind " << std::get<0>(key) << " layer " << std::get<2>(key)
                                        << " part " << std::get<3>(key);
            EXPECT_EQ(a.raw, t.raw) << "kind " << std::get<0>(key) << " map " << std::get<3>(key);
        }
    }
}

} // namespace
} // namespace tsln
