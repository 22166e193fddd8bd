/*
 * Shows the active texture set as a column of rows and turns what the user does there into changes
 * of the project. Each refresh reads the previews that are out of date, then fillColumn describes
 * the wanted rows and keepRows compares them with those on screen. Edits to channels, settings and
 * map links pass through push, which asks the gate and hands a command to the undo stack;
 * assigning or clearing a map's image goes to the session instead. Menus, questions and drags run
 * event loops of their own, so the code after them checks again that the panel and its data are
 * still there.
 */
#include "panels/TextureSetSettingsPanel.h"

#include "commands/ChannelCommands.h"
#include "commands/MergeKey.h"
#include "commands/MeshMapSettingCommands.h"
#include "io/UserImageReader.h"
#include "model/DocumentNotifier.h"
#include "model/DragPayloads.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/MeshMapSlotRows.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/ColumnScrollArea.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/LayerRowWidgets.h"
#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <vector>

namespace tsln {

namespace {

// One bit for each baked map, with bit m standing for map m: for a count of 3 this would be binary
// 111.
constexpr std::uint32_t kAllMeshMapBits = (1u << kBakedMapCount) - 1;
// Side of a mesh-map slot's preview, in pixels.
constexpr int kMeshMapPreviewSide = 48;

// The formats every channel is offered; the legacy ones after them are shown only while a channel
// has one, named in capitals and marked.
constexpr int kOfferedChannelFormats = int(ChannelFormat::sRGB8) + 1;

// The format indexes the table of names directly, so it has to be a valid ChannelFormat number;
// channelRow checks the range before it passes a legacy one.
QString channelFormatText(int format)
{
    const ParamField<Channel>& row = *paramField<&Channel::format>();
    const QString name = QString::fromLatin1(row.names[std::size_t(format)]);
    return format < kOfferedChannelFormats ? name : name.toUpper() + QStringLiteral(" (legacy)");
}

// The add menu's texts, in ChannelKind order.
const char* const kAddChannelTexts[kChannelKindCount] = {
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Base Color"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Roughness"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Metallic"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Normal"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Height"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Emissive"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Opacity"),
    QT_TRANSLATE_NOOP("TextureSetSettingsPanel", "Ambient Occlusion"),
};

// Compares what the channel's kind holds with how the format is sampled. A note is added for the
// two mismatches: an sRGB kind in anything but sRGB8, and a linear kind in sRGB8. A matching pair
// gets the plain text alone.
QString formatTooltip(ChannelKind kind, ChannelFormat format, const QString& formatText)
{
    const ColorSpace space = channelKindColorSpace(kind);
    const bool srgbStorage = channelFormatIsSrgb(format);
    QString tip = TextureSetSettingsPanel::tr("Storage format for this channel.\nKind \"%1\" expects %2 values.\n"
                                              "Storage \"%3\" is sampled as %4.")
                      .arg(QString::fromLatin1(channelKindName(kind)), QString::fromLatin1(colorSpaceName(space)),
                           formatText,
                           srgbStorage ? TextureSetSettingsPanel::tr("sRGB → linear (GPU auto-decode)")
                                       : TextureSetSettingsPanel::tr("raw linear"));
    if (space == ColorSpace::sRGB && format != ChannelFormat::sRGB8)
        tip += TextureSetSettingsPanel::tr("\n\nNote: this is an sRGB channel stored in a linear format. Values are "
                                           "sampled raw (no gamma decode). Pick sRGB8 if you want the GPU to "
                                           "auto-decode.");
    else if (space == ColorSpace::Linear && format == ChannelFormat::sRGB8)
        tip += TextureSetSettingsPanel::tr("\n\nNote: this is a linear channel stored as sRGB8. The GPU will "
                                           "auto-decode samples — usually not what you want for non-color data.");
    return tip;
}

QLabel* sectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("sectionTitle"));
    return label;
}

// A row of the settings: a caption, a stretch, then the control.
QWidget* captionedRow(const QString& caption, QWidget* control)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(caption, row);
    label->setObjectName(QStringLiteral("rowCaption"));
    h->addWidget(label);
    h->addStretch(1);
    h->addWidget(control);
    return row;
}

// A channel's drag grip. The drag itself belongs to the panel.
class ChannelDragHandle : public QLabel
{
public:
    ChannelDragHandle(QPointer<TextureSetSettingsPanel> owner, int index)
        : QLabel(QStringLiteral("⠿")), panel(std::move(owner)), channelIndex(index)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            // mouseMoveEvent measures the distance from here to tell a drag from a click.
            pressPos = event->position().toPoint();
            setCursor(Qt::ClosedHandCursor);
        }
        QLabel::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Below the platform's drag distance the movement still counts as a click, so an unsteady
        // hand does not start a drag.
        if ((event->position().toPoint() - pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        if (const QPointer<TextureSetSettingsPanel> owner = panel)
            owner->runChannelDrag(this, channelIndex); // this grip may be gone when it returns
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        setCursor(Qt::OpenHandCursor);
        QLabel::mouseReleaseEvent(event);
    }

private:
    QPointer<TextureSetSettingsPanel> panel;
    int channelIndex = 0;
    QPoint pressPos;
};

