/*
 * Brings a smart material file into the project as an undoable command, and writes a layer with
 * its children out as such a file. Loading touches the project only once the file has been read in
 * full, then moves the stroke ids on and asks for a frame. Saving reads the painted channels back
 * from the renderer, adds a thumbnail cropped from a view capture and the imported images the
 * layers use, and succeeds only if the written file reads back.
 */
#include "session/DocumentSession.h"

#include "commands/SmartMaterialCommand.h"
#include "commands/SmartMaterialFitting.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "viewport/stroke/PaintStrokeDriver.h"


#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace tsln {

namespace {

constexpr int kThumbnailSide = 192;
constexpr int kThumbnailMargin = 8;
// The comparison is strict: alpha 8 still counts as background, 9 as content.
constexpr int kThumbnailAlphaFloor = 8;

// Every image the subtree needs: texture references, and the images of "image/<id>" stamps its
// recorded strokes replay with.
void gatherImageIds(const Layer& root, std::set<std::uint32_t>& ids)
{
    forEachTextureRef(root, [&ids](const TextureRef& ref) {
        if (ref.kind == TextureRef::Kind::Image && ref.imageAssetId != 0)
            ids.insert(ref.imageAssetId);
    });
    // An explicit stack visits the layer and all its descendants. The visiting order is
    // irrelevant, because the ids end up in a sorted set that also drops duplicates.
    std::vector<const Layer*> todo{&root};
    while (!todo.empty()) {
        const Layer* layer = todo.back();
        todo.pop_back();
        for (const StrokeRecord& record : layer->strokes) {
            // Id 0 means the stamp is no image tip, so it adds nothing.
            if (const std::uint32_t id = imageTipId(record.stampRef))
                ids.insert(id);
        }
        for (const Layer& child : layer->children)
            todo.push_back(&child);
    }
}

} // namespace

void DocumentSession::applySmartMaterialFile(const QString& path)
{
    if (!project() || path.isEmpty())
        return;
    const QString title = tr("Smart Material");
    // The path may come from another program: only a regular file is opened, so a folder, device or
    // FIFO can neither block the reader nor mislead it.
    std::error_code ec;
    // Built from UTF-16, so that a path with non-ASCII characters does not depend on the narrow
    // encoding of the platform.
    const std::filesystem::path fsPath(path.toStdU16String());
    // The error_code overloads report failure as false instead of throwing, so a path that cannot
    // be queried is refused here too.
    if (!std::filesystem::is_regular_file(fsPath, ec)) {
        const QString reason = std::filesystem::exists(fsPath, ec) ? tr("%1 is not a regular file.").arg(path)
                                                                  : tr("%1 does not exist.").arg(path);
        if (showWarning)
            showWarning(warningParent(), title, tr("Could not load:\n%1").arg(reason));
        return;
    }
    SmartMaterial::Loaded loaded;
    QString error;
    if (!SmartMaterial::read(path, loaded, error)) {
        if (showWarning)
            showWarning(warningParent(), title, tr("Could not load:\n%1").arg(error));
        return;
    }
    // This consumes `loaded`. The stroke ids can only be raised after the push, since the scan has
    // to meet the inserted records in the project.
    project()->undoStack.push(std::make_unique<ApplySmartMaterialCommand>(
        project(), this, project()->activeTextureSetIndex, std::move(loaded)));
    // The inserted records carry the stroke ids of the project they were painted in.
    ui::PaintStrokeDriver::raiseStrokeIdsPastProject(*project());
    scheduleFrame();
}

