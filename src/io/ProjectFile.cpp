#include "io/ProjectFile.h"

#include "io/ParallelJobs.h"
#include "io/PngCodec.h"
#include "io/ProjectIO.h"
#include "io/TslArchive.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

namespace tsln::ProjectFile {

namespace {

const QString kDocumentEntry = QStringLiteral("document.json");

constexpr const char* kChannelTokens[kChannelKindCount] = {
    "baseColor", "roughness", "metallic", "normal", "height", "emissive", "opacity", "ao",
};

QString channelToken(ChannelKind kind)
{
    const auto i = uint32_t(kind);
    return QLatin1String(kChannelTokens[i < uint32_t(kChannelKindCount) ? i : 0]);
}

std::optional<ChannelKind> channelKindFromToken(const QString& token)
{
    for (int i = 0; i < kChannelKindCount; ++i) {
        if (token == QLatin1String(kChannelTokens[i]))
            return ChannelKind(i);
    }
    return std::nullopt;
}

QImage toRgba8(QImage image)
{
    if (!image.isNull() && image.format() != QImage::Format_RGBA8888)
        image.convertTo(QImage::Format_RGBA8888);
    return image;
}

void dropEntry(const QString& name, const QString& why)
{
    qWarning("ProjectFile: dropping texture entry '%s' \u2014 %s", qUtf8Printable(name), qUtf8Printable(why));
}

// A decimal number from a name; nothing when it does not fit, so that it never lands on 0.
std::optional<int32_t> signedField(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? std::optional<int32_t>(v) : std::nullopt;
}

std::optional<uint32_t> unsignedField(const QString& text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    return ok ? std::optional<uint32_t>(v) : std::nullopt;
}

// The record an entry name stands for, or nothing (with a warning when the name looks like a
// texture entry but its numbers or names cannot be used).
std::optional<ProjectTexture> parseEntryName(const QString& name)
{
    static const QRegularExpression reLayerChSemantic(QStringLiteral("^tex/s(\\d+)/l(\\d+)/ch_([A-Za-z][A-Za-z0-9]*)\\.png$"));
    static const QRegularExpression reLayerCh(QStringLiteral("^tex/s(\\d+)/l(\\d+)/c(\\d+)\\.png$"));
    static const QRegularExpression reMaskEntry(QStringLiteral("^tex/s(\\d+)/l(\\d+)/me(\\d+)\\.png$"));
    static const QRegularExpression reLayerMask(QStringLiteral("^tex/s(\\d+)/l(\\d+)/mask\\.png$"));
    static const QRegularExpression reBake(QStringLiteral("^bake/s(\\d+)/m(\\d+)\\.(png|raw)$"));

    ProjectTexture t;
    auto setAndLayer = [&](const QRegularExpressionMatch& m) {
        const auto set = signedField(m.captured(1));
        const auto layer = unsignedField(m.captured(2));
        if (!set || !layer)
            return false;
        t.setIndex = *set;
        t.layerId = *layer;
        return true;
    };
    const QString tooLarge = QStringLiteral("a number in its name does not fit");

    if (const auto m = reLayerChSemantic.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::LayerChannelPaint;
        if (!setAndLayer(m)) {
            dropEntry(name, tooLarge);
            return std::nullopt;
        }
        const auto kind = channelKindFromToken(m.captured(3));
        if (!kind) {
            dropEntry(name, QStringLiteral("'%1' names no channel kind").arg(m.captured(3)));
            return std::nullopt;
        }
        t.channelKind = *kind;
        t.channelSlot = -1;
        return t;
    }
    if (const auto m = reLayerCh.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::LayerChannelPaint;
        const auto slot = signedField(m.captured(3));
        if (!setAndLayer(m) || !slot) {
            dropEntry(name, tooLarge);
            return std::nullopt;
        }
        t.channelSlot = *slot;
        return t;
    }
    if (const auto m = reMaskEntry.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::MaskEntryPaint;
        const auto entry = unsignedField(m.captured(3));
        if (!setAndLayer(m) || !entry) {
            dropEntry(name, tooLarge);
            return std::nullopt;
        }
        t.maskEntryId = *entry;
        return t;
    }
    if (const auto m = reLayerMask.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::LayerMaskPaint;
        if (!setAndLayer(m)) {
            dropEntry(name, tooLarge);
            return std::nullopt;
        }
        return t;
    }
    if (const auto m = reBake.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::MeshMap;
        const auto set = signedField(m.captured(1));
        const auto map = signedField(m.captured(2));
        if (!set || !map) {
            dropEntry(name, tooLarge);
            return std::nullopt;
        }
        if (*map >= kBakedMapCount) {
            dropEntry(name, QStringLiteral("there is no mesh map %1").arg(*map));
            return std::nullopt;
        }
        t.setIndex = *set;
        t.bakeMap = *map;
        return t;
    }
    return std::nullopt;
}

// Old layer id to new, for a texture set whose layers were numbered afresh.
using LayerIdMap = std::unordered_map<uint32_t, uint32_t>;

// A set holding the largest layer id has no id left for a new layer (its counter is used up), so
// nothing could be added to it. Only a damaged or crafted file holds such an id; rather than open
// a set that cannot grow, its layers are numbered afresh in tree order (each layer before its
// children) and whatever names them by id follows. Where the file gives two layers one id, the
// first in tree order keeps what named that id, as a lookup by id found it before.
std::optional<LayerIdMap> renumberUsedUpSet(TextureSet& set, int setIndex)
{
    LayerStack& stack = set.layerStack;
    if (stack.nextLayerId != 0)
        return std::nullopt;
    LayerIdMap map;
    uint32_t next = 1;
    stack.forEachLayer([&](Layer& layer, int) {
        map.emplace(layer.id, next);
        layer.id = next++;
    }, true);
    // 0 names no layer, whatever the file numbered.
    auto follow = [&](uint32_t id) {
        if (id == 0)
            return 0u;
        const auto it = map.find(id);
        return it != map.end() ? it->second : 0u;
    };
    stack.forEachLayer([&](Layer& layer, int) {
        auto retarget = [&](std::vector<MaskEntry>& entries) {
            for (MaskEntry& e : entries) {
                if (e.kind == MaskEntryKind::AnchorPoint)
                    e.anchorTargetLayer = follow(e.anchorTargetLayer);
            }
        };
        if (layer.mask)
            retarget(layer.mask->stack);
        if (layer.effects)
            retarget(layer.effects->stack);
    }, true);
    stack.activeLayerId = follow(stack.activeLayerId);
    stack.recomputeNextIdAfterLoad();
    qWarning("ProjectFile: texture set %d (\"%s\") holds layer id %u, which leaves no id for a new layer; its %zu "
             "layers were numbered afresh.",
             setIndex, set.name.c_str(), std::numeric_limits<uint32_t>::max(), map.size());
    return map;
}

// The same for imported images: a project holding the largest image id would hand the next
// imported image an id already in use (the counter cannot go above it), and a later save would
// keep only one of the two images' bytes. The images are numbered afresh in list order, and the
// texture references, mesh-map sources and image stamps of recorded strokes follow; one that named
// no listed image names none (0) rather than whichever image now carries its number.
void renumberImagesAtTheIdLimit(Project& project)
{
    constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
    const bool atLimit = std::any_of(project.importedImages.begin(), project.importedImages.end(),
                                     [](const ImageAsset& image) { return image.id == kLargest; });
    if (!atLimit)
        return;
    std::unordered_map<uint32_t, uint32_t> map;
    uint32_t next = 1;
    for (ImageAsset& image : project.importedImages) {
        map.emplace(image.id, next);
        image.id = next++;
    }
    project.nextImageId = next;
    auto follow = [&](uint32_t id) {
        const auto it = map.find(id);
        return it != map.end() ? it->second : 0u;
    };
    const QString imageStamp = QStringLiteral("image/");
    for (TextureSet& set : project.textureSets) {
        for (uint32_t& id : set.meshMapImageId)
            id = follow(id);
        for (Layer& layer : set.layerStack.layers) { // the visit takes in the whole subtree
            forEachTextureRef(layer, [&](TextureRef& ref) {
                if (ref.kind == TextureRef::Kind::Image)
                    ref.imageAssetId = follow(ref.imageAssetId);
            });
        }
        set.layerStack.forEachLayer([&](Layer& layer, int) {
            for (StrokeRecord& r : layer.strokes) {
                const QString stamp = QString::fromStdString(r.stampRef);
                bool ok = false;
                const uint id = stamp.startsWith(imageStamp) ? stamp.mid(imageStamp.size()).toUInt(&ok, 10) : 0;
                if (ok)
                    r.stampRef = (imageStamp + QString::number(follow(id))).toStdString();
            }
        }, true);
    }
    qWarning("ProjectFile: imported image id %u leaves no id for a new image; the project's %zu images were numbered "
             "afresh.",
             kLargest, project.importedImages.size());
}

} // namespace

QString entryName(const ProjectTexture& t)
{
    switch (t.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return QStringLiteral("tex/s%1/l%2/ch_%3.png").arg(t.setIndex).arg(t.layerId).arg(channelToken(t.channelKind));
    case ProjectTexture::Kind::LayerMaskPaint:
        return QStringLiteral("tex/s%1/l%2/mask.png").arg(t.setIndex).arg(t.layerId);
    case ProjectTexture::Kind::MaskEntryPaint:
        return QStringLiteral("tex/s%1/l%2/me%3.png").arg(t.setIndex).arg(t.layerId).arg(t.maskEntryId);
    case ProjectTexture::Kind::MeshMap:
        return QStringLiteral("bake/s%1/m%2.%3").arg(t.setIndex).arg(t.bakeMap).arg(t.raw.isEmpty() ? "png" : "raw");
    }
    return {};
}

namespace {

bool saveProject(const Project& project, const std::vector<ProjectTexture>& textures, const QString& path, QString& error)
{
    TslArchive archive;
    archive.addEntry(kDocumentEntry, QJsonDocument(ProjectIO::projectToJson(project)).toJson(QJsonDocument::Indented));

    // Names first, in record order, so that a repeated name keeps its first place and takes the
    // later payload; the PNGs are encoded side by side.
    std::vector<QString> names(textures.size());
    std::vector<QByteArray> payloads(textures.size());
    std::vector<size_t> toEncode;
    for (size_t i = 0; i < textures.size(); ++i) {
        const ProjectTexture& t = textures[i];
        names[i] = entryName(t);
        if (names[i].isEmpty())
            continue;
        if (t.kind == ProjectTexture::Kind::MeshMap && !t.raw.isEmpty())
            payloads[i] = t.raw; // shared, not copied
        else if (!t.image.isNull())
            toEncode.push_back(i);
    }
    runParallelJobs(toEncode.size(), [&](size_t j) {
        const size_t i = toEncode[j];
        payloads[i] = PngCodec::encode(toRgba8(textures[i].image));
    });
    for (size_t i = 0; i < textures.size(); ++i) {
        if (names[i].isEmpty() || (payloads[i].isEmpty() && textures[i].image.isNull()))
            continue;
        if (payloads[i].isEmpty()) {
            // Saving without these pixels would silently lose paint the user sees.
            error = QStringLiteral("Could not encode %1 as PNG.").arg(names[i]);
            return false;
        }
        archive.addEntry(names[i], std::move(payloads[i]));
    }

    for (const ImageAsset& image : project.importedImages) {
        if (image.bytes.empty())
            continue;
        archive.addEntry(QStringLiteral("image/%1.png").arg(image.id),
                         QByteArray(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size())));
    }
    return archive.writeToFile(path, error);
}

bool loadProject(Project& project, std::vector<ProjectTexture>& textures, const QString& path, QString& error)
{
    textures.clear();
    TslArchive archive;
    if (!archive.readFromFile(path, error))
        return false;
    const QByteArray json = archive.entry(kDocumentEntry);
    if (json.isEmpty()) {
        error = QStringLiteral("Missing %1 in the archive.").arg(kDocumentEntry);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("document.json parse error at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("document.json root is not a JSON object.");
        return false;
    }
    if (!ProjectIO::projectFromJson(project, document.object(), error))
        return false;

    std::vector<std::optional<LayerIdMap>> renumbered(project.textureSets.size());
    for (size_t i = 0; i < renumbered.size(); ++i)
        renumbered[i] = renumberUsedUpSet(project.textureSets[i], int(i));

    for (ImageAsset& image : project.importedImages) {
        const QByteArray bytes = archive.entry(QStringLiteral("image/%1.png").arg(image.id));
        image.bytes.assign(bytes.begin(), bytes.end());
    }
    renumberImagesAtTheIdLimit(project);

    // Parse every name, decode the PNGs side by side, then keep the records in archive order.
    const QStringList names = archive.entryNames();
    std::vector<std::optional<ProjectTexture>> records(size_t(names.size()));
    std::vector<QByteArray> payloads(size_t(names.size()));
    std::vector<size_t> toDecode;
    for (size_t i = 0; i < records.size(); ++i) {
        const QString& name = names[qsizetype(i)];
        records[i] = parseEntryName(name);
        if (!records[i])
            continue;
        payloads[i] = archive.entry(name);
        if (payloads[i].isEmpty())
            records[i].reset();
        else if (records[i]->kind == ProjectTexture::Kind::MeshMap && name.endsWith(QLatin1String(".raw")))
            records[i]->raw = payloads[i];
        else
            toDecode.push_back(i);
    }
    runParallelJobs(toDecode.size(), [&](size_t j) {
        const size_t i = toDecode[j];
        records[i]->image = toRgba8(PngCodec::decode(payloads[i]));
    });

    for (size_t i = 0; i < records.size(); ++i) {
        std::optional<ProjectTexture>& t = records[i];
        if (!t)
            continue;
        const QString& name = names[qsizetype(i)];
        if (t->raw.isEmpty() && t->image.isNull()) {
            qWarning("ProjectFile: dropping texture entry '%s' \u2014 %lld bytes failed to decode as PNG (corrupt blob); "
                     "its pixels are lost.",
                     qUtf8Printable(name), static_cast<long long>(payloads[i].size()));
            continue;
        }
        // Paint of a renumbered set follows its layer; paint that named no layer of it would
        // otherwise land on whichever layer now carries that number.
        if (t->kind != ProjectTexture::Kind::MeshMap && t->setIndex >= 0
            && size_t(t->setIndex) < renumbered.size() && renumbered[size_t(t->setIndex)]) {
            const LayerIdMap& map = *renumbered[size_t(t->setIndex)];
            const auto it = map.find(t->layerId);
            if (it == map.end()) {
                dropEntry(name, QStringLiteral("texture set %1 has no layer %2").arg(t->setIndex).arg(t->layerId));
                continue;
            }
            t->layerId = it->second;
        }
        // Channel paint is matched to the set's channels: by kind for named entries, by slot for
        // the older slot-numbered ones. A kind the set lacks has nowhere to go.
        if (t->kind == ProjectTexture::Kind::LayerChannelPaint && t->setIndex >= 0
            && t->setIndex < int32_t(project.textureSets.size())) {
            const std::vector<Channel>& channels = project.textureSets[size_t(t->setIndex)].channels;
            if (t->channelSlot == -1) {
                int slot = -1;
                for (size_t c = 0; c < channels.size(); ++c) {
                    if (channels[c].kind == t->channelKind) {
                        slot = int(c);
                        break;
                    }
                }
                if (slot < 0) {
                    dropEntry(name, QStringLiteral("texture set %1 has no such channel").arg(t->setIndex));
                    continue;
                }
                t->channelSlot = slot;
            } else if (t->channelSlot >= 0 && t->channelSlot < int32_t(channels.size())) {
                t->channelKind = channels[size_t(t->channelSlot)].kind;
            }
        }
        textures.push_back(std::move(*t));
    }
    return true;
}

} // namespace

// A project too large for the memory left fails with a message; the process, and with it the
// open project, goes on.
bool save(const Project& project, const std::vector<ProjectTexture>& textures, const QString& path, QString& error)
{
    try {
        return saveProject(project, textures, path, error);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to save %1.").arg(path);
        return false;
    }
}

bool load(Project& project, std::vector<ProjectTexture>& textures, const QString& path, QString& error)
{
    try {
        return loadProject(project, textures, path, error);
    } catch (const std::bad_alloc&) {
        textures.clear();
        error = QStringLiteral("Not enough memory to open %1.").arg(path);
        return false;
    }
}

} // namespace tsln::ProjectFile