// A channel row and the drop target of channel drags from the same panel.
class ChannelRowWidget : public QWidget
{
public:
    // The index and the count are fixed for the life of the row. fillColumn puts the count into
    // the row's look and the index into its key, so a change of either leads to a new row.
    ChannelRowWidget(QPointer<TextureSetSettingsPanel> owner, int set, int index, int count)
        : panel(std::move(owner)), setIndex(set), channelIndex(index), channelCount(count)
    {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (takesDrag(*event))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (!takesDrag(*event)) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // The mark uses the same halves as channelDropMove: in a row 22 pixels high, y = 10 marks
        // the top edge and y = 11 the bottom one.
        setStyleSheet(event->position().toPoint().y() < height() / 2
                          ? QStringLiteral("border-top: 2px solid #ff9933;")
                          : QStringLiteral("border-bottom: 2px solid #ff9933;"));
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setStyleSheet(QString()); }
    void dropEvent(QDropEvent* event) override
    {
        // A drop is not followed by a leave event, so the mark has to be cleared here.
        setStyleSheet(QString());
        if (!takesDrag(*event)) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        const std::optional<ChannelMove> move =
            channelDropMove(payloadOf(*event), true, channelCount, channelIndex, event->position().toPoint().y(),
                            height());
        // This runs inside the drag's own loop; moveChannel leaves the rebuilding of the rows
        // until that loop has ended.
        if (move && panel)
            panel->moveChannel(setIndex, *move);
    }

private:
    static QByteArray payloadOf(const QDropEvent& event)
    {
        return event.mimeData()->data(QLatin1String(kChannelRowMime));
    }
    bool takesDrag(const QDropEvent& event) const
    {
        // runChannelDrag makes the panel the source of its drag, so comparing the source keeps out
        // rows dragged from another panel, whose indices would refer to other channels. The
        // payload must also decode to an index within this row's channel count.
        return panel && event.source() == panel.data() && event.mimeData()->hasFormat(QLatin1String(kChannelRowMime)) &&
               channelIndexFromPayload(payloadOf(event), channelCount) >= 0;
    }

    QPointer<TextureSetSettingsPanel> panel;
    int setIndex = 0;
    int channelIndex = 0;
    int channelCount = 0;
};

// Cancel is the default button, so pressing Enter at once or closing the box counts as no.
bool yesOrCancel(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Yes;
}

} // namespace

// Gives nothing for a foreign drag, an unreadable payload, a row outside the list, a drop on the
// dragged row itself and a drop that would leave the order as it is.
std::optional<ChannelMove> channelDropMove(const QByteArray& payload, bool fromThisPanel, int channelCount,
                                           int rowIndex, int y, int rowHeight)
{
    const int from = channelIndexFromPayload(payload, channelCount);
    if (!fromThisPanel || from < 0 || rowIndex < 0 || rowIndex >= channelCount || from == rowIndex)
        return std::nullopt;
    // The target counts positions after the dragged channel has been taken out, which moves the
    // rows below it up by one. Dragging 0 onto the lower half of row 2 gives 2 - 1 + 1 = 2, and
    // onto its upper half 1. Dragging 3 onto the upper half of row 1 gives 1.
    const int to = rowIndex - (from < rowIndex ? 1 : 0) + (y >= rowHeight / 2 ? 1 : 0);
    // Happens at the edge next to the dragged row: 0 dropped on the upper half of row 1 gives 1 -
    // 1 + 0 = 0, so no command is made.
    if (to == from)
        return std::nullopt;
    return ChannelMove{from, to};
}

// Strokes are matched by the channel's kind, not by its index, and strokes made on a mask do not
// count, whatever kind they carry.
bool channelHasPaint(const TextureSet& set, ChannelKind kind)
{
    bool painted = false;
    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            for (const StrokeRecord& stroke : layer.strokes)
                painted = painted || (!stroke.toMask && stroke.channelKind == kind);
        },
        true);
    return painted;
}

TextureSetSettingsPanel::TextureSetSettingsPanel(PanelContext& panelContext, QWidget* parent)
    : QWidget(parent), context(panelContext)
{
    // The menu, the question and the preview reading are function objects. They have to be set
    // before the refresh at the end, which already calls readMeshMap for baked maps.
    seamSet.execMenu = [](QMenu& menu, QPoint at) { menu.exec(at); };
    seamSet.askYesCancel = yesOrCancel;
    seamSet.readMeshMap = [this](int setIndex, int map) {
        const ViewportReadbacks* hooks = context.readbacks();
        // A null image says that nothing can be read now; updateThumbnails then leaves the map
        // marked and asks again at the next refresh.
        return hooks && hooks->readBakeThumbnail ? hooks->readBakeThumbnail(setIndex, map, kMeshMapPreviewSide)
                                                 : QImage();
    };

    setObjectName(QStringLiteral("textureSetSettingsDock"));
    setWindowTitle(tr("Texture Set Settings"));
    rowContainer = new QWidget(this);
    rowContainer->setObjectName(QStringLiteral("panelBg"));
    auto* rows = new QVBoxLayout(rowContainer);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(rowContainer);
    // Installed on the whole application, because a click anywhere, also outside this panel, has
    // to end the editing of a channel name.
    if (qApp)
        qApp->installEventFilter(this);
    connect(&context, &PanelContext::bakeFinished, this, [this](std::uint32_t mask) {
        // The marks must be set before the refresh: the map's status may have been baked before as
        // well, and then nothing else would tell that its preview is old.
        refreshThumbnails(mask);
        refresh();
    });
    context.addObserver(this);
    refresh();
}

