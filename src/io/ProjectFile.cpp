#include "io/ProjectFile.h"

#include "io/LogText.h"
#include "io/ParallelJobs.h"
#include "io/PngCodec.h"
#include "io/ProjectDamage.h"
#include "io/ProjectFileWriter.h"
#include "io/ProjectIO.h"
#include "io/ProjectIdRepair.h"
#include "io/TslArchive.h"
#include "model/Channel.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

namespace tsln::ProjectFile {

namespace {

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
    qWarning("ProjectFile: dropping texture entry '%s' \u2014 %s", qUtf8Printable(LogText::escaped(name)),
             qUtf8Printable(why));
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

// The record an entry name stands for, or nothing; `why` says what makes a name that looks like a
// texture entry's unusable (its numbers or names), and stays empty for any other name.
std::optional<ProjectTexture> parseEntryName(const QString& name, QString& why)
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
            why = tooLarge;
            return std::nullopt;
        }
        const auto kind = channelKindFromToken(m.captured(3));
        if (!kind) {
            why = QStringLiteral("'%1' names no channel kind").arg(m.captured(3));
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
            why = tooLarge;
            return std::nullopt;
        }
        t.channelSlot = *slot;
        return t;
    }
    if (const auto m = reMaskEntry.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::MaskEntryPaint;
        const auto entry = unsignedField(m.captured(3));
        if (!setAndLayer(m) || !entry) {
            why = tooLarge;
            return std::nullopt;
        }
        t.maskEntryId = *entry;
        return t;
    }
    if (const auto m = reLayerMask.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::LayerMaskPaint;
        if (!setAndLayer(m)) {
            why = tooLarge;
            return std::nullopt;
        }
        return t;
    }
    if (const auto m = reBake.match(name); m.hasMatch()) {
        t.kind = ProjectTexture::Kind::MeshMap;
        const auto set = signedField(m.captured(1));
        const auto map = signedField(m.captured(2));
        if (!set || !map) {
            why = tooLarge;
            return std::nullopt;
        }
        if (*map >= kBakedMapCount) {
            why = QStringLiteral("there is no mesh map %1").arg(*map);
            return std::nullopt;
        }
        t.setIndex = *set;
        t.bakeMap = *map;
        return t;
    }
    return std::nullopt;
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

QString imageEntryName(uint32_t id)
{
    return QStringLiteral("image/%1.png").arg(id);
}

