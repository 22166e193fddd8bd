#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QWidget>

namespace tsln {

class PanelContext;
class Project;

// The content of the "Texture Sets" dock: one row per texture set of the project, in its order,
// with an eye button, a swatch, the name and the resolution; the active set's row is highlighted.
// The panel never changes the document: a left click on a row and a click on an eye leave as
// requests naming the set's index at the last refresh, which the window applies.
class TextureSetsPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // Registers with the context, which hands it the project from then on.
    explicit TextureSetsPanel(PanelContext& context, QWidget* parent = nullptr);

    void setProject(Project* project) override;
    // Brings the rows up to date, changing only those whose set changed.
    void refresh() override;

    QWidget* rowsWidget() const { return rowContainer; }

signals:
    void activeSetChangeRequested(int index);
    void visibilityToggleRequested(int index);

private:
    QWidget* buildRow(int index);

    Project* project = nullptr;
    QWidget* rowContainer = nullptr;
};

} // namespace tsln
