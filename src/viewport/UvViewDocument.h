#pragma once

#include <QObject>

namespace tsln {

class Project;
class ViewportToolContext;

// What the UV view reaches of the document, and all of it: the open project, the tools of the 3D
// view it paints and selects through, and when to repaint. The main window hands the view one for
// its life; the view asks it afresh at every use, and a document that goes first leaves the view
// showing the empty square.
class UvViewDocument : public QObject
{
    Q_OBJECT

public:
    explicit UvViewDocument(QObject* parent = nullptr);
    ~UvViewDocument() override;

    // The open project; null when there is none.
    virtual Project* project() const = 0;
    // The 3D view's tools, which the document's views share; null while it has no 3D view.
    virtual ViewportToolContext* viewTools() const = 0;

signals:
    // Another project (or none), or the same one wired again: a straight line never starts from
    // a point of the project before.
    void projectChanged();
    // What the view shows changed: a frame was drawn into the document, the view mode changed, a
    // 3D view came or went.
    void shownChanged();
};

} // namespace tsln
