#pragma once

#include "panels/kit/EditGate.h"

#include <QImage>

#include <memory>

class QObject;

namespace tsln {

class DocumentSession;
class Project;
class ProjectObserver;
struct Mesh;

// The one door to the document of the windows that sit beside the panels rather than above them
// (the bake, export and live-link windows and the shelf): the panel context, narrowed to what they
// use. It answers the edit gate, names the open project and the document session, reads back the
// pixels a send or an export writes, and takes the windows as project observers. The main window
// sets the session before it makes any window, so a window may connect to the session's signals
// once, when it is made.
class WindowContext : public EditGate
{
public:
    // The open project; null when there is none.
    virtual Project* project() const = 0;
    // The document's operations, read-backs and signals; null before the main window sets it.
    virtual DocumentSession* session() const = 0;
    // The mesh the session shows; empty when none.
    virtual std::shared_ptr<const Mesh> mesh() const = 0;
    // Whether pixels can be read back at all (a session is set); the reads below give null images
    // otherwise.
    virtual bool canReadBack() const = 0;
    // The composite of one channel of texture set `set` as an 8-bit RGBA image, and the final normal
    // (normal, height and mesh normal) at `size`; null images when nothing can be read.
    virtual QImage readChannelComposite(int set, int channel) const = 0;
    virtual QImage readFinalNormal(int set, int size) const = 0;
    // Registers `observer` for every wiring, refresh and replacement while `lifetime` lives.
    virtual void addObserver(ProjectObserver* observer, QObject* lifetime) = 0;

protected:
    ~WindowContext() override = default;
};

} // namespace tsln
