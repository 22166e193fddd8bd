#include "io/ProjectDamage.h"

#include "io/TslArchive.h"
#include "model/Project.h"

#include <algorithm>

namespace tsln {

namespace {

QString counted(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Whether a record stands for the stored texture: the same texture of the same layer or set. A
// channel record not yet matched to a slot stands for the first channel of its kind.
bool same(const ProjectTexture& r, const ProjectTexture& stored)
{
    if (r.kind != stored.kind || r.setIndex != stored.setIndex)
        return false;
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return r.layerId == stored.layerId && (r.channelSlot == -1 ? r.channelKind == stored.channelKind
                                                                   : r.channelSlot == stored.channelSlot);
    case ProjectTexture::Kind::LayerMaskPaint:
        return r.layerId == stored.layerId;
    case ProjectTexture::Kind::MaskEntryPaint:
        return r.layerId == stored.layerId && r.maskEntryId == stored.maskEntryId;
    case ProjectTexture::Kind::MeshMap:
        return r.bakeMap == stored.bakeMap;
    }
    return false;
}

} // namespace

ProjectDamageList::ProjectDamageList(const Project& project)
    : m_project(project), m_stored(ProjectFile::storedTextures(project))
{
}

void ProjectDamageList::archive(const TslArchiveDamage& damage)
{
    m_entriesDamaged = damage.any();
    const qint64 declared = damage.declaredCount;
    const qint64 read = damage.entryCount;
    const QString header =
        QStringLiteral("The file's header lists %1").arg(counted(declared, "entry", "entries"));
    if (read < declared && damage.unreadBytes > 0) {
        m_items.push_back({ProjectDamage::Kind::CutShort, QString(),
                           QStringLiteral("%1, but only the first %2 could be read; its last %3 were not.")
                               .arg(header)
                               .arg(read)
                               .arg(counted(damage.unreadBytes, "byte", "bytes"))});
        return;
    }
    if (read < declared) {
        m_items.push_back({ProjectDamage::Kind::CountDisagrees, QString(),
                           QStringLiteral("%1, but the file ends after %2.").arg(header).arg(read)});
    } else if (read > declared) {
        m_items.push_back(
            {ProjectDamage::Kind::CountDisagrees, QString(),
             QStringLiteral("%1, but the file holds %2; all of them were read.").arg(header).arg(read)});
    }
    if (damage.unreadBytes > 0) {
        m_items.push_back({ProjectDamage::Kind::TrailingBytes, QString(),
                           QStringLiteral("The last %1 of the file make no whole entry and were not read.")
                               .arg(counted(damage.unreadBytes, "byte", "bytes"))});
    }
}

QString ProjectDamageList::label(const ProjectTexture& record,
                                 const ProjectFile::StoredTexture** stored) const
{
    *stored = nullptr;
    for (const ProjectFile::StoredTexture& s : m_stored) {
        if (same(record, s.record)) {
            *stored = &s;
            break;
        }
    }
    if (!*stored)
        return QString();
    const ProjectFile::StoredTexture& s = **stored;
    // With one texture set the layer names say enough.
    const bool manySets = m_project.textureSets.size() > 1;
    const QString ofSet = manySets ? QStringLiteral(" of '%1'").arg(s.setName) : QString();
    if (record.kind == ProjectTexture::Kind::MeshMap)
        return QStringLiteral("Mesh map '%1'%2").arg(s.partName, ofSet);
    const QString layer = QStringLiteral("Layer '%1'%2").arg(s.layerName, ofSet);
    switch (record.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return QStringLiteral("%1, %2").arg(layer, s.partName);
    case ProjectTexture::Kind::LayerMaskPaint:
        return QStringLiteral("%1, mask").arg(layer);
    default:
        return QStringLiteral("%1, mask entry '%2'").arg(layer, s.partName);
    }
}

void ProjectDamageList::texture(ProjectDamage::Kind kind, const QString& entry, const ProjectTexture& record,
                                const QString& what)
{
    const ProjectFile::StoredTexture* stored = nullptr;
    QString name = label(record, &stored);
    if (name.isEmpty())
        name = QStringLiteral("Stored texture '%1'").arg(entry);
    const QString outcome = stored && !stored->irreplaceable
                                ? QStringLiteral(" and was dropped; the layer's strokes paint it again.")
                                : QStringLiteral(" and was left empty.");
    m_items.push_back({kind, entry, QStringLiteral("%1: %2%3").arg(name, what, outcome)});
    if (stored)
        m_damaged.push_back(stored - m_stored.data());
}

bool ProjectDamageList::stores(const ProjectTexture& record) const
{
    return std::any_of(m_stored.begin(), m_stored.end(),
                       [&](const ProjectFile::StoredTexture& s) { return same(record, s.record); });
}

void ProjectDamageList::unplaced(const QString& entry, const QString& why)
{
    m_items.push_back({ProjectDamage::Kind::Unplaced, entry,
                       QStringLiteral("Stored texture '%1' was dropped: %2.").arg(entry, why)});
}

void ProjectDamageList::missing(const std::vector<ProjectTexture>& kept)
{
    if (!m_entriesDamaged)
        return;
    for (size_t i = 0; i < m_stored.size(); ++i) {
        const ProjectFile::StoredTexture& s = m_stored[i];
        if (!s.irreplaceable ||
            std::find(m_damaged.begin(), m_damaged.end(), ptrdiff_t(i)) != m_damaged.end())
            continue;
        const bool found =
            std::any_of(kept.begin(), kept.end(), [&](const ProjectTexture& r) { return same(r, s.record); });
        if (found)
            continue;
        const ProjectFile::StoredTexture* stored = nullptr;
        m_items.push_back(
            {ProjectDamage::Kind::Missing, QString(),
             QStringLiteral("%1: missing from the file and left empty.").arg(label(s.record, &stored))});
    }
    for (const ImageAsset& image : m_project.importedImages) {
        if (image.bytes.empty()) {
            m_items.push_back({ProjectDamage::Kind::Missing, QString(),
                               QStringLiteral("Image '%1': missing from the file and left empty.")
                                   .arg(QString::fromStdString(image.name))});
        }
    }
}

} // namespace tsln