TextureSetSettingsPanel::~TextureSetSettingsPanel()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // Closing the window takes the focus from a field while the rows are deleted after this body:
    // what the field then emits must not reach the half-destroyed panel.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void TextureSetSettingsPanel::setProject(Project* newProject)
{
    project = newProject;
    // No active index equals -1, so the next update finds a different set and drops all previews,
    // even when the new project's active index is the same as the old one's.
    thumbnailSet = -1; // a new document: every preview is read again
    refresh();
}

// Reads nothing by itself; the marked maps are read in the next refresh. Bits that stand for no
// map are dropped.
void TextureSetSettingsPanel::refreshThumbnails(std::uint32_t mask)
{
    staleThumbnails |= mask & kAllMeshMapBits;
}

// Row handlers keep the set index they were built with, so it is checked against the project as it
// is now. The gate is asked before the index is tested, and not at all without a project.
bool TextureSetSettingsPanel::editable(int setIndex) const
{
    return project && context.admitEdit() && setIndex >= 0 && setIndex < int(project->textureSets.size());
}

// The one way to the undo stack from this panel. On false the command is destroyed unused, and the
// callers then leave out their refresh.
bool TextureSetSettingsPanel::push(int setIndex, std::unique_ptr<Command> command)
{
    if (!editable(setIndex))
        return false;
    project->undoStack.push(std::move(command));
    return true;
}

