#pragma once

#include <QPointer>
#include <QWidget>

namespace tsln {

class UvViewDocument;
class UvViewport2DCanvas;

// The UV view's dockable panel: a header row over the canvas. It sees the document through the
// UvViewDocument it is made with, which it hands to the canvas, and repaints the canvas whenever the
// document says what it shows changed. The document may be destroyed first; the view then shows
// the empty square.
class UvViewport2D : public QWidget
{
    Q_OBJECT

public:
    explicit UvViewport2D(UvViewDocument& document, QWidget* parent = nullptr);
    ~UvViewport2D() override;

    UvViewport2DCanvas* canvas() const { return m_canvas; }
    // Null once the document is gone.
    UvViewDocument* document() const;

public slots:
    void refreshDisplay();

private:
    // Another project: the canvas forgets its last stroke point.
    void onProjectChanged();

    UvViewport2DCanvas* m_canvas = nullptr;
    QPointer<UvViewDocument> m_document;
};

} // namespace tsln
