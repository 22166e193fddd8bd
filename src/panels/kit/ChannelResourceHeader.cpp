/*
 * Shows which texture source feeds a channel and turns shelf drops and clicks on the remove button
 * into binding reports. The stored title, bound flag and reference drive the display: setBinding
 * and emitBinding write them and then call refreshDisplay, which derives the labels, thumbnail and
 * button from them. Only emitBinding emits the signal, so an owner can mirror its model in through
 * setBinding without a loop. The enter, move and drop handlers judge the payload through the same
 * droppedRef, so the highlight appears for what a drop would bind.
 */
#include "panels/kit/ChannelResourceHeader.h"

#include "model/DragPayloads.h"
#include "panels/kit/KeptRows.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace tsln {

namespace {

struct BakeName
{
    BakedMap map;
    const char* name;
};

// Searched in this order; the names are shown as they stand.
const BakeName kBakes[] = {
    {BakedMap::Curvature, "Curvature"},     {BakedMap::AO, "AO"},
    {BakedMap::Position, "Position"},       {BakedMap::WorldNormal, "World Normal"},
    {BakedMap::Normal, "Normal (Tangent)"}, {BakedMap::Thickness, "Thickness"},
    {BakedMap::MaterialID, "Material ID"},
};

// The reference a drag would bind, or nothing when the drag carries no texture reference the shelf
// writes.
std::optional<TextureRef> droppedRef(const QMimeData* mime, const TextureRef& current)
{
    // The format is tested before the data is read, so foreign drags end here. The current
    // reference goes along with the payload because a new binding is to keep the settings of the
    // old one.
    if (!mime || !mime->hasFormat(QLatin1String(kTextureRefMime)))
        return std::nullopt;
    return textureRefFromPayload(mime->data(QLatin1String(kTextureRefMime)), current);
}

} // namespace

ChannelResourceHeader::ChannelResourceHeader(QWidget* parent) : QFrame(parent)
{
    setAcceptDrops(true);
    setAttribute(Qt::WA_StyledBackground, true);
    // The theme draws the header and its parts by these names, and the drop highlight by the
    // highlighted property.
    setObjectName(QStringLiteral("channelResourceHeader"));
    setProperty("highlighted", false);
    setToolTip(
        tr("Drag a bake or image here to plug it into this channel \u2014 it overrides the value below. "
           "Use \u2715 to remove it."));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(8);

    thumbLabel = new QLabel(this);
    thumbLabel->setObjectName(QStringLiteral("thumbLabel"));
    thumbLabel->setFixedSize(24, 24);
    thumbLabel->setAlignment(Qt::AlignCenter);
    row->addWidget(thumbLabel);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    sourceLabel = new QLabel(this);
    sourceLabel->setObjectName(QStringLiteral("sourceLabel"));
    texts->addWidget(titleLabel);
    texts->addWidget(sourceLabel);
    row->addLayout(texts, 1);

    removeButton = new QToolButton(this);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    removeButton->setText(QStringLiteral("\u2715"));
    removeButton->setCursor(Qt::PointingHandCursor);
    removeButton->setToolTip(tr("Remove the resource \u2014 back to a uniform value"));
    // Only the bound flag turns false: the reference stays for a later drop to keep its settings.
    connect(removeButton, &QToolButton::clicked, this, [this] { emitBinding(false, ref); });
    row->addWidget(removeButton);

    // Must come after every child exists, since it writes to all of them. With the default unbound
    // state it shows "uniform color" and a dash and hides the remove button.
    refreshDisplay();
}

void ChannelResourceHeader::setBinding(const QString& newTitle, bool newBound, const TextureRef& newRef)
{
    title = newTitle;
    bound = newBound;
    ref = newRef;
    refreshDisplay();
}

void ChannelResourceHeader::setImages(std::vector<std::pair<unsigned, QString>> newImages)
{
    images = std::move(newImages);
}

void ChannelResourceHeader::setThumbnailProvider(std::function<QPixmap(const TextureRef&)> provider)
{
    // The refresh lets a binding that is already shown pick up its thumbnail at once.
    thumbnailProvider = std::move(provider);
    refreshDisplay();
}

void ChannelResourceHeader::emitBinding(bool newBound, const TextureRef& newRef)
{
    bound = newBound;
    // The remove button passes the member itself, so this can be a self-assignment.
    ref = newRef;
    refreshDisplay();
    // Emitted last, when state and display already agree: a listener that answers with setBinding
    // has the final word, as nothing here overwrites it afterwards.
    emit bindingChanged(bound, ref);
}

void ChannelResourceHeader::setHighlighted(bool on)
{
    setLookProperty(*this, "highlighted", on);
}

void ChannelResourceHeader::refreshDisplay()
{
    titleLabel->setText(title);

    QString source = tr("uniform color");
    if (bound) {
        if (ref.kind == TextureRef::Kind::Image) {
            // This generic word stays when no entry of the image list has the reference's id, for
            // instance before setImages has run.
            source = tr("Image");
            for (const auto& [id, name] : images) {
                if (id == ref.imageAssetId) {
                    source = name;
                    break;
                }
            }
        } else {
            // Likewise the fallback for a map that the name table does not hold.
            source = QStringLiteral("Bake");
            for (const BakeName& b : kBakes) {
                if (b.map == ref.bake) {
                    source = QLatin1String(b.name);
                    break;
                }
            }
        }
    }
    sourceLabel->setText(source);

    // The provider is called only for a bound channel and only if one is set; calling an empty
    // std::function would throw.
    const QPixmap thumbnail = bound && thumbnailProvider ? thumbnailProvider(ref) : QPixmap();
    if (thumbnail.isNull()) {
        thumbLabel->clear();
        // The dash marks an unbound channel, while a bound one without a thumbnail leaves the
        // square blank, so the two can be told apart.
        thumbLabel->setText(bound ? QString() : QStringLiteral("\u2014"));
    } else {
        // The aspect ratio is kept, so a 48 by 24 pixmap becomes 24 by 12 and the label's
        // alignment centres it.
        thumbLabel->setPixmap(thumbnail.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    removeButton->setVisible(bound);
}

void ChannelResourceHeader::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isEnabled() || !droppedRef(event->mimeData(), ref)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setHighlighted(true);
}

void ChannelResourceHeader::dragMoveEvent(QDragMoveEvent* event)
{
    // Tested again on each move because the header can be disabled, or its reference replaced,
    // while the drag hovers over it.
    if (isEnabled() && droppedRef(event->mimeData(), ref))
        event->acceptProposedAction();
}

void ChannelResourceHeader::dragLeaveEvent(QDragLeaveEvent*)
{
    setHighlighted(false);
}

void ChannelResourceHeader::dropEvent(QDropEvent* event)
{
    // Qt sends a drop in place of a leave event, so the highlight has to be cleared here too,
    // whether or not the payload is accepted.
    setHighlighted(false);
    // Only the payload the shelf writes binds anything; the header keeps what it showed otherwise.
    const std::optional<TextureRef> dropped = isEnabled() ? droppedRef(event->mimeData(), ref) : std::nullopt;
    if (!dropped) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emitBinding(true, *dropped);
}

} // namespace tsln
