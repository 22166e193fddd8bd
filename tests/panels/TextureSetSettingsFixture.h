#pragma once

#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/TextureSetSettingsPanel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>

#include <memory>

namespace tsln::test {

inline void dropStaleWidgets()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A panel over a project of two sets, A (base colour, roughness, height) and B (base colour).
struct SettingsFixture
{
    SettingsFixture()
    {
        project = Project::makeDefault();
        project->textureSets.push_back(TextureSet::makeWithChannels(
            "A", 64, {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Height}));
        project->textureSets.push_back(TextureSet::makeWithChannels("B", 32, {ChannelKind::BaseColor}));
        project->activeTextureSetIndex = 0;
        panel = std::make_unique<TextureSetSettingsPanel>(context);
        panel->seams().askYesCancel = [this](QWidget*, const QString& title, const QString&) {
            questions.append(title);
            return answer;
        };
        context.setProject(project.get());
        dropStaleWidgets();
    }
    ~SettingsFixture() { context.setProject(nullptr); }

    // Rebuilds, lets the old rows go and shows the new ones (a shown panel shows new children from
    // the event loop).
    void refresh()
    {
        panel->refresh();
        dropStaleWidgets();
        QCoreApplication::processEvents();
    }
    template <typename W>
    W* inRow(int channel, const char* name) const
    {
        QWidget* row = panel->findChild<QWidget*>(QStringLiteral("channelRow%1").arg(channel));
        return row ? row->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    std::size_t steps() const { return project->undoStack.undoCommands.size(); }

    PanelContext context;
    std::unique_ptr<Project> project;
    std::unique_ptr<TextureSetSettingsPanel> panel;
    QStringList questions;
    bool answer = true;
};

} // namespace tsln::test
