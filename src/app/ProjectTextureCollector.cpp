/*
 * Gathers the texture pixels for a project save and reports what could not be read.
 * planTextureReads() lists the records without pixels, readTexture() fills one of them from the
 * viewport or the queued uploads, and reportCollectedTextures() sums up the results.
 * readDestination() and faultInPages() prepare the memory for an image read, so they belong before
 * it. The report relies on the neverMade flag that readTexture() sets, so it has to come after the
 * reads.
 */
#include "ProjectTextureCollector.h"

#include "commands/StoredTextureReads.h"
#include "io/StoredTextures.h"
#include "model/Project.h"

#include <array>
#include <utility>

#include <QCoreApplication>
#include <QDebug>

namespace tsln {

namespace {

QString tr(const char* text)
{
    // Texts are looked up in the "MainWindow" translation context, so their translations have to
    // be kept there.
    return QCoreApplication::translate("MainWindow", text);
}

// Whether a queued upload writes the texture a record names.
bool sameTexture(const PendingTextureUpload& u, const ProjectTexture& r)
{
    // Set and kind have to agree first; which of the remaining ids carry meaning depends on the
    // kind.
    if (u.setIndex != r.setIndex || u.kind != int(r.kind))
        return false;
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return u.layerId == r.layerId && u.channel == r.channelSlot;
    case ProjectTexture::Kind::LayerMaskPaint:
        return u.layerId == r.layerId;
    case ProjectTexture::Kind::MeshMap:
        return u.bakedMap == r.bakeMap;
    case ProjectTexture::Kind::MaskEntryPaint:
        return u.layerId == r.layerId && u.maskEntryId == r.maskEntryId;
    }
    return false;
}

} // namespace

std::vector<TextureRead> planTextureReads(const Project& project)
{
    std::vector<TextureRead> reads;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(project)) {
        const QString set = tr("Texture set \"%1\"").arg(stored.setName);
        TextureRead read;
        switch (stored.record.kind) {
        case ProjectTexture::Kind::LayerChannelPaint:
            // Passing the names in one arg() call replaces the markers in a single pass, so a
            // layer named "%3" keeps its name in the label.
            read.label = tr("%1: layer \"%2\", channel %3").arg(set, stored.layerName, stored.partName);
            break;
        case ProjectTexture::Kind::LayerMaskPaint:
            read.label = tr("%1: mask of \"%2\"").arg(set, stored.layerName);
            break;
        case ProjectTexture::Kind::MaskEntryPaint:
            read.label = tr("%1: mask entry \"%2\" of \"%3\"").arg(set, stored.partName, stored.layerName);
            break;
        case ProjectTexture::Kind::MeshMap:
            read.label = tr("%1: baked %2 map").arg(set, tr(ProjectFile::meshMapName(stored.record.bakeMap)));
            break;
        }
        // Moved out last, because the switch and the labels above still read the record.
        read.record = std::move(stored.record);
        read.irreplaceable = stored.irreplaceable;
        reads.push_back(std::move(read));
    }
    return reads;
}

bool readTexture(TextureRead& read, CommandViewport* viewport, const std::vector<PendingTextureUpload>& pending,
                 QImage into)
{
    ProjectTexture& r = read.record;
    // Results of an earlier read are cleared first; the tests below take any leftover pixels for a
    // successful read.
    r.image = QImage();
    r.raw.clear();
    read.neverMade = false;
    if (viewport)
        readStoredTexture(r, *viewport, std::move(into));
    if (r.image.isNull() && r.raw.isEmpty()) {
        // Searched from the back, where the newest uploads are. The first match ends the search
        // even if it holds no pixels, so an older upload does not stand in for a newer one.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            if (!sameTexture(*it, r))
                continue;
            if (r.kind == ProjectTexture::Kind::MeshMap && !it->raw.isEmpty())
                r.raw = it->raw;
            else
                r.image = it->image;
            break;
        }
    }
    // Without a viewport neverMade stays false, so an irreplaceable texture that was not found is
    // reported as missing.
    const bool found = !r.image.isNull() || !r.raw.isEmpty();
    // A Baked mesh map always has a texture; a layer's channel or mask entry has one once painted.
    if (!found && viewport && r.kind != ProjectTexture::Kind::MeshMap)
        read.neverMade = viewport->holdsNoTexture(storedTextureKey(r));
    return found;
}

