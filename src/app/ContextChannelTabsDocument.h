#pragma once

#include "panels/kit/ProjectObserver.h"
#include "viewport/ChannelTabsDocument.h"

#include <QList>
#include <QMetaObject>

namespace tsln {

class PanelContext;

// The view-mode tabs' document, made from the panel context: it follows the project the context's
// walk hands it, and says the tabs changed at every wiring and when the project's channels, active
// set or mesh maps change or a bake ends. A null project only lets go of the old one: the tabs keep
// what they show until the next wiring, so an Open keeps the chosen view when the new project has
// its tab.
class ContextChannelTabsDocument final : public ChannelTabsDocument, public ProjectObserver
{
    Q_OBJECT

public:
    // Registers with `context` for the walks; make it before the panels, so the tabs follow a
    // project before any panel does.
    explicit ContextChannelTabsDocument(PanelContext& context, QObject* parent = nullptr);
    ~ContextChannelTabsDocument() override;

    const TextureSet* activeTextureSet() const override;
    void setProject(Project* project) override;

private:
    Project* m_project = nullptr;
    QList<QMetaObject::Connection> m_notifierConnections;
};

} // namespace tsln
