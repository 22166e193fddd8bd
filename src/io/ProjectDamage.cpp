/*
 * Turns what went wrong while reading a project file into a list of messages that name the
 * affected texture or image. The constructor indexes the textures the project stores under text
 * keys, and later lookups translate a record into its position in that list. Archive damage is to
 * be reported before missing textures are, because the latter are listed only once the archive has
 * been marked damaged. Textures already reported one by one are remembered, so that they are not
 * listed again as missing.
 */
#include "io/ProjectDamage.h"

#include "io/TslArchive.h"
#include "model/Project.h"

namespace tsln {

namespace {

// Only exactly 1 takes the singular: 0 gives "0 bytes", 1 gives "1 byte".
QString counted(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Where a record's texture lives, as one text: records of the same texture give the same key.
// A channel record not yet matched to a slot (`byKind`) is keyed by its channel kind instead.
QString keyOf(const ProjectTexture& r, bool byKind)
{
    // The leading word keeps the key spaces apart: slot 2 and channel kind 2 of layer 7 in set 0
    // give "slot 0/7/2" and "kind 0/7/2".
    switch (r.kind) {
    case ProjectTexture::Kind::LayerChannelPaint:
        return QStringLiteral("%1 %2/%3/%4")
            .arg(QLatin1String(byKind ? "kind" : "slot"))
            .arg(r.setIndex)
            .arg(r.layerId)
            .arg(byKind ? int(r.channelKind) : r.channelSlot);
    case ProjectTexture::Kind::LayerMaskPaint:
        return QStringLiteral("mask %1/%2").arg(r.setIndex).arg(r.layerId);
    case ProjectTexture::Kind::MaskEntryPaint:
        return QStringLiteral("entry %1/%2/%3").arg(r.setIndex).arg(r.layerId).arg(r.maskEntryId);
    case ProjectTexture::Kind::MeshMap:
        return QStringLiteral("map %1/%2").arg(r.setIndex).arg(r.bakeMap);
    }
    return {};
}

} // namespace

// m_told takes its size from m_stored, so m_stored must be declared before it in the class. The
// two run in parallel, one flag per stored texture.
ProjectDamageList::ProjectDamageList(const Project& project)
    : m_project(project), m_stored(ProjectFile::storedTextures(project)), m_told(m_stored.size(), false)
{
    for (size_t i = 0; i < m_stored.size(); ++i) {
        const ProjectTexture& r = m_stored[i].record;
        // Every record gets its exact key; channel paint gets a second one by kind. If slots 0 and
        // 2 of a layer share a kind and slot 0 is listed first, the kind key stays with slot 0.
        m_index.insert(keyOf(r, false), i);
        // The first channel of a kind takes the paint named by that kind.
        if (r.kind == ProjectTexture::Kind::LayerChannelPaint && !m_index.contains(keyOf(r, true)))
            m_index.insert(keyOf(r, true), i);
    }
}

// Slot -1 marks channel paint not yet matched to a slot, which is looked up by kind. The result
// points into m_stored, and callers subtract its start to get the index into m_told.
const ProjectFile::StoredTexture* ProjectDamageList::find(const ProjectTexture& record) const
{
    const bool byKind = record.kind == ProjectTexture::Kind::LayerChannelPaint && record.channelSlot == -1;
    const auto it = m_index.constFind(keyOf(record, byKind));
    return it == m_index.constEnd() ? nullptr : &m_stored[*it];
}

void ProjectDamageList::archive(const TslArchiveDamage& damage)
{
    m_entriesDamaged = damage.any();
    const qint64 declared = damage.declaredCount;
    const qint64 read = damage.entryCount;
    const QString header =
        QStringLiteral("The file's header lists %1").arg(counted(declared, "entry", "entries"));
    // With 10 entries declared, 7 read and 120 bytes left over, this one message covers both the
    // count and the bytes; returning here keeps the bytes from being reported again below.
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
    // Leftover bytes get here only when at least the declared number of entries was read, so they
    // may follow a message about surplus entries.
    if (damage.unreadBytes > 0) {
        m_items.push_back({ProjectDamage::Kind::TrailingBytes, QString(),
                           QStringLiteral("The last %1 of the file make no whole entry and were not read.")
                               .arg(counted(damage.unreadBytes, "byte", "bytes"))});
    }
}

QString ProjectDamageList::label(const ProjectFile::StoredTexture& s) const
{
    const ProjectTexture& record = s.record;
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

// `what` continues the sentence after the name and needs no full stop, since the outcome adds it.
// A record that matches no stored texture is named by its entry and counted as left empty.
void ProjectDamageList::texture(ProjectDamage::Kind kind, const QString& entry, const ProjectTexture& record,
                                const QString& what)
{
    const ProjectFile::StoredTexture* stored = find(record);
    const QString name = stored ? label(*stored) : QStringLiteral("Stored texture '%1'").arg(entry);
    const QString outcome = stored && !stored->irreplaceable
                                ? QStringLiteral(" and was dropped; the layer's strokes paint it again.")
                                : QStringLiteral(" and was left empty.");
    m_items.push_back({kind, entry, QStringLiteral("%1: %2%3").arg(name, what, outcome)});
    if (stored)
        m_told[size_t(stored - m_stored.data())] = true;
}

bool ProjectDamageList::stores(const ProjectTexture& record) const
{
    return find(record) != nullptr;
}

// Marks nothing in m_told, so an irreplaceable texture can still be listed as missing besides this
// message.
void ProjectDamageList::unplaced(const QString& entry, const QString& why)
{
    m_items.push_back({ProjectDamage::Kind::Unplaced, entry,
                       QStringLiteral("Stored texture '%1' was dropped: %2.").arg(entry, why)});
}

void ProjectDamageList::missing(const std::vector<ProjectTexture>& kept)
{
    if (!m_entriesDamaged)
        return;
    // Works on a copy, so the textures kept count as found for this call only and m_told still
    // holds just the reported ones.
    std::vector<bool> found = m_told;
    for (const ProjectTexture& r : kept) {
        if (const ProjectFile::StoredTexture* stored = find(r))
            found[size_t(stored - m_stored.data())] = true;
    }
    for (size_t i = 0; i < m_stored.size(); ++i) {
        // Textures that can be painted again from strokes are passed over.
        if (m_stored[i].irreplaceable && !found[i]) {
            m_items.push_back(
                {ProjectDamage::Kind::Missing, QString(),
                 QStringLiteral("%1: missing from the file and left empty.").arg(label(m_stored[i]))});
        }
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
