#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace tsln {

class ChannelTabsDocument;

// The strip of toggle buttons above the 3D viewport that chooses the view mode: Shaded, Flat, one
// tab per channel of the active texture set, Mask, Final Normal, and a second row with the baked
// and linked mesh maps. Both rows keep a tab's height whatever they hold, so the strip's size and the
// view's under it never move with the tabs (a resized view draws at once, inside the event that
// resized it). It reads the active set through the ChannelTabsDocument it is made with and is
// rebuilt whenever that says the tabs changed (channels, the active set, bakes, another project);
// a rebuild that would give the same tabs keeps the buttons.
class ChannelTabsOverlay : public QWidget
{
    Q_OBJECT

public:
    // Builds the tabs of the document's active set; the document may go first (the tabs then
    // stay as they are).
    explicit ChannelTabsOverlay(ChannelTabsDocument& document, QWidget* parent = nullptr);

    int currentMode() const { return m_currentMode; }

public slots:
    // Makes `mode` current (emitting viewModeChanged when it changes) and checks its tab, if any.
    void selectMode(int mode);

signals:
    void viewModeChanged(int mode);

private:
    // One entry of a row: a tab, or a separator (mode < 0).
    struct TabSpec
    {
        bool bakedRow = false;
        int mode = -1;
        QString text;
        QString toolTip; // with the mode's key where it has one
        bool operator==(const TabSpec&) const = default;
    };

    // Describes the tabs afresh and builds them if they differ; a current mode that lost its tab
    // falls back to Shaded.
    void rebuild();
    std::vector<TabSpec> describeTabs() const;
    void buildTabs(const std::vector<TabSpec>& tabs);
    void addTab(QHBoxLayout* row, const TabSpec& tab);

    QPointer<ChannelTabsDocument> m_document;
    QWidget* m_tabRowWidget = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    QHBoxLayout* m_bakedRow = nullptr;
    QWidget* m_bakedRowWidget = nullptr;
    QButtonGroup* m_group = nullptr;
    int m_currentMode = 0;
    std::vector<TabSpec> m_built; // what the rows hold
};

} // namespace tsln
