#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace tsln {

class Project;

// The strip of toggle buttons above the 3D viewport that chooses the view mode: Shaded, Flat, one
// tab per channel of the active texture set, Mask, Final Normal, and a second row with the baked
// and linked mesh maps. Both rows keep a tab's height whatever they hold, so the strip's size and the
// view's under it never move with the tabs (a resized view draws at once, inside the event that
// resized it). Rebuilt from the project whenever channels, the active set or bakes change; a rebuild
// that would give the same tabs keeps the buttons.
class ChannelTabsOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit ChannelTabsOverlay(QWidget* parent = nullptr);

    void setProject(Project* project);
    void rebuild();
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

    std::vector<TabSpec> describeTabs() const;
    void buildTabs(const std::vector<TabSpec>& tabs);
    void addTab(QHBoxLayout* row, const TabSpec& tab);

    Project* m_project = nullptr;
    QWidget* m_tabRowWidget = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    QHBoxLayout* m_bakedRow = nullptr;
    QWidget* m_bakedRowWidget = nullptr;
    QButtonGroup* m_group = nullptr;
    int m_currentMode = 0;
    std::vector<TabSpec> m_built; // what the rows hold
};

} // namespace tsln