// Brings the previews into line with the active set, reading no more than needed. A map is read
// when it is baked and either marked stale or without a picture.
void TextureSetSettingsPanel::updateThumbnails()
{
    const int setIndex = project ? project->activeTextureSetIndex : -1;
    const TextureSet* set = project ? project->activeTextureSet() : nullptr;
    // The previews are kept for one set at a time, so a change of the active set throws away all
    // of them.
    if (setIndex != thumbnailSet) {
        thumbnailSet = setIndex;
        meshMapThumbnails.fill(QPixmap());
        staleThumbnails = kAllMeshMapBits;
    }
    for (int m = 0; m < kBakedMapCount; ++m) {
        const std::uint32_t bit = 1u << m;
        QPixmap& preview = meshMapThumbnails[std::size_t(m)];
        // A map that is not baked has no picture and nothing to read, so its mark is cleared too.
        // Once it is baked, the empty preview is enough to have it read.
        if (!set || set->status[std::size_t(m)] != BakedMapStatus::Baked) {
            preview = QPixmap();
            staleThumbnails &= ~bit;
            continue;
        }
        if (!(staleThumbnails & bit) && !preview.isNull())
            continue;
        if (!seamSet.readMeshMap)
            continue;
        // Counts the attempts, so a read that returns no image is included.
        ++thumbnailReadCount;
        const QImage image = seamSet.readMeshMap(setIndex, m);
        if (image.isNull())
            continue; // kept as it was, and asked again next time
        // The longer side becomes 48 pixels: a 1024 by 512 map gives a preview of 48 by 24.
        preview = QPixmap::fromImage(
            image.scaled(kMeshMapPreviewSide, kMeshMapPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        staleThumbnails &= ~bit;
    }
}

// The column of the active set is kept from one refresh to the next, with its scroll position; its
// rows are brought up to date one by one, and only rows whose part of the set changed are built
// again. Rows taken out go from the event loop: a row's own handler may have asked for this refresh.
void TextureSetSettingsPanel::refresh()
{
    TextureSet* set = project ? project->activeTextureSet() : nullptr;
    // Has to come before fillColumn, which puts each preview's key into the look of its slot row.
    updateThumbnails();
    auto* rows = static_cast<QVBoxLayout*>(rowContainer->layout());
    if (!set) {
        // The column is the scroll area's child and goes with it, so both pointers are cleared
        // together. The deletion is deferred because this refresh may have been called from a
        // control inside the column.
        if (scroll) {
            rows->removeWidget(scroll);
            scroll->hide();
            scroll->deleteLater();
            scroll = nullptr;
            column = nullptr;
        }
        // An empty panel holds a single stretch. The count keeps repeated refreshes without a set
        // from adding more of them.
        if (rows->count() == 0)
            rows->addStretch(1);
        return;
    }
    if (!scroll) {
        // Takes out the stretch left by the empty state, so the scroll area gets the whole height.
        // A layout gives up ownership of an item taken from it, hence the delete.
        while (QLayoutItem* item = rows->takeAt(0))
            delete item;
        column = new QWidget;
        column->setObjectName(QStringLiteral("panelBg"));
        auto* v = new QVBoxLayout(column);
        v->setContentsMargins(8, 8, 8, 8);
        v->setSpacing(8);
        v->addStretch(1);
        auto* area = new ColumnScrollArea;
        area->setWidget(column);
        scroll = area;
        rows->addWidget(scroll, 1);
        showAddedRow(*scroll);
    }
    fillColumn(project->activeTextureSetIndex, *set);
}

namespace {

// A part of the settings column: its key and look, and how to build it.
struct SettingsRow
{
    // The builder runs when keepRows asks for the row; for a row that is kept it is not needed.
    RowWant want;
    std::function<QWidget*()> build;
};

// A header row: a section title, and a control at its right when one is given, 6 pixels below the
// row above it.
QWidget* sectionHeader(const QString& title, QWidget* control)
{
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 6, 0, 0);
    h->addWidget(sectionTitle(title), 1);
    if (control)
        h->addWidget(control);
    return header;
}

} // namespace

// Lists the wanted rows from top to bottom and lets keepRows do the rest. A look has to contain
// every value its row shows or captures, apart from what the key already tells; a value left out
// would leave an old row standing after it changes. The handlers keep indices, not references into
// the set, and look up the data again when they run.
void TextureSetSettingsPanel::fillColumn(int setIndex, TextureSet& set)
{
    std::vector<SettingsRow> plan;
    // The set's index starts every key, as in "2:channel0", so rows of one set are not taken for
    // the same rows of another.
    const QString prefix = QString::number(setIndex) + QLatin1Char(':');
    const auto add = [&](const char* key, QByteArray look, std::function<QWidget*()> build) {
        plan.push_back({{prefix + QLatin1String(key), std::move(look)}, std::move(build)});
    };

    // An empty look marks a row whose content does not depend on the set, so it has no reason to
    // be built again.
    add("resolutionTitle", {}, [this] { return sectionTitle(tr("Resolution")); });
    add("resolution", QByteArray::number(set.resolution), [this, resolution = set.resolution] {
        auto* label = new QLabel(tr("%1 × %1  (fixed)").arg(resolution));
        label->setObjectName(QStringLiteral("setResolution"));
        return label;
    });
    add("resolutionNote", {}, [this] {
        auto* note =
            new QLabel(tr("Set when the project was created; cannot be changed. Export at a higher size to upscale."));
        note->setObjectName(QStringLiteral("resolutionNote"));
        note->setWordWrap(true);
        return note;
    });
    add("channelsHeader", {}, [this] {
        auto* addButton = new QPushButton;
        addButton->setObjectName(QStringLiteral("addChannel"));
        addButton->setIcon(QIcon(QStringLiteral(":/icons/add.png")));
        addButton->setIconSize(QSize(14, 14));
        addButton->setFixedSize(22, 20);
        addButton->setToolTip(tr("Add channel..."));
        connect(addButton, &QPushButton::clicked, this, [this, addButton] {
            const QPoint at = addButton->mapToGlobal(QPoint(0, addButton->height()));
            // The menu is a child of the panel and runs its own event loop. If the panel is
            // destroyed meanwhile, the menu goes with it and the guarded pointer turns null.
            QPointer<QMenu> menu = buildAddChannelMenu(this);
            if (!menu)
                return;
            seamSet.execMenu(*menu, at);
            if (menu)
                menu->deleteLater();
        });
        return sectionHeader(tr("Channels"), addButton);
    });

    // A channel row shows its channel and captures its index and the number of channels.
    const int channelCount = int(set.channels.size());
    for (int i = 0; i < channelCount; ++i) {
        const Channel& channel = set.channels[std::size_t(i)];
        // Three channels with kind 1, format 2 and the name "Rough" give "3,1,2,Rough". The name
        // comes last, so a comma in it cannot be mistaken for a separator.
        const QByteArray look = QByteArray::number(channelCount) + ',' + QByteArray::number(int(channel.kind)) + ',' +
                                QByteArray::number(int(channel.format)) + ',' +
                                QByteArray::fromStdString(channel.name);
        // The reference to the set is good only during this call. That is enough, because keepRows
        // runs the builders before fillColumn returns.
        plan.push_back({{prefix + QStringLiteral("channel%1").arg(i), look}, [this, setIndex, i, &set, channelCount] {
                            return channelRow(setIndex, i, set.channels[std::size_t(i)], channelCount > 1);
                        }});
    }

    // Baking needs a session. Being part of the look, its presence has the header rebuilt, and the
    // button enabled, at the first refresh after a session appears.
    const bool canBake = context.session() != nullptr;
    add("meshMapsHeader", QByteArray::number(int(canBake)), [this, canBake] {
        auto* bake = new QPushButton(tr("Bake Mesh Maps"));
        bake->setEnabled(canBake);
        connect(bake, &QPushButton::clicked, this, &TextureSetSettingsPanel::bakeRequested);
        return sectionHeader(tr("Mesh Maps (Baked)"), bake);
    });
    add("aoBakeMode", QByteArray::number(set.aoBakeMode), [this, setIndex, mode = set.aoBakeMode] {
        auto* ao = new QComboBox;
        ao->setObjectName(QStringLiteral("aoBakeMode"));
        ao->addItem(tr("Multiply"), 0);
        ao->addItem(tr("Replace"), 1);
        // Any stored mode other than 1 is shown as Multiply. The items' positions equal the mode
        // numbers, so the handler can compare and store the index itself.
        ao->setCurrentIndex(mode == 1 ? 1 : 0);
        ao->setToolTip(paramTooltip(tableRow<&TextureSet::aoBakeMode>().tooltip));
        connect(ao, &QComboBox::activated, this, [this, setIndex](int index) {
            // Choosing the current mode again is no step.
            if (!editable(setIndex) || project->textureSets[std::size_t(setIndex)].aoBakeMode == index)
                return;
            push(setIndex, std::make_unique<SetAoBakeModeCommand>(project, context.commandView(), setIndex, index));
        });
        return captionedRow(paramLabel(tableRow<&TextureSet::aoBakeMode>().label), ao);
    });

    // The depth has a row only while the set has a height channel. Nine significant digits tell
    // any two float values apart, so even the smallest change gives a new look.
    if (set.findChannel(ChannelKind::Height)) {
        add("heightDepth", QByteArray::number(double(set.heightDepth), 'g', 9), [this, setIndex, value = set.heightDepth] {
            const ParamField<TextureSet>& depthField = tableRow<&TextureSet::heightDepth>();
            auto* depth = new QDoubleSpinBox;
            depth->setObjectName(QStringLiteral("heightDepth"));
            depth->setRange(depthField.range.minimum, depthField.range.maximum);
            depth->setSingleStep(0.1);
            depth->setDecimals(paramDecimals(depthField.range));
            depth->setValue(value);
            depth->setToolTip(paramTooltip(depthField.tooltip));
            // editingFinished comes on Enter or when the focus leaves, so turning through many
            // values becomes one undo step. It also comes when nothing was changed, which the
            // comparison below catches.
            connect(depth, &QDoubleSpinBox::editingFinished, this, [this, setIndex, depth] {
                if (!editable(setIndex))
                    return;
                const float value = float(depth->value());
                // The stored depth is sent through the field's own text and back before comparing:
                // with two decimals, 0.1234 reads as 0.12, and leaving the field untouched pushes
                // nothing. The tolerance covers the rounding between float and double. A stored
                // NaN skips the comparison, so any finished edit can replace it.
                const float current = project->textureSets[std::size_t(setIndex)].heightDepth;
                // The field shows two decimals: a depth it only rounded is not a change.
                if (!std::isnan(current) && std::abs(double(value) - depth->valueFromText(depth->textFromValue(current))) < 1e-6)
                    return;
                push(setIndex, std::make_unique<SetHeightDepthCommand>(project, context.commandView(), setIndex, value));
            });
            return captionedRow(paramLabel(depthField.label), depth);
        });
    }

    const QPointer<TextureSetSettingsPanel> self(this);
    for (const MeshMapSlotTitle& slot : kMeshMapSlots) {
        const MeshMapSlot state = meshMapSlot(set, slot.map);
        // Filled with copies and a guarded panel pointer, so the row keeps no reference into the
        // texture set.
        BakeSlotDeps deps;
        deps.panel = self;
        deps.setIndex = setIndex;
        deps.map = slot.map;
        deps.baked = state.status == BakedMapStatus::Baked;
        deps.linked = state.linked;
        deps.title = tr(slot.title);
        deps.thumbnail = meshMapThumbnails[std::size_t(slot.map)];
        // A pixmap made from a new read has a new cache key, so the row is rebuilt when its
        // picture changes even though the map was baked and linked before: "11,5" becomes "11,9".
        const QByteArray look = QByteArray::number(int(deps.baked)) + char('0' + deps.linked) + ',' +
                                QByteArray::number(deps.thumbnail.cacheKey());
        plan.push_back({{prefix + QStringLiteral("meshMap%1").arg(int(slot.map)), look}, [deps, map = slot.map] {
                            auto* row = new BakeSlotRow(deps);
                            row->setObjectName(QStringLiteral("meshMapSlot%1").arg(int(map)));
                            return row;
                        }});
    }

    // Has the same order and length as the plan, so the index keepRows passes back finds the
    // matching builder.
    std::vector<RowWant> wanted;
    wanted.reserve(plan.size());
    for (const SettingsRow& row : plan)
        wanted.push_back(row.want);
    keepRows(
        *static_cast<QVBoxLayout*>(column->layout()), wanted, [&](std::size_t i) { return plan[i].build(); },
        [](QWidget* widget) {
            // Hidden at once, so that a row waiting for its deletion is no longer seen in the
            // column.
            widget->hide();
            widget->deleteLater();
        });
}

// Reads the project's set without checking it, so the project must be there and the index valid,
// as they are when fillColumn calls it through its builders.
QWidget* TextureSetSettingsPanel::channelRow(int setIndex, int channelIndex, const Channel& channel,
                                             bool multipleChannels)
{
    const QPointer<TextureSetSettingsPanel> self(this);
    auto* row = new ChannelRowWidget(self, setIndex, channelIndex, int(project->textureSets[std::size_t(setIndex)].channels.size()));
    row->setObjectName(QStringLiteral("channelRow%1").arg(channelIndex));
    row->setMinimumHeight(22);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 4, 10, 4);
    h->setSpacing(8);

    auto* grip = new ChannelDragHandle(self, channelIndex);
    grip->setObjectName(QStringLiteral("channelGrip"));
    grip->setFixedWidth(14);
    // A disabled grip gets no mouse events, so with a single channel no drag can start.
    if (multipleChannels) {
        grip->setCursor(Qt::OpenHandCursor);
        grip->setToolTip(tr("Drag to reorder this channel"));
    } else {
        grip->setEnabled(false);
        grip->setCursor(Qt::ArrowCursor);
        grip->setToolTip(tr("Add another channel to enable reordering"));
    }
    h->addWidget(grip);

    auto* name = new EditableLabel(QString::fromStdString(channel.name));
    name->setObjectName(QStringLiteral("channelName"));
    name->setFrame(false);
    name->setContextMenuPolicy(Qt::NoContextMenu);
    // The merge key names this set, this channel and the name field, so renames of different
    // channels get different keys. The old name comes from the label and gives the command what it
    // has to put back.
    name->onRenamed = [this, self, setIndex, channelIndex](const QString& newText, const QString& oldText) {
        if (!self)
            return;
        push(setIndex, std::make_unique<RenameChannelCommand>(
                           project, context.commandView(), setIndex, channelIndex, oldText.toStdString(),
                           newText.toStdString(),
                           fieldMergeKey(MergeRecord::Channel, {setIndex, 0, std::uint32_t(channelIndex)},
                                         paramRowIndex<&Channel::name>())));
    };
    h->addWidget(name, 1);

    auto* format = new QComboBox;
    format->setObjectName(QStringLiteral("channelFormat"));
    format->setFixedHeight(20);
    format->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    format->setMinimumWidth(54);
    format->setMaximumWidth(96);
    for (int f = 0; f < kOfferedChannelFormats; ++f)
        format->addItem(channelFormatText(f), f);
    // A legacy format is listed only for the channel that has it, so it can be kept but not newly
    // chosen elsewhere. The upper bound keeps the lookup of its name within the table.
    if (int(channel.format) >= kOfferedChannelFormats && int(channel.format) < kChannelFormatCount)
        format->addItem(channelFormatText(int(channel.format)), int(channel.format));
    {
        const QSignalBlocker blocked(format);
        const int current = format->findData(int(channel.format));
        // A format that has no item, because its number is out of range, shows the first entry;
        // the stored value is not touched.
        format->setCurrentIndex(current >= 0 ? current : 0);
    }
    format->setToolTip(formatTooltip(channel.kind, channel.format, format->currentText()));
    connect(format, &QComboBox::activated, this, [this, setIndex, channelIndex, format](int index) {
        if (!editable(setIndex))
            return;
        const auto& channels = project->textureSets[std::size_t(setIndex)].channels;
        // The item's data and not its position: a legacy format sits right after the offered ones
        // whatever its number is, so the two can differ.
        const auto chosen = ChannelFormat(format->itemData(index).toInt());
        // Choosing the current format again is no step.
        if (channelIndex >= int(channels.size()) || channels[std::size_t(channelIndex)].format == chosen)
            return;
        push(setIndex, std::make_unique<SetChannelFormatCommand>(project, context.commandView(), setIndex,
                                                                 channelIndex, chosen));
    });
    h->addWidget(format);

    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("removeChannel"));
    remove->setText(QStringLiteral("✕"));
    remove->setFixedSize(18, 18);
    remove->setEnabled(multipleChannels);
    remove->setToolTip(multipleChannels ? tr("Remove channel (paint data preserved — undo restores)")
                                        : tr("Can't remove the last channel"));
    connect(remove, &QToolButton::clicked, this, [self, setIndex, channelIndex] {
        if (self)
            self->removeChannel(setIndex, channelIndex);
    });
    h->addWidget(remove);
    return row;
}

