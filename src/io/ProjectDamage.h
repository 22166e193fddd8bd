#pragma once

#include "io/ProjectFile.h"
#include "io/StoredTextures.h"

#include <QHash>
#include <QString>

#include <vector>

namespace tsln {

class Project;
struct TslArchiveDamage;

// One thing an open found damaged in a project file and what became of it, in a sentence for the
// user. A sound file gives none.
struct ProjectDamage
{
    enum class Kind {
        CountDisagrees, // the header's entry count is not the number of entries the file holds
        CutShort,       // the entries stop being whole before the file ends; the rest is not read
        TrailingBytes,  // bytes after the last entry that make no whole entry
        DamagedTexture, // a texture entry whose data is damaged (fails its check, does not decode, is empty)
        WrongSize,      // a texture entry of another size than its texture set's
        Unplaced,       // a texture entry that names nothing the project holds
        Missing,        // a texture or image the document needs that a damaged file lacks
    };

    Kind kind = Kind::DamagedTexture;
    QString entry; // the entry's name; empty for the file as a whole and for what it lacks
    QString text;

    bool operator==(const ProjectDamage&) const = default;
};

// Gathers the damage of one open, in the project's words: textures are named by their layer and
// channel, mask entry or mesh map, and say whether they stay empty or the layer's strokes paint
// them again.
class ProjectDamageList
{
public:
    // `project` as the document made it, ids repaired; it must outlive the list.
    explicit ProjectDamageList(const Project& project);

    // How the file's entries departed from its header.
    void archive(const TslArchiveDamage& damage);
    // A texture entry whose pixels cannot be used, `what` saying why ("the stored image is
    // damaged"). The record carries the ids it was followed to.
    void texture(ProjectDamage::Kind kind, const QString& entry, const ProjectTexture& record,
                 const QString& what);
    // Whether the record stands for a texture a save of the project would store.
    bool stores(const ProjectTexture& record) const;
    // A texture entry that names nothing the project holds, and why.
    void unplaced(const QString& entry, const QString& why);
    // Once every entry is read: when the file's entries were damaged, each texture that nothing but
    // the file holds and no entry gave (`kept`), and each image the document lists without bytes.
    void missing(const std::vector<ProjectTexture>& kept);

    const std::vector<ProjectDamage>& items() const { return m_items; }
    std::vector<ProjectDamage> take() { return std::move(m_items); }

private:
    // The stored texture a record stands for; null when it is none.
    const ProjectFile::StoredTexture* find(const ProjectTexture& record) const;
    // What the user calls a stored texture.
    QString label(const ProjectFile::StoredTexture& stored) const;

    const Project& m_project;
    std::vector<ProjectFile::StoredTexture> m_stored;
    QHash<QString, size_t> m_index; // the stored textures by where they live
    std::vector<bool> m_told;       // per stored texture: already told as damaged
    bool m_entriesDamaged = false;
    std::vector<ProjectDamage> m_items;
};

} // namespace tsln