namespace {

// Counts finished textures for a progress callback; the count is shared by the worker threads.
class ProgressCounter
{
public:
    ProgressCounter(const Progress& progress, size_t total) : progress(progress), total(int(total))
    {
        if (progress)
            progress(0, this->total);
    }
    void oneDone() { advance(1); }
    void advance(int count)
    {
        const int now = done.fetch_add(count) + count;
        if (progress)
            progress(now, total);
    }

private:
    const Progress& progress;
    const int total;
    std::atomic<int> done{0};
};

bool saveProject(const Project& project, const std::vector<ProjectTexture>& textures, const QString& path, QString& error,
                 const Progress& progress)
{
    ProjectFileWriter writer;
    if (!writer.begin(project, textures.size(), path, error, progress))
        return false;
    for (size_t i = 0; i < textures.size(); ++i)
        writer.add(i, textures[i]); // the pixels are shared, not copied
    return writer.commit(error);
}

// The id an imported image's entry name gives, written exactly as imageEntryName() writes it.
std::optional<uint32_t> imageEntryId(const QString& name)
{
    static const QString prefix = QStringLiteral("image/");
    static const QString suffix = QStringLiteral(".png");
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QString digits = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto id = unsignedField(digits);
    if (!id || QString::number(*id) != digits)
        return std::nullopt;
    return id;
}

// Image bytes by the ids the file gave: the k-th image listed with an id takes the k-th entry of
// that id. `fileIds` are the ids as the document listed them, in list order.
void attachImageBytes(Project& project, const TslArchive& archive, const std::vector<uint32_t>& fileIds)
{
    if (fileIds.empty())
        return;
    std::unordered_map<uint32_t, std::vector<int>> entries;
    for (int i = 0; i < archive.entryCount(); ++i) {
        if (const auto id = imageEntryId(archive.nameAt(i)))
            entries[*id].push_back(i);
    }
    std::unordered_map<uint32_t, size_t> taken;
    for (size_t i = 0; i < fileIds.size() && i < project.importedImages.size(); ++i) {
        const size_t k = taken[fileIds[i]]++;
        const auto it = entries.find(fileIds[i]);
        ImageAsset& image = project.importedImages[i];
        image.bytes.clear();
        if (it != entries.end() && k < it->second.size()) {
            const QByteArray& bytes = archive.payloadAt(it->second[k]);
            image.bytes.assign(bytes.begin(), bytes.end());
        }
    }
}

// Side the PNG of a record must have: the set's texture side, its mesh-map side for mesh maps;
// 0 (any side up to the largest) for a set the project does not hold.
int expectedSide(const Project& project, const ProjectTexture& t)
{
    if (t.setIndex < 0 || size_t(t.setIndex) >= project.textureSets.size())
        return 0;
    const TextureSet& set = project.textureSets[size_t(t.setIndex)];
    if (t.kind == ProjectTexture::Kind::MeshMap && set.bakeResolution > 0)
        return set.bakeResolution;
    return set.resolution;
}

// Bytes per texel of a mesh map stored raw: one 16-bit value for the scalar maps, four half floats
// for the vector maps; 0 for the material-ID map, which is never stored raw.
int rawTexelBytes(int map)
{
    switch (BakedMap(map)) {
    case BakedMap::AO:
    case BakedMap::Curvature:
    case BakedMap::Thickness:
        return 2;
    case BakedMap::Normal:
    case BakedMap::WorldNormal:
    case BakedMap::Position:
        return 8;
    case BakedMap::MaterialID:
        break;
    }
    return 0;
}

// Logs and lists a texture entry whose pixels cannot be used.
void dropPixels(ProjectDamageList& damage, ProjectDamage::Kind kind, const QString& name,
                const ProjectTexture& t, const QString& logged, const QString& told)
{
    dropEntry(name, logged);
    damage.texture(kind, name, t, told);
}

// A PNG entry that did not give an image.
void dropUndecoded(ProjectDamageList& damage, const QString& name, const PngCodec::Decoded& d, qint64 bytes,
                   const ProjectTexture& t, int side)
{
    using Kind = ProjectDamage::Kind;
    switch (d.status) {
    case PngCodec::DecodeStatus::Empty:
        dropPixels(damage, Kind::DamagedTexture, name, t, QStringLiteral("it holds no bytes."),
                   QStringLiteral("the stored image holds no data"));
        return;
    case PngCodec::DecodeStatus::TooLarge:
        dropPixels(
            damage, Kind::WrongSize, name, t,
            QStringLiteral("its PNG is %1 x %2, above the largest texture side %3; its pixels are lost.")
                .arg(d.size.width())
                .arg(d.size.height())
                .arg(kMaxTextureResolution),
            QStringLiteral("the stored image is %1 x %2, larger than any texture")
                .arg(d.size.width())
                .arg(d.size.height()));
        return;
    case PngCodec::DecodeStatus::WrongSize:
        dropPixels(
            damage, Kind::WrongSize, name, t,
            QStringLiteral("its PNG is %1 x %2 where texture set %3 holds %4 x %4 %5; its pixels are lost.")
                .arg(d.size.width())
                .arg(d.size.height())
                .arg(t.setIndex)
                .arg(side)
                .arg(t.kind == ProjectTexture::Kind::MeshMap ? QStringLiteral("mesh maps")
                                                             : QStringLiteral("textures")),
            QStringLiteral("the stored image is %1 x %2 where its texture set holds %3 x %3")
                .arg(d.size.width())
                .arg(d.size.height())
                .arg(side));
        return;
    default:
        qWarning("ProjectFile: dropping texture entry '%s' \u2014 %lld bytes failed to decode as PNG "
                 "(corrupt blob); "
                 "its pixels are lost.",
                 qUtf8Printable(LogText::escaped(name)), static_cast<long long>(bytes));
        damage.texture(Kind::DamagedTexture, name, t, QStringLiteral("the stored image is damaged"));
        return;
    }
}

// Whether raw mesh-map texels fit their set's mesh maps; when they do not, they are logged and
// listed. Texels of a set the project does not hold are left for the caller.
bool rawFits(ProjectDamageList& damage, const Project& project, const QString& name, const ProjectTexture& t)
{
    const int side = expectedSide(project, t);
    if (side <= 0)
        return true;
    const int texelBytes = rawTexelBytes(t.bakeMap);
    const qint64 expected = qint64(side) * side * texelBytes;
    if (texelBytes > 0 && t.raw.size() == expected)
        return true;
    const QString why =
        texelBytes > 0 ? QStringLiteral("its %1 bytes are not the %2 x %2 texels of %3 bytes each "
                                        "that texture set %4 holds; its pixels are lost.")
                             .arg(t.raw.size())
                             .arg(side)
                             .arg(texelBytes)
                             .arg(t.setIndex)
                       : QStringLiteral("this mesh map is never stored as raw texels; its pixels are lost.");
    dropPixels(damage, ProjectDamage::Kind::DamagedTexture, name, t, why,
               QStringLiteral("the stored map is damaged"));
    return false;
}

bool loadProject(Project& project, std::vector<ProjectTexture>& textures, const QString& path, QString& error,
                 const Progress& progress, std::vector<ProjectDamage>* damageOut,
                 const ProjectFile::DocumentRead& documentRead)
{
    textures.clear();
    // Whatever whole entries a damaged file still holds are read; the damage is told below.
    TslArchive archive;
    TslArchiveDamage archiveDamage;
    if (!archive.readFromFile(path, error, &archiveDamage))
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

    const ProjectIdRepair::IdLayout fileIds = ProjectIdRepair::captureIds(project);
    std::vector<bool> afresh = ProjectIdRepair::repair(project);
    const ProjectIdRepair::IdLayout repairedIds = ProjectIdRepair::captureIds(project);
    const ProjectIdRepair::EntryTargets targets(fileIds, repairedIds, std::move(afresh));
    attachImageBytes(project, archive, fileIds.images);
    if (documentRead)
        documentRead(project);

    ProjectDamageList damage(project);
    damage.archive(archiveDamage);
    for (const ProjectDamage& d : damage.items())
        qWarning("ProjectFile: %s", qUtf8Printable(d.text));

    // Parse every name, decode the PNGs side by side, then keep the records in archive order.
    // The k-th entry of a name is told apart from the others for the id repair.
    const size_t count = size_t(archive.entryCount());
    std::vector<std::optional<ProjectTexture>> records(count);
    std::vector<size_t> occurrences(count, 0);
    std::vector<int> sides(count, 0);
    std::vector<PngCodec::Decoded> decoded(count);
    std::vector<size_t> toDecode;
    int rawRead = 0;
    std::vector<QString> unusableNames(count);
    QHash<QString, size_t> seen;
    for (size_t i = 0; i < count; ++i) {
        const QString& name = archive.nameAt(int(i));
        records[i] = parseEntryName(name, unusableNames[i]);
        if (!records[i])
            continue;
        occurrences[i] = seen[name]++;
        const QByteArray& payload = archive.payloadAt(int(i));
        if (records[i]->kind == ProjectTexture::Kind::MeshMap && name.endsWith(QLatin1String(".raw"))) {
            records[i]->raw = payload;
            ++rawRead;
        } else if (!payload.isEmpty()) {
            sides[i] = expectedSide(project, *records[i]);
            toDecode.push_back(i);
        }
    }
    {
        // Sides are checked against the header before any pixel is decoded, so the largest
        // allocation is what the document's own resolutions ask for.
        const PngCodec::LargeImageScope largeImages;
        // Every texture entry counts, the raw mesh maps (read already) as well as the images to decode.
        ProgressCounter counter(progress, toDecode.size() + size_t(rawRead));
        if (rawRead > 0)
            counter.advance(rawRead);
        runParallelJobs(toDecode.size(), [&](size_t j) {
            const size_t i = toDecode[j];
            decoded[i] = PngCodec::decodeBounded(archive.payloadAt(int(i)), kMaxTextureResolution, sides[i]);
            records[i]->image = toRgba8(std::move(decoded[i].image));
            counter.oneDone();
        });
    }

    for (size_t i = 0; i < count; ++i) {
        std::optional<ProjectTexture>& t = records[i];
        const QString& name = archive.nameAt(int(i));
        if (!t) {
            if (!unusableNames[i].isEmpty()) {
                dropEntry(name, unusableNames[i]);
                damage.unplaced(name, unusableNames[i]);
            }
            continue;
        }
        // Paint follows its layer (and mask entry) through the id repair; paint of a set numbered
        // afresh that named no layer of it would otherwise land on whichever layer now carries
        // that number.
        std::optional<ProjectIdRepair::EntryTargets::Target> target;
        if (t->kind != ProjectTexture::Kind::MeshMap) {
            target = t->kind == ProjectTexture::Kind::MaskEntryPaint
                         ? targets.followMaskEntry(t->setIndex, t->layerId, t->maskEntryId, occurrences[i])
                         : targets.followLayer(t->setIndex, t->layerId, occurrences[i]);
            if (target) {
                t->layerId = target->layerId;
                if (t->kind == ProjectTexture::Kind::MaskEntryPaint)
                    t->maskEntryId = target->maskEntryId;
            }
        }
        const bool raw = t->kind == ProjectTexture::Kind::MeshMap && name.endsWith(QLatin1String(".raw"));
        if (raw ? t->raw.isEmpty() : t->image.isNull()) {
            dropUndecoded(damage, name, decoded[i], archive.payloadAt(int(i)).size(), *t, sides[i]);
            continue;
        }
        if (raw && !rawFits(damage, project, name, *t))
            continue;
        if (t->kind != ProjectTexture::Kind::MeshMap && !target) {
            const QString why =
                QStringLiteral("texture set %1 has no layer %2").arg(t->setIndex).arg(t->layerId);
            dropEntry(name, why);
            damage.unplaced(name, why);
            continue;
        }
        const bool setKnown = t->setIndex >= 0 && t->setIndex < int32_t(project.textureSets.size());
        if (!setKnown) {
            // Left for the caller, which has nowhere to put it either.
            damage.unplaced(name, QStringLiteral("the project has no texture set %1").arg(t->setIndex));
        } else if (t->kind == ProjectTexture::Kind::LayerChannelPaint) {
            // Channel paint is matched to the set's channels: by kind for named entries, by slot
            // for the older slot-numbered ones. A kind the set lacks has nowhere to go.
            const std::vector<Channel>& channels = project.textureSets[size_t(t->setIndex)].channels;
            if (t->channelSlot == -1) {
                const int slot = channelIndexOfKind(channels, t->channelKind);
                if (slot < 0) {
                    const QString why = QStringLiteral("texture set %1 has no such channel").arg(t->setIndex);
                    dropEntry(name, why);
                    damage.unplaced(name, why);
                    continue;
                }
                t->channelSlot = slot;
            } else if (t->channelSlot >= 0 && t->channelSlot < int32_t(channels.size())) {
                t->channelKind = channels[size_t(t->channelSlot)].kind;
            }
        }
        // Paint that no texture of its layer takes is left for the caller too, which drops it.
        if (setKnown && t->kind != ProjectTexture::Kind::MeshMap && !damage.stores(*t)) {
            damage.unplaced(name, QStringLiteral("layer %1 of texture set %2 holds no such texture")
                                      .arg(t->layerId)
                                      .arg(t->setIndex));
        }
        textures.push_back(std::move(*t));
    }

    const size_t told = damage.items().size();
    damage.missing(textures);
    for (size_t i = told; i < damage.items().size(); ++i)
        qWarning("ProjectFile: %s", qUtf8Printable(damage.items()[i].text));
    if (damageOut)
        *damageOut = damage.take();
    return true;
}

} // namespace

// A project too large for the memory left fails with a message; the process, and with it the
// open project, goes on.
bool save(const Project& project, const std::vector<ProjectTexture>& textures, const QString& path, QString& error,
          const Progress& progress)
{
    try {
        return saveProject(project, textures, path, error, progress);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to save %1.").arg(path);
        return false;
    }
}

bool load(Project& project, std::vector<ProjectTexture>& textures, const QString& path, QString& error,
          const Progress& progress, std::vector<ProjectDamage>* damage, const DocumentRead& documentRead)
{
    if (damage)
        damage->clear();
    try {
        return loadProject(project, textures, path, error, progress, damage, documentRead);
    } catch (const std::bad_alloc&) {
        textures.clear();
        if (damage)
            damage->clear();
        error = QStringLiteral("Not enough memory to open %1.").arg(path);
        return false;
    }
}

} // namespace tsln::ProjectFile