// Returns null without an active set; otherwise the caller deletes the menu once it has run. The
// set's index is captured here, so a choice goes to the set the menu was opened for even if
// another has become active.
QMenu* TextureSetSettingsPanel::buildAddChannelMenu(QWidget* parent)
{
    const TextureSet* set = project ? project->activeTextureSet() : nullptr;
    if (!set)
        return nullptr;
    const int setIndex = project->activeTextureSetIndex;
    auto* menu = new QMenu(parent);
    for (int k = 0; k < kChannelKindCount; ++k) {
        const auto kind = ChannelKind(k);
        QAction* action = menu->addAction(tr(kAddChannelTexts[k]));
        // A set holds at most one channel of a kind through this menu, so the kinds it already has
        // are greyed out.
        action->setEnabled(set->findChannel(kind) == nullptr);
        connect(action, &QAction::triggered, this, [this, setIndex, kind] {
            if (push(setIndex, std::make_unique<AddChannelCommand>(project, context.commandView(), setIndex, kind, -1)))
                refresh();
        });
    }
    return menu;
}

// Returns null without a project. With no imported images the submenu gets one disabled line that
// says where to import them, and "Clear" is added only for a baked map.
QMenu* TextureSetSettingsPanel::buildSlotMenu(int setIndex, BakedMap map, QWidget* parent)
{
    if (!project)
        return nullptr;
    auto* menu = new QMenu(parent);
    QMenu* assign = menu->addMenu(paramLabel(tableRow<&MeshMapSlot::meshMapImageId>().label));
    if (project->importedImages.empty()) {
        assign->addAction(tr("(import images in the Shelf → Images tab)"))->setEnabled(false);
    } else {
        for (const ImageAsset& image : project->importedImages) {
            // The action keeps the id and not a pointer: the list of images may change while the
            // menu is open, and assignImage looks the id up again.
            const std::uint32_t id = image.id;
            connect(assign->addAction(QString::fromStdString(image.name)), &QAction::triggered, this,
                    [this, setIndex, map, id] { assignImage(setIndex, map, id); });
        }
    }
    const bool baked = setIndex >= 0 && setIndex < int(project->textureSets.size()) &&
                       meshMapSlot(project->textureSets[std::size_t(setIndex)], map).status == BakedMapStatus::Baked;
    if (baked)
        connect(menu->addAction(tr("Clear")), &QAction::triggered, this,
                [this, setIndex, map] { clearSlot(setIndex, map); });
    return menu;
}

