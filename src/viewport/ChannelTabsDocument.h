#pragma once

#include <QObject>

namespace tsln {

struct TextureSet;

// What the view-mode tabs read of the document, and all of it: the active texture set, whose
// channels give the channel tabs and whose baked and linked mesh maps give the second row, and a
// signal when either may have changed. The main window hands the tabs one for their life.
class ChannelTabsDocument : public QObject
{
    Q_OBJECT

public:
    explicit ChannelTabsDocument(QObject* parent = nullptr);
    ~ChannelTabsDocument() override;

    // The open project's active texture set; null when there is none.
    virtual const TextureSet* activeTextureSet() const = 0;

signals:
    // Another project, another active set, its channels or its mesh maps changed: the tabs are
    // described again (and kept when they come out the same).
    void tabsChanged();
};

} // namespace tsln