QImage readDestination(const TextureRead& read, const Project& project)
{
    const ProjectTexture& r = read.record;
    if (r.kind == ProjectTexture::Kind::MeshMap || r.setIndex < 0 || size_t(r.setIndex) >= project.textureSets.size())
        return {};
    const int res = project.textureSets[size_t(r.setIndex)].resolution;
    if (res <= 0)
        return {};
    const QImage::Format format =
        r.kind == ProjectTexture::Kind::LayerChannelPaint ? QImage::Format_RGBA8888 : QImage::Format_Grayscale8;
    // The pixels start uninitialised. Grey takes a quarter of the RGBA memory, 16 MiB at 4096.
    return QImage(res, res, format);
}

// Overwrites the bytes it touches with zero, so it has to run before pixels are placed in the
// buffer.
void faultInPages(uchar* data, qsizetype bytes)
{
    // A write per smallest page; one of a larger page maps it whole.
    constexpr qsizetype kPage = 4096;
    for (qsizetype i = 0; i < bytes; i += kPage)
        data[i] = 0;
    // `data` need not start on a page boundary: 200 bytes starting at offset 4000 of a page get
    // one write in the loop, while their end lies in the next page.
    if (bytes > 0)
        data[bytes - 1] = 0;
}

// `found` runs parallel to `reads` and is indexed unchecked, so it needs an entry for each read.
QStringList reportCollectedTextures(const Project& project, const std::vector<TextureRead>& reads,
                                    const std::vector<bool>& found)
{
    int total = 0, channels = 0, masks = 0, maps = 0;
    QStringList missing;
    std::vector<std::array<bool, kBakedMapCount>> mapFound(project.textureSets.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const ProjectTexture& r = reads[i].record;
        if (!found[i]) {
            if (reads[i].irreplaceable && !reads[i].neverMade)
                missing.append(reads[i].label);
            continue;
        }
        ++total;
        switch (r.kind) {
        case ProjectTexture::Kind::LayerChannelPaint: ++channels; break;
        case ProjectTexture::Kind::LayerMaskPaint: ++masks; break;
        case ProjectTexture::Kind::MeshMap:
            ++maps;
            // The cast turns a negative set index into a huge number, so this one test refuses
            // both ends.
            if (size_t(r.setIndex) < mapFound.size())
                mapFound[size_t(r.setIndex)][size_t(r.bakeMap)] = true;
            break;
        // Mask entries count in the total but have no figure of their own: 3 channels, 1 mask and
        // 2 entries log a total of 6.
        case ProjectTexture::Kind::MaskEntryPaint: break;
        }
    }
    qDebug().noquote() << "[Save]" << total << "textures total:" << channels << "channel /" << masks << "mask /"
                       << maps << "bake";
    for (size_t s = 0; s < project.textureSets.size(); ++s) {
        for (int map = 0; map < kBakedMapCount; ++map) {
            // Goes by the project's status rather than by the reads, so a Baked map that was never
            // in the list is warned about too.
            if (project.textureSets[s].status[size_t(map)] == BakedMapStatus::Baked && !mapFound[s][size_t(map)])
                qWarning().noquote() << "[Save] BakedMap" << map << "on set" << int(s)
                                     << "is flagged Baked but readback returned null —"
                                     << "the saved project will show 'baked' on reload"
                                     << "but display black. Re-bake required.";
        }
    }
    return missing;
}

} // namespace tsln