void TextureSetSettingsPanel::showSlotMenu(int setIndex, BakedMap map, QPoint globalPos)
{
    QPointer<QMenu> menu = buildSlotMenu(setIndex, map, this);
    if (!menu)
        return;
    seamSet.execMenu(*menu, globalPos);
    // The chosen action, or anything else during the menu's loop, may have destroyed the panel and
    // the menu with it.
    if (menu)
        menu->deleteLater();
}

// Channels without paint go at once; painted ones are asked about first. The last channel of a set
// stays.
void TextureSetSettingsPanel::removeChannel(int setIndex, int channelIndex)
{
    if (!editable(setIndex))
        return;
    const auto& channels = project->textureSets[std::size_t(setIndex)].channels;
    if (channelIndex < 0 || channelIndex >= int(channels.size()) || channels.size() < 2)
        return;
    const ChannelKind kind = channels[std::size_t(channelIndex)].kind;
    if (channelHasPaint(project->textureSets[std::size_t(setIndex)], kind)) {
        const QPointer<TextureSetSettingsPanel> self(this);
        // Kept for comparison alone: after the question it may point to a project that no longer
        // exists, so it must not be dereferenced.
        const Project* asked = project;
        const bool yes = seamSet.askYesCancel(
            this, tr("Remove channel?"),
            tr("This channel has painted strokes. Removing it is non-destructive — the paint data is preserved "
               "and undo (or re-adding the same channel) will restore it.\n\nRemove this channel?"));
        // The question ran a loop of its own: the panel, the project or the channel may have gone.
        if (!self || !yes || project != asked || !editable(setIndex))
            return;
        // The index is not enough after the question: if the channels were reordered meanwhile, it
        // may now mean another channel. Comparing the kind keeps that one from being removed.
        const auto& now = project->textureSets[std::size_t(setIndex)].channels;
        if (channelIndex >= int(now.size()) || now.size() < 2 || now[std::size_t(channelIndex)].kind != kind)
            return;
    }
    if (push(setIndex, std::make_unique<RemoveChannelCommand>(project, context.commandView(), setIndex, channelIndex)))
        refresh();
}

