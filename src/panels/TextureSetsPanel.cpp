#include "panels/TextureSetsPanel.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/kit/KeptRows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace tsln {

namespace {

// One set's row: a left press asks for the set; other buttons do what a frame does.
class TexSetRow : public QFrame
{
public:
    explicit TexSetRow(std::function<void()> clicked) : onClicked(std::move(clicked)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QFrame::mousePressEvent(event);
            return;
        }
        // A copy: the request may rebuild the rows.
        if (const std::function<void()> callback = onClicked)
            callback();
        event->accept();
    }

private:
    std::function<void()> onClicked;
};

// The theme gives the eye its look by object name and the property hiddenSet.
class EyeButton : public QPushButton
{
public:
    EyeButton(bool visible, std::function<void()> clicked)
    {
        setObjectName(QStringLiteral("setEye"));
        setProperty("hiddenSet", !visible);
        setText(visible ? QStringLiteral("◉") : QStringLiteral("◯"));
        setToolTip(visible ? TextureSetsPanel::tr("Hide this material") : TextureSetsPanel::tr("Show this material"));
        connect(this, &QPushButton::clicked, this, [callback = std::move(clicked)] {
            const std::function<void()> copy = callback;
            copy();
        });
    }
};

// Everything a set's row shows; its index, which its callbacks capture, is its key.
QByteArray setRowLook(const TextureSet& set, bool active)
{
    return QByteArray::number(int(active)) + char('0' + set.visible) + ',' + QByteArray::number(set.resolution) +
           ',' + QByteArray::fromStdString(set.name);
}

} // namespace

TextureSetsPanel::TextureSetsPanel(PanelContext& context, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("textureSetsDock"));
    setWindowTitle(tr("Texture Sets"));
    rowContainer = new QWidget(this);
    rowContainer->setObjectName(QStringLiteral("panelBg"));
    auto* rows = new QVBoxLayout(rowContainer);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(rowContainer);
    context.addObserver(this);
}

void TextureSetsPanel::setProject(Project* newProject)
{
    project = newProject;
    refresh();
}

// Rows that still show what they showed are kept; the others are built, moved or taken out one by
// one. Rows taken out go from the event loop, so a row's own request may refresh.
void TextureSetsPanel::refresh()
{
    std::vector<RowWant> wanted;
    if (project && project->textureSets.empty())
        wanted.push_back({QStringLiteral("hint"), QByteArray()});
    const int count = project ? int(project->textureSets.size()) : 0;
    for (int i = 0; i < count; ++i) {
        wanted.push_back({QStringLiteral("set%1").arg(i),
                          setRowLook(project->textureSets[std::size_t(i)], i == project->activeTextureSetIndex)});
    }
    keepRows(
        *static_cast<QVBoxLayout*>(rowContainer->layout()), wanted,
        [&](std::size_t row) -> QWidget* {
            if (count == 0) {
                auto* hint = new QLabel(tr("Import a mesh to create texture sets."), rowContainer);
                hint->setObjectName(QStringLiteral("setsHint"));
                hint->setWordWrap(true);
                return hint;
            }
            return buildRow(int(row));
        },
        [](QWidget* widget) {
            widget->hide();
            widget->deleteLater();
        });
}

QWidget* TextureSetsPanel::buildRow(int i)
{
    const TextureSet& set = project->textureSets[std::size_t(i)];
    const bool active = i == project->activeTextureSetIndex;
    auto* row = new TexSetRow([this, i] { emit activeSetChangeRequested(i); });
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(30);
    row->setObjectName(active ? QStringLiteral("rowSel") : QStringLiteral("row"));
    row->setProperty("textureSet", true);
    auto* h = new QHBoxLayout(row);
    // The active row's 2-pixel accent border takes up the difference.
    h->setContentsMargins(active ? 6 : 8, 3, 10, 3);
    h->setSpacing(8);

    auto* eye = new EyeButton(set.visible, [this, i] { emit visibilityToggleRequested(i); });
    eye->setFlat(false);
    eye->setCursor(Qt::PointingHandCursor);
    eye->setFixedSize(28, 28);
    h->addWidget(eye);

    auto* swatch = new QFrame(row);
    swatch->setObjectName(QStringLiteral("setSwatch"));
    swatch->setFixedSize(12, 12);
    h->addWidget(swatch);

    auto* name = new QLabel(QString::fromStdString(set.name), row);
    name->setObjectName(QStringLiteral("setName"));
    name->setProperty("current", active);
    name->setProperty("hiddenSet", !set.visible);
    h->addWidget(name, 1);

    // The theme gives it the faint grey, a lighter one on the active row's highlight.
    auto* resolution = new QLabel(QString::number(set.resolution), row);
    resolution->setObjectName(QStringLiteral("setSize"));
    h->addWidget(resolution);
    return row;
}

} // namespace tsln