bool DocumentSession::saveSmartMaterial(std::uint32_t layerId, const QString& path, const QString& name, QString& error)
{
    if (!project() || !renderer()) {
        error = tr("No active project.");
        return false;
    }
    const int setIndex = project()->activeTextureSetIndex;
    if (!isValidSet(setIndex)) {
        error = tr("No active texture set.");
        return false;
    }
    const TextureSet& set = project()->textureSets[size_t(setIndex)];
    const Layer* layer = set.layerStack.findLayer(layerId);
    if (!layer) {
        error = tr("Layer not found.");
        return false;
    }
    // Channel kinds in the order of the set's channels. A blob stores its channel as an index into
    // this same order, so index 2 in a blob means authored[2].
    std::vector<ChannelKind> authored;
    authored.reserve(set.channels.size());
    for (const Channel& channel : set.channels)
        authored.push_back(channel.kind);

    makeCurrent();
    std::vector<SmartMaterial::PaintBlob> blobs;
    collectSmartMaterialBlobs(*layer, setIndex, int(set.channels.size()), blobs);
    // Without a view host the capture is null, and so is the thumbnail; the material is saved all
    // the same.
    const QImage thumbnail = smartMaterialThumbnail(m_hosts.empty() ? QImage() : m_hosts.front()->renderViewCapture(1));

    std::set<std::uint32_t> ids;
    gatherImageIds(*layer, ids);
    std::vector<ImageAsset> images;
    for (const std::uint32_t id : ids) {
        // An id with no imported image behind it is skipped and does not fail the save.
        const auto it = std::find_if(project()->importedImages.begin(), project()->importedImages.end(),
                                     [id](const ImageAsset& image) { return image.id == id; });
        if (it != project()->importedImages.end())
            images.push_back(*it);
    }
    if (!SmartMaterial::write(path, name, *layer, authored, blobs, thumbnail, error, images))
        return false;
    // A file that does not read back is no saved material.
    SmartMaterial::Loaded check;
    return SmartMaterial::read(path, check, error);
}

// Appends one blob per painted channel of each paint layer, the parent before its children. Other
// kinds of layer add no blob, but their children are still visited.
void DocumentSession::collectSmartMaterialBlobs(const Layer& layer, int set, int channelCount,
                                           std::vector<SmartMaterial::PaintBlob>& out)
{
    if (layer.kind == LayerKind::Paint && channelCount > 0) {
        std::vector<int> channelSlots(static_cast<size_t>(channelCount));
        for (int i = 0; i < channelCount; ++i)
            channelSlots[size_t(i)] = i;
        const std::vector<QImage> images = captureLayerChannels(set, layer.id, channelSlots);
        // The capture may return fewer images than slots asked for, so the loop stays within both.
        const int n = std::min(channelCount, int(images.size()));
        for (int j = 0; j < n; ++j) {
            if (images[size_t(j)].isNull())
                continue;
            // This format fixes the byte order as R, G, B, A, so the alpha of pixel x is at 4 * x
            // + 3, byte 11 for x = 2. The copy serves the alpha test alone; the blob keeps the
            // image as captured.
            const QImage rgba = images[size_t(j)].convertToFormat(QImage::Format_RGBA8888);
            bool painted = false;
            for (int y = 0; y < rgba.height() && !painted; ++y) {
                const uchar* row = rgba.constScanLine(y);
                for (int x = 0; x < rgba.width(); ++x) {
                    if (row[4 * x + 3] != 0) {
                        painted = true;
                        break;
                    }
                }
            }
            if (painted)
                out.push_back({layer.id, j, images[size_t(j)]});
        }
    }
    for (const Layer& child : layer.children)
        collectSmartMaterialBlobs(child, set, channelCount, out);
}

// Crops the capture to its visible content plus a margin and scales it to the thumbnail size. A
// null capture gives a null image.
QImage DocumentSession::smartMaterialThumbnail(const QImage& capture)
{
    if (capture.isNull())
        return {};
    QImage rgba = capture.convertToFormat(QImage::Format_RGBA8888);
    // The bounds start inverted, so maxX still at -1 after the scan means that no pixel passed the
    // floor and the whole capture is used.
    int minX = rgba.width(), minY = rgba.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            if (row[4 * x + 3] > kThumbnailAlphaFloor) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX >= 0) {
        // The margin is clamped to the image. With width 1000, minX 5 and maxX 600, x0 is 0 and x1
        // is 608; both ends are inclusive, so the crop is 609 wide.
        const int x0 = std::max(minX - kThumbnailMargin, 0), y0 = std::max(minY - kThumbnailMargin, 0);
        const int x1 = std::min(maxX + kThumbnailMargin, rgba.width() - 1);
        const int y1 = std::min(maxY + kThumbnailMargin, rgba.height() - 1);
        rgba = rgba.copy(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
    // The longer side becomes 192: a 400 x 200 crop gives 192 x 96, and a smaller crop is
    // enlarged.
    return rgba.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace tsln
