#pragma once

#include <QObject>

#include <cstdint>

namespace tsln {

// Announces what kind of document change was made to which part of the project. It does not
// filter: every emitter checks `ready` first, so a project being built or loaded stays silent.
class DocumentNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DocumentNotifier(QObject* parent = nullptr);

    bool ready = true; // the document is complete; change signals may be emitted

signals:
    void layerStructureChanged(int setIdx);
    // role: 2 blend mode, 3 name, 4 colour tag, 6 mask changed, 7 fill values.
    void layerDataChanged(int setIdx, std::uint32_t layerId, int role);
    void maskStructureChanged(int setIdx, std::uint32_t ownerLayerId);
    // role: 0 colour-selection parameters, 4 texture reference.
    void maskEntryDataChanged(int setIdx, std::uint32_t ownerLayerId, std::uint32_t entryId, int role);
    void channelStructureChanged(int setIdx);
    // role: 0 storage format, 1 name.
    void channelDataChanged(int setIdx, int channelIdx, int role);
    void textureSetStructureChanged();
    void activeSetChanged(int newIdx);
    void bakeStateChanged(int setIdx, int bakedMap);
    void paintStrokeCommitted(int setIdx, std::uint32_t layerId);
    void documentChanged();
};

} // namespace tsln
