#pragma once

#include "panels/kit/ProjectObserver.h"
#include "panels/kit/WindowContext.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tsln::test {

// A window context whose answers the test sets directly: the project, the session (or none), the
// gate's EditGate::EditBlock bits, the mesh and the read-backs. Observers are kept and walked by
// setProject and announceReplacement, as the panel context does.
struct FakeWindowContext : WindowContext
{
    FakeWindowContext() = default;
    explicit FakeWindowContext(DocumentSession* session) : shownSession(session) {}

    Project* shownProject = nullptr;
    DocumentSession* shownSession = nullptr;
    unsigned blocks = kEditFree;
    std::shared_ptr<const Mesh> shownMesh;
    bool readsBack = true;
    std::function<QImage(int set, int channel)> channelComposite;
    std::function<QImage(int set, int size)> finalNormal;

    unsigned editBlocks() const override { return blocks; }
    Project* project() const override { return shownProject; }
    DocumentSession* session() const override { return shownSession; }
    std::shared_ptr<const Mesh> mesh() const override { return shownMesh; }
    bool canReadBack() const override { return readsBack; }
    QImage readChannelComposite(int set, int channel) const override
    {
        return channelComposite ? channelComposite(set, channel) : QImage();
    }
    QImage readFinalNormal(int set, int size) const override { return finalNormal ? finalNormal(set, size) : QImage(); }
    void addObserver(ProjectObserver* observer, QObject* lifetime) override
    {
        observers.push_back({observer, lifetime});
    }

    void setProject(Project* project)
    {
        shownProject = project;
        for (auto& [observer, lifetime] : observers)
            if (lifetime)
                observer->setProject(project);
    }
    void announceReplacement()
    {
        for (auto& [observer, lifetime] : observers)
            if (lifetime)
                observer->projectReplaced();
    }

    std::vector<std::pair<ProjectObserver*, QPointer<QObject>>> observers;
};

} // namespace tsln::test
