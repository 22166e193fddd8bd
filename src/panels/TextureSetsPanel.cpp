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

class EyeButton : public QPushButton
{
public:
    EyeButton(bool visible, std::function<void()> clicked)
    {
        setText(visible ? QStringLiteral("◉") : QStringLiteral("◯"));
        setToolTip(visible ? TextureSetsPanel::tr("Hide this material") : TextureSetsPanel::tr("Show this material"));
        setStyleSheet(QStringLiteral("QPushButton {  background: %1;  color: %2;  border: 1px solid #383838;  "
                                     "border-radius: 3px;  font-size: 14px;  padding: 0;}QPushButton:hover {  "
                                     "background: #383838;  border-color: #ff9933;  color: #ff9933;}"
                                     "QPushButton:pressed { background: #1e1e1e; }")
                          .arg(visible ? QStringLiteral("#2a2a2a") : QStringLiteral("#1a1a1a"),
                               visible ? QStringLiteral("#d0d0d0") : QStringLiteral("#555")));
        connect(this, &QPushButton::clicked, this, [callback = std::move(clicked)] {
            const std::function<void()> copy = callback;
            copy();
        });
    }
};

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

void TextureSetsPanel::refresh()
{
    auto* layout = static_cast<QVBoxLayout*>(rowContainer->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (project && project->textureSets.empty()) {
        auto* hint = new QLabel(tr("Import a mesh to create texture sets."), rowContainer);
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: #8f8f8f; font-size: 10px; padding: 10px;"));
        layout->addWidget(hint);
        showAddedRow(*hint);
    }
    const int count = project ? int(project->textureSets.size()) : 0;
    for (int i = 0; i < count; ++i) {
        const TextureSet& set = project->textureSets[std::size_t(i)];
        const bool active = i == project->activeTextureSetIndex;
        auto* row = new TexSetRow([this, i] { emit activeSetChangeRequested(i); });
        row->setCursor(Qt::PointingHandCursor);
        row->setMinimumHeight(30);
        row->setObjectName(active ? QStringLiteral("rowSel") : QStringLiteral("row"));
        row->setStyleSheet(active ? QStringLiteral("QFrame#rowSel { background: rgba(255,153,51,0.10);  "
                                                   "border-left: 2px solid #ff9933; }")
                                  : QStringLiteral("QFrame#row:hover { background: rgba(255,255,255,0.04); }"));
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
        swatch->setFixedSize(12, 12);
        swatch->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 "
                                             "#c46a3d,stop:1 #8a4525);border-radius: 2px;"));
        h->addWidget(swatch);

        auto* name = new QLabel(QString::fromStdString(set.name), row);
        name->setObjectName(QStringLiteral("setName"));
        if (active)
            name->setStyleSheet(QStringLiteral("color: #ff9933;"));
        if (!set.visible)
            name->setStyleSheet(QStringLiteral("color: #8f8f8f;"));
        h->addWidget(name, 1);

        auto* resolution = new QLabel(QString::number(set.resolution), row);
        // On the active row's highlight the faint grey would not read: a lighter one there.
        resolution->setStyleSheet(active ? QStringLiteral("color: #a6a6a6; font-size: 10px;")
                                         : QStringLiteral("color: #8f8f8f; font-size: 10px;"));
        h->addWidget(resolution);
        layout->addWidget(row);
        showAddedRow(*row);
    }
    layout->addStretch(1);
}

} // namespace tsln