// Reached from a row's drop event, so the refresh goes through refreshSoon and not straight to the
// rows.
void TextureSetSettingsPanel::moveChannel(int setIndex, ChannelMove move)
{
    if (!push(setIndex, std::make_unique<ReorderChannelCommand>(project, context.commandView(), setIndex, move.from,
                                                                 move.to)))
        return;
    refreshSoon();
}

// After a drop: the rows go only once the drag that delivered it has ended.
void TextureSetSettingsPanel::refreshSoon()
{
    // runChannelDrag reads the flag once its drag has returned, so several requests during one
    // drag end in a single refresh.
    if (channelDragDepth > 0)
        refreshAfterDrag = true;
    else
        refresh();
}

// Runs the drag to its end in a nested event loop and then does the refresh that was held back.
// Both the grip and the panel may be destroyed in that loop, so each is watched by a guarded
// pointer.
void TextureSetSettingsPanel::runChannelDrag(QWidget* grip, int channelIndex)
{
    const QPointer<QWidget> guardedGrip(grip);
    const QPointer<TextureSetSettingsPanel> self(this);
    // Owned by the panel, never by the grip: a rebuild during the drag's loop may free the grip.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QLatin1String(kChannelRowMime), channelRowPayload(channelIndex));
    drag->setMimeData(data);
    // The press closed the hand, and the drag takes over the mouse, so the grip may not see the
    // release that would open it again.
    grip->setCursor(Qt::OpenHandCursor);
    ++channelDragDepth;
    drag->exec(Qt::MoveAction);
    // With the panel gone, the drag object, its child, is gone as well, and no member may be
    // touched any more.
    if (!self)
        return;
    --channelDragDepth;
    drag->deleteLater();
    if (guardedGrip)
        guardedGrip->setCursor(Qt::OpenHandCursor);
    // The depth is a count, so if drags should nest, the rows wait for the outermost one.
    if (channelDragDepth == 0 && refreshAfterDrag) {
        refreshAfterDrag = false;
        refresh();
    }
}

