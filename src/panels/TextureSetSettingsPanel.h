#pragma once

#include "model/BakedMap.h"
#include "model/Channel.h"
#include "panels/kit/ProjectObserver.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace tsln {

class Command;
class PanelContext;
class Project;
struct TextureSet;

// Where the panel meets the user and the GPU, each a function object that defaults to the Qt call
// or the viewport's read-back, so that a test answers them without a nested loop or a GL context.
struct TextureSetSettingsSeams
{
    // Shows the menu at a global position; the chosen action triggers itself.
    std::function<void(QMenu& menu, QPoint globalPos)> execMenu;
    // A question with Yes and Cancel, Cancel the default; true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesCancel;
    // A mesh map of a set as a preview image (the view's thumbnail of it at the preview size, made
    // on the GPU); null when it cannot be read. A larger answer is scaled down to the preview size.
    std::function<QImage(int setIndex, int map)> readMeshMap;
};

// A channel drag dropped on a channel row: the channel it moves and where to.
struct ChannelMove
{
    int from = 0;
    int to = 0;
};

// The move a channel-row drop asks for: the payload must name a channel of the set's
// `channelCount` and the drag must have started at a grip of the same panel. The row's upper half
// puts the channel above the row, the lower half below it. None for a refused payload, a drop on
// the channel's own row and a drop that would move nothing.
std::optional<ChannelMove> channelDropMove(const QByteArray& payload, bool fromThisPanel, int channelCount,
                                           int rowIndex, int y, int rowHeight);

// Whether a stroke record anywhere in the set's tree (folders included) paints a channel, not a
// mask, of this kind.
bool channelHasPaint(const TextureSet& set, ChannelKind kind);

// The content of the "Texture Set Settings" dock: the active set's fixed resolution, its channels
// (renamed, reordered by their grips, given a storage format, removed), an add-channel menu, the AO
// bake mode, the height depth, "Bake Mesh Maps" and the seven mesh-map slots with their previews.
// Every document edit is one undo step; the panel rebuilds from the model after each.
//
// Handlers that open a question or a menu capture the panel (guarded), the set index and the
// channel or map, never a row: the rows may be rebuilt while the question is open.
class TextureSetSettingsPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    explicit TextureSetSettingsPanel(PanelContext& context, QWidget* parent = nullptr);
    ~TextureSetSettingsPanel() override;

    void setProject(Project* project) override;
    // Brings the content up to date, building again only the rows whose part of the set changed; a
    // refresh asked for by a channel drop waits until the drag has ended.
    void refresh() override;
    // Marks the previews of the active set's maps named by `mask` (bit 1 << map) to be read again
    // at the next refresh.
    void refreshThumbnails(std::uint32_t mask);

    TextureSetSettingsSeams& seams() { return seamSet; }
    // The cached preview of a map of the active set; null when it has none.
    QPixmap thumbnail(BakedMap map) const { return meshMapThumbnails[std::size_t(map)]; }
    // How many mesh maps have been read back for previews, for the tests and the benchmark.
    int thumbnailReads() const { return thumbnailReadCount; }

    // The add-channel menu: one action per channel kind, disabled where the set has the kind; a
    // triggered action adds the kind. Null without an active set.
    QMenu* buildAddChannelMenu(QWidget* parent);
    // A slot's menu: "Assign image" with the project's imported images, and "Clear" for a baked map.
    QMenu* buildSlotMenu(int setIndex, BakedMap map, QWidget* parent);

    // The edits of the rows, by set index and channel index or map; each does nothing when the
    // target has gone or editing must wait.
    void removeChannel(int setIndex, int channelIndex);
    void moveChannel(int setIndex, ChannelMove move);
    void unlinkMap(int setIndex, BakedMap map);
    void relinkMap(int setIndex, BakedMap map);
    // Decodes the imported image and hands it to the viewport as the map; an image that does not
    // decode changes nothing and is named once in the log.
    void assignImage(int setIndex, BakedMap map, std::uint32_t imageId);
    void clearSlot(int setIndex, BakedMap map);
    void showSlotMenu(int setIndex, BakedMap map, QPoint globalPos);

    // Starts the drag of a channel from its grip. The drag belongs to the panel, and the grip is
    // touched afterwards only if it is still there.
    void runChannelDrag(QWidget* grip, int channelIndex);
    bool channelDragRunning() const { return channelDragDepth > 0; }

signals:
    void bakeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Pushes when a project is open, the set exists and the gate is open; false otherwise.
    bool push(int setIndex, std::unique_ptr<Command> command);
    bool editable(int setIndex) const;
    void updateThumbnails();
    void refreshSoon();
    void fillColumn(int setIndex, TextureSet& set);
    QWidget* channelRow(int setIndex, int channelIndex, const Channel& channel, bool multipleChannels);

    PanelContext& context;
    Project* project = nullptr;
    QWidget* rowContainer = nullptr;
    QWidget* scroll = nullptr; // the active set's column in its scroll area, while there is a set
    QWidget* column = nullptr;
    TextureSetSettingsSeams seamSet;

    // The preview cache, for the set `thumbnailSet`: a map is read back only when it may have
    // changed (a bake step, an assign or clear here, another set) or has no preview yet.
    std::array<QPixmap, kBakedMapCount> meshMapThumbnails;
    int thumbnailSet = -1;
    std::uint32_t staleThumbnails = 0;
    int thumbnailReadCount = 0;

    int channelDragDepth = 0;
    bool refreshAfterDrag = false;
};

} // namespace tsln
