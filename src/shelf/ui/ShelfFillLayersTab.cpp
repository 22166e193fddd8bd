// The Fill Layers tab: prebuilt fill-layer templates dragged onto the layers panel.
#include "ShelfFillLayersTab.h"

#include "SelectableTile.h"
#include "ShelfPage.h"
#include "ShelfPanel.h"

#include "shelf/ShelfPayloads.h"

#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace tsln {

namespace {

// Plain C strings, so the table can be static; the label is translated only when its tile is made.
struct FillLayerTemplate
{
    const char* id;
    const char* label;
    const char* icon;
};

// The context given to QT_TRANSLATE_NOOP has to match ShelfPanel::tr, which looks the label up
// later; with another context the translation wouldn't be found. A new row is enough to get
// another tile.
const FillLayerTemplate kFillLayerTemplates[] = {
    {kPrelitFillTemplate, QT_TRANSLATE_NOOP("tsln::ShelfPanel", "Pre-lit Diffuse"), ":/icons/fill_layer_toolbar.png"},
};

constexpr int kIconSide = 36;

} // namespace

// Holds its own copies of the id, label and icon, so it doesn't lean on the table or the tab when
// painted or dragged.
class FillLayerTile : public SelectableTile
{
public:
    FillLayerTile(ShelfPanel& panel, const QString& templateId, const QString& label, const QPixmap& icon,
                  QWidget* parent)
        : SelectableTile(panel, templateId, parent), templateId(templateId), label(label), icon(icon)
    {
        setFixedSize(kShelfTileSide, kShelfTileSide);
        setCursor(Qt::OpenHandCursor);
        setToolTip(ShelfPanel::tr("%1 — drag onto the Layers panel to add it").arg(label));
    }

    const QString templateId;
    const QString label;
    const QPixmap icon;

protected:
    // The payload is made from the template's id alone; the translated label goes only into the
    // plain text.
    QMimeData* dragData() const override
    {
        auto* data = new QMimeData;
        data->setData(QLatin1String(kFillLayerMime), fillLayerPayload(templateId));
        data->setText(QStringLiteral("fill layer: ") + label);
        return data;
    }

    void paintContent(QPainter& painter, const QRect& r) override
    {
        painter.fillRect(r, QColor(0x28, 0x28, 0x28));
        if (!icon.isNull()) {
            // Fitted into 36 x 36 with its shape kept: a 72 x 48 icon becomes 36 x 24.
            const QPixmap scaled = icon.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            const int x = (r.left() + r.right()) / 2 - scaled.width() / 2;
            // Centred in the part above the label band. With r from 0 to 99, a band of 20 and a
            // 36-pixel icon, y is 79 / 2 - 18 = 21. The sum expects r to start at the tile's top.
            const int y = (r.bottom() - r.top() - kTileLabelBand) / 2 - scaled.height() / 2;
            painter.drawPixmap(x, y, scaled);
        }
    }

    void paintOverlay(QPainter& painter, const QRect& r) override { paintTileLabelBand(painter, r, label); }
};

ShelfFillLayersTab::ShelfFillLayersTab(ShelfPanel& shelf) : m_shelf(shelf) {}

QWidget* ShelfFillLayersTab::buildFillLayersTab()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("panelBg"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* hint =
        new QLabel(ShelfPanel::tr("Prebuilt fill layers. Drag one onto the Layers panel to add it."), page);
    hint->setObjectName(QStringLiteral("panelHint"));
    hint->setStyleSheet(QStringLiteral("color: #8f8f8f; font-size: 10px;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    QGridLayout* grid = makeShelfTileGrid(page);
    // Filled again below, so selectFillLayerTile reaches the tiles of this page.
    m_fillLayerTiles.clear();
    int i = 0;
    for (const FillLayerTemplate& t : kFillLayerTemplates) {
        const QString id = QString::fromLatin1(t.id);
        auto* tile = new FillLayerTile(m_shelf, id, ShelfPanel::tr(t.label),
                                       QPixmap(QString::fromLatin1(t.icon)), grid->parentWidget());
        tile->setSelected(id == m_selectedFillLayerKey);
        // Captures the id by value, as the loop's variable is gone when a click comes.
        tile->onClick = [this, id] { selectFillLayerTile(id); };
        m_fillLayerTiles.append(tile);
        addShelfTile(grid, tile, i++);
    }
    layout->addWidget(grid->parentWidget());
    // Takes the spare height, keeping the tiles at the top.
    layout->addStretch(1);
    return page;
}

void ShelfFillLayersTab::selectFillLayerTile(const QString& key)
{
    m_selectedFillLayerKey = key;
    selectTileByKey(m_fillLayerTiles, key);
}

} // namespace tsln
