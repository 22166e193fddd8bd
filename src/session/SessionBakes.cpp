#include "session/DocumentSession.h"

#include "model/BakedMap.h"
#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "renderer/Renderer.h"


#include <algorithm>
#include <bit>
#include <limits>

namespace tsln {

void DocumentSession::installBakeEntryPoints()
{
    // The hooks are read when called, so they work once initializeGL has filled them.
    m_bakeUndo.readImage = [this](int set, int map) {
        return readbacks.readBakeOutput ? readbacks.readBakeOutput(set, map) : QImage();
    };
    m_bakeUndo.readRaw = [this](int set, int map) {
        return readbacks.readBakeOutputRaw ? readbacks.readBakeOutputRaw(set, map) : QByteArray();
    };
}

void DocumentSession::dropBakesOfOldProject()
{
    // A step built for the old project must never reach the new one's stack, and completions of
    // the old run name the old project's sets.
    discardPendingBakeCommand();
    if (!renderer())
        return;
    renderer()->cancelBakes();
    renderer()->drainCompletedBakes();
}

void DocumentSession::requestBake(int set, std::uint32_t mapMask)
{
    if (!isValidSet(set) || mapMask == 0)
        return;
    captureBakeBefore(set, mapMask);
    m_link.requestBake(set, mapMask);
}

void DocumentSession::captureBakeBefore(int set, std::uint32_t mapMask)
{
    readBakeMapsLeft();
    m_bakeUndo.captureBefore(this, project(), set, mapMask);
}

void DocumentSession::readBakeMapsLeft()
{
    // What is not read yet of the last run (by the steps, or before its end was delivered) is read
    // now, before a change of the maps (a new bake, a slot change) lands in the run's step or is
    // missed by both steps.
    if (m_bakeUndo.capturesLeft(project()))
        finalizeBakeSlice(bakeRunOver(), std::numeric_limits<int64_t>::max());
}

void DocumentSession::setBakeResolution(int set, int resolution)
{
    if (!isValidSet(set))
        return;
    readBakeMapsLeft();
    resolution = std::max(resolution, 0);
    TextureSet& ts = project()->textureSets[size_t(set)];
    if (resolution == ts.bakeResolution)
        return;
    // The maps about to be reset are captured first, so the bake that follows (or its cancel)
    // records a step that gives back their pixels and the old resolution.
    std::uint32_t baked = 0;
    for (int m = 0; m < kBakedMapCount; ++m) {
        if (ts.status[size_t(m)] == BakedMapStatus::Baked)
            baked |= 1u << m;
    }
    if (baked != 0)
        captureBakeBefore(set, baked);
    ts.bakeResolution = resolution;
    for (int m = 0; m < kBakedMapCount; ++m) {
        if (baked & (1u << m))
            ts.status[size_t(m)] = BakedMapStatus::NotBaked;
    }
    markRendererLayersDirty();
    // Fills and generators that read the reset maps now read none.
    if (baked != 0)
        mark(render::FrameDirtyMarks::compositeOf(set, true, true));
    scheduleFrame();
}

void DocumentSession::setBakeSettings(const render::BakeSettings& settings)
{
    m_bakeSettings = settings;
    if (renderer())
        renderer()->setBakeSettings(m_bakeSettings);
}

void DocumentSession::cancelBake()
{
    // Requests not yet started would start a fresh run after the cancel (a run's start clears the
    // cancel mark): they are dropped, and the end of the run is reported as for a run that did not
    // start, so that whoever waits for it stops waiting.
    bool running = false;
    bool dropped = m_link.dropBakeRequests();
    if (renderer()) {
        const render::Renderer::BakeCancel cancel = renderer()->cancelBakes();
        running = cancel.running;
        dropped = dropped || cancel.droppedQueued;
        // The run ends now, so the cancel is answered without waiting for a frame (which, with a
        // slow GPU, may take most of a second).
        if (running)
            m_link.endCancelledBake();
    }
    if (m_bakeUndo.hasPending())
        postAfterFrame([this] { finalizeBakeAfter(true); });
    if (dropped && !running)
        postAfterFrame([this] { emit bakeFinished(0); });
    requestWork();
}

void DocumentSession::bakeMapsCompleted(int set, std::uint32_t maps)
{
    m_bakeMapsKept += std::uint64_t(std::popcount(maps));
    m_bakeUndo.noteCompleted(set, maps);
}

bool DocumentSession::bakePreparing() const
{
    return renderer() && renderer()->bakeProgress().preparing;
}

double DocumentSession::bakeMapFraction() const
{
    const auto [done, total] = m_reportedMapWork;
    return total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
}

bool DocumentSession::bakeRunOver() const
{
    if (!m_link.bakeRequests().empty())
        return false;
    if (!renderer())
        return true;
    return renderer()->bakeIdle();
}

void DocumentSession::bakeRunEnded()
{
    // The run's maps are read for its step in the work steps that follow: this comes in the turn of
    // the step that ended the run, and reading there would add to that step's time.
    if (m_bakeUndo.capturesLeft(project())) {
        m_bakeCapturesLeft = true;
        requestWork();
        return;
    }
    finalizeBakeAfter(bakeRunOver());
}

void DocumentSession::finalizeBakeAfter(bool force)
{
    finalizeBakeSlice(force, workSliceNs(m_scheduler.userActive()));
}

void DocumentSession::finalizeBakeSlice(bool force, int64_t budgetNs)
{
    m_bakeUndo.finalize(project(), force, budgetNs);
    // Baked maps left to read for the step (every map of a large bake read at once would hold the
    // window for seconds) are read in the next steps; entries still waiting for a completion keep
    // the steps coming so the renderer reports it.
    m_bakeCapturesLeft = m_bakeUndo.capturesLeft(project());
    if (m_bakeUndo.hasPending())
        requestWork();
}

void DocumentSession::discardPendingBakeCommand()
{
    m_bakeUndo.discard();
}

namespace {

// A normal map from a tool with the other Y convention: the green component flips, the image does not.
void flipGreen(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[4 * x + 1] = uchar(255 - row[4 * x + 1]);
    }
}

} // namespace

