/*
 * Turns a project's change notices into the one tabsChanged signal and answers which texture set
 * is active. The context's walk calls setProject, which moves the notifier connections from the
 * old project to the new one; the link to bakeFinished belongs to the context and stays for the
 * object's lifetime.
 */
#include "ContextChannelTabsDocument.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/PanelContext.h"

namespace tsln {

ContextChannelTabsDocument::ContextChannelTabsDocument(PanelContext& context, QObject* parent)
    : ChannelTabsDocument(parent)
{
    context.addObserver(this);
    // Also the undo and redo of a bake, which change the maps without a notice of the project's.
    connect(&context, &PanelContext::bakeFinished, this, &ChannelTabsDocument::tabsChanged);
}

ContextChannelTabsDocument::~ContextChannelTabsDocument()
{
    for (const QMetaObject::Connection& c : m_notifierConnections)
        disconnect(c);
}

const TextureSet* ContextChannelTabsDocument::activeTextureSet() const
{
    return m_project ? m_project->activeTextureSet() : nullptr;
}

void ContextChannelTabsDocument::setProject(Project* project)
{
    // The old links go first: otherwise the previous project would still signal the tabs, and
    // wiring the same project twice would emit twice per change.
    for (const QMetaObject::Connection& c : m_notifierConnections)
        disconnect(c);
    m_notifierConnections.clear();
    m_project = project;
    if (!project)
        return;
    if (DocumentNotifier* notifier = project->notifier.get()) {
        auto changed = [this] { emit tabsChanged(); };
        m_notifierConnections = {
            connect(notifier, &DocumentNotifier::channelStructureChanged, this, changed),
            connect(notifier, &DocumentNotifier::channelDataChanged, this, changed),
            connect(notifier, &DocumentNotifier::activeSetChanged, this, changed),
            connect(notifier, &DocumentNotifier::bakeStateChanged, this, changed),
        };
    }
    emit tabsChanged();
}

} // namespace tsln
