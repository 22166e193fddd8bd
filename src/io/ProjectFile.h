#pragma once

#include "model/Channel.h"
#include "model/Project.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tsln {

struct ProjectDamage;

// One texture exchanged with a project file. Only the fields of its kind are filled.
struct ProjectTexture
{
    enum class Kind : int32_t {
        LayerChannelPaint = 0, // one channel of a paint layer
        LayerMaskPaint = 1,    // the painted base of a layer's mask
        MeshMap = 2,           // one mesh map of a texture set
        MaskEntryPaint = 3,    // one paint entry of a layer's mask
    };

    Kind kind = Kind::LayerChannelPaint;
    int32_t setIndex = 0;
    uint32_t layerId = 0;
    int32_t channelSlot = 0; // -1 while not yet resolved
    ChannelKind channelKind = ChannelKind::BaseColor;
    int32_t bakeMap = 0; // a BakedMap value
    uint32_t maskEntryId = 0;
    QImage image;   // 8-bit RGBA when loaded; null when absent
    QByteArray raw; // raw mesh-map texels (MeshMap only); empty when absent
};

// ".tsl" project files: "document.json" beside PNG or raw texture entries and the bytes of every
// imported image, in one archive.
namespace ProjectFile {

// Told how many textures of all are written (save) or decoded (open), now and then, from whichever
// thread did the work: it must be safe to call from any thread and quick. Empty: not told.
using Progress = std::function<void(int done, int total)>;

// Atomic: on any failure, including a texture that does not encode, the file at the path stays.
// What an open could not take back whole fails the save before the file is replaced: two textures or
// two imported images under one entry name, a record naming a negative set or a mesh map outside
// the seven, and a layer tree deeper than ProjectIO::kMaxLayerDepth.
bool save(const Project& project, const std::vector<ProjectTexture>& textures, const QString& path, QString& error,
          const Progress& progress = {});
// Fills a project made fresh for the purpose and replaces `textures` with the decoded entries in
// archive order. On failure `textures` is empty and the project is to be discarded. A damaged
// archive opens with every whole entry it still holds; only a file whose header or document
// cannot be used fails. Each PNG's size is read from its header and checked before it is decoded:
// it must be the set's resolution (its bake resolution for mesh maps), or at most the largest
// texture side for a set the document lacks; raw mesh maps must hold exactly the texels of their
// set's mesh maps; other entries, and PNGs that fail their checks, are dropped with a warning. Ids
// that cannot stay as the file gives them (see ProjectIdRepair: shared ids, sets or image lists
// holding the largest id) are renumbered, and the texture entries and image bytes follow their
// holders. `damage`, when given, receives what the open found damaged and what became of it, in
// the user's words; it stays empty for a sound file. `documentRead`, when given, is called on the
// loading thread with the project as the document describes it (ids repaired), before any texture
// is decoded, so that the caller can start work that needs only the document (the mesh import)
// beside the decoding; not called when the document cannot be used.
using DocumentRead = std::function<void(const Project& project)>;
bool load(Project& project, std::vector<ProjectTexture>& textures, const QString& path, QString& error,
          const Progress& progress = {}, std::vector<ProjectDamage>* damage = nullptr,
          const DocumentRead& documentRead = {});

// Entry name of a record, empty for a kind that is not stored; exposed for tests and tools.
QString entryName(const ProjectTexture& texture);
// The entry holding the document, and the entry of the imported image with id `id`.
inline const QString kDocumentEntry = QStringLiteral("document.json");
QString imageEntryName(uint32_t id);

} // namespace ProjectFile

} // namespace tsln
