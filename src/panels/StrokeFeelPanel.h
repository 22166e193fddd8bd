#pragma once

#include "panels/kit/ProjectObserver.h"

#include <QPointer>
#include <QWidget>

#include <array>

namespace tsln {

class BrushDynamicsPanel;
class PanelContext;
class Project;

// How input becomes a stroke, for the next stroke: the stabiliser, the pressure response, the
// airbrush rate, the clipping of UV-view strokes to an island, the stroke mode preset and the four
// dynamics options. Writes straight into the project's brush: settings, not document edits, so no
// undo step, no notice and no unsaved mark; but, like every edit, only while the context's gate is
// open (a refused edit puts its control back). Rows, labels and ranges come from the brush's
// table. Rebuilt whenever it is given a project; the strokes read the brush, so nothing else
// refreshes it.
class StrokeFeelPanel : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // Shows the context's project and registers with it as an observer.
    explicit StrokeFeelPanel(PanelContext& context, QWidget* parent = nullptr);

    void setProject(Project* project) override;
    // Replaces the content with rows built from the project's brush.
    void rebuild();

    // The four dynamics panels (size, opacity, flow, position scatter); null without a project.
    BrushDynamicsPanel* dynamicsPanel(int index) const { return dynamics.at(index); }

private:
    // Whether the gate lets an edit through now; says why not where the user looks.
    bool admitEdit() const;

    QPointer<PanelContext> context;
    Project* project = nullptr;
    std::array<BrushDynamicsPanel*, 4> dynamics{};
};

} // namespace tsln