// Asks first when the normal map is meant, even with no references, or when a generator or fill
// layer uses the map. In other cases the map is unlinked without a question.
void TextureSetSettingsPanel::unlinkMap(int setIndex, BakedMap map)
{
    if (!editable(setIndex))
        return;
    const int count = countMapReferences(project->textureSets[std::size_t(setIndex)], map);
    if (map == BakedMap::Normal || count > 0) {
        QString title;
        for (const MeshMapSlotTitle& slot : kMeshMapSlots) {
            if (slot.map == map)
                title = tr(slot.title);
        }
        QString text = tr("Unlink the %1 mesh map?\n\n").arg(title);
        if (count > 0)
            text += tr("It is used as a source by %1 mask generator(s) / fill layer(s); unlinking removes it there.\n")
                        .arg(count);
        if (map == BakedMap::Normal)
            text += tr("It also drives the shaded normal — unlinking flattens the surface detail in the shaded "
                       "view.\n");
        text += tr("\nThe bake stays available — re-bake or drag it back from the shelf to restore.\n\nContinue?");
        const QPointer<TextureSetSettingsPanel> self(this);
        const Project* asked = project;
        const bool yes = seamSet.askYesCancel(this, tr("Unlink mesh map?"), text);
        // The question ran an event loop, so the panel, the project and the gate are checked anew
        // before the command is made.
        if (!self || !yes || project != asked || !editable(setIndex))
            return;
    }
    if (push(setIndex,
             std::make_unique<SetBakedMapLinkedCommand>(project, context.commandView(), setIndex, map, false)))
        refresh();
}

// Asks nothing, unlike unlinkMap, since it takes nothing away from the layers that use the map.
void TextureSetSettingsPanel::relinkMap(int setIndex, BakedMap map)
{
    if (push(setIndex, std::make_unique<SetBakedMapLinkedCommand>(project, context.commandView(), setIndex, map, true)))
        refresh();
}

// An id of 0 stands for no image. The image is looked up and decoded before the gate is asked, so
// an id that is not in the list, an image without data or one that cannot be decoded leaves the
// slot as it was. The change goes through the session and makes no command here.
void TextureSetSettingsPanel::assignImage(int setIndex, BakedMap map, std::uint32_t imageId)
{
    if (!project || imageId == 0)
        return;
    const ImageAsset* asset = nullptr;
    for (const ImageAsset& image : project->importedImages) {
        if (image.id == imageId) {
            asset = &image;
            break;
        }
    }
    if (!asset || asset->bytes.empty())
        return;
    const QImage image = UserImageReader::decode(asset->bytes);
    if (image.isNull()) {
        qWarning().noquote() << "TextureSetSettingsPanel: the image" << QString::fromStdString(asset->name)
                             << "could not be decoded; the mesh map is unchanged";
        return;
    }
    DocumentSession* session = context.session();
    if (!session || !editable(setIndex))
        return;
    // The slot's own flip setting is read first and passed along, so assigning another image does
    // not change it.
    const bool flipY = meshMapSlot(project->textureSets[std::size_t(setIndex)], map).meshMapFlipY;
    session->assignMeshMapImage(setIndex, int(map), image, imageId, flipY);
    // The slot may have been baked already, with a picture of the old image; without the mark the
    // refresh would keep showing that one.
    staleThumbnails |= 1u << int(map);
    // The notifier is used only once the project reports that it is ready. The panel's own refresh
    // below does not depend on it.
    if (project->isReady())
        emit project->notifier->bakeStateChanged(setIndex, int(map));
    refresh();
}

// Goes through the session like assignImage, so it makes no command here either. The stale mark
// covers a slot that still counts as baked after the call; for one that does not, updateThumbnails
// drops the preview and the mark.
void TextureSetSettingsPanel::clearSlot(int setIndex, BakedMap map)
{
    DocumentSession* session = context.session();
    if (!session || !editable(setIndex))
        return;
    session->clearMeshMapSlot(setIndex, int(map));
    staleThumbnails |= 1u << int(map);
    if (project->isReady())
        emit project->notifier->bakeStateChanged(setIndex, int(map));
    refresh();
}

// Sees the events of the whole application, so everything but a mouse press is let go at once. It
// returns false in every case: the press ends a name edit and still reaches the widget it was
// meant for.
bool TextureSetSettingsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    for (EditableLabel* label : findChildren<EditableLabel*>()) {
        if (!label->isEditing() || (target && (target == label || label->isAncestorOf(target))))
            continue;
        // Losing the focus is what normally finishes an edit, so the rename goes the same way as
        // when the user tabs out of the field.
        label->clearFocus();
        if (label->isEditing())
            emit label->editingFinished(); // an edit that never had the focus ends all the same
    }
    return false;
}

} // namespace tsln