void DocumentSession::assignMeshMapImage(int set, int map, const QImage& image, std::uint32_t imageId, bool flipY)
{
    if (!renderer() || !isValidSet(set) || image.isNull() || map < 0 || map >= kBakedMapCount)
        return;
    readBakeMapsLeft();
    QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    if (converted.isNull())
        return;
    if (flipY)
        flipGreen(converted);
    TextureSet& ts = project()->textureSets[size_t(set)];
    BakeCommand::Entry entry;
    entry.setIndex = set;
    entry.map = map;
    entry.before = m_bakeUndo.captureSide(ts, set, map);

    makeCurrent();
    renderer()->uploadTexture(DocTextureKey::meshMap(set, map), converted);

    const auto m = size_t(map);
    ts.status[m] = BakedMapStatus::Baked;
    ts.linked[m] = true;
    ts.meshMapSource[m] = 1;
    ts.meshMapImageId[m] = imageId;
    ts.meshMapFlipY[m] = flipY;
    entry.after.state = BakeUndoRecorder::slotState(ts, map);
    entry.after.bakeResolution = ts.bakeResolution;
    entry.after.image = converted;
    // The texels as stored after the upload's rescale, so a redo gives exactly these back.
    if (map < int(BakedMap::MaterialID))
        entry.after.raw = renderer()->readTextureRaw(DocTextureKey::meshMap(set, map));

    auto command = std::make_unique<BakeCommand>();
    command->setTarget(this, project());
    command->addEntry(std::move(entry));
    project()->undoStack.push(std::move(command));
    mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
}

void DocumentSession::clearMeshMapSlot(int set, int map)
{
    if (!isValidSet(set) || map < 0 || map >= kBakedMapCount)
        return;
    readBakeMapsLeft();
    TextureSet& ts = project()->textureSets[size_t(set)];
    const auto m = size_t(map);
    if (ts.status[m] == BakedMapStatus::NotBaked && ts.meshMapSource[m] == 0 && ts.meshMapImageId[m] == 0)
        return;
    BakeCommand::Entry entry;
    entry.setIndex = set;
    entry.map = map;
    entry.before = m_bakeUndo.captureSide(ts, set, map);
    dropTexture(DocTextureKey::meshMap(set, map));
    ts.status[m] = BakedMapStatus::NotBaked;
    ts.linked[m] = false;
    ts.meshMapSource[m] = 0;
    ts.meshMapImageId[m] = 0;
    entry.after.state = BakeUndoRecorder::slotState(ts, map);
    entry.after.bakeResolution = ts.bakeResolution;

    auto command = std::make_unique<BakeCommand>();
    command->setTarget(this, project());
    command->addEntry(std::move(entry));
    project()->undoStack.push(std::move(command));
    // Mask generators that read this map must evaluate again, though no texture changed.
    mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
}

} // namespace tsln
