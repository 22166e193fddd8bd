#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include <memory>
#include <optional>
#include <vector>

class QFileInfo;
class QMainWindow;
class QMenu;

namespace tsln {

class BackgroundProgress;
class DocumentSession;
class Mesh;
class PanelContext;
class Project;
class ProjectFileWriter;
enum class ChannelKind : int32_t;
struct TextureRead;

// What the project's files need of the window that shows the project: it owns the open project,
// and its views take a new one only through these steps.
class ProjectShell
{
public:
    virtual Project* openProject() const = 0;
    // Makes `fresh` the open project once every view and panel has let go of the old one; nothing
    // is wired to it yet.
    virtual void adoptProject(std::unique_ptr<Project> fresh) = 0;
    // The views back to how a new project starts: no interaction under way, the windows told of
    // the replacement, the external edit ended, the first view mode.
    virtual void resetViews() = 0;
    // Ends an external edit under way: a replaced document is no longer what was captured.
    virtual void endExternalEdit() = 0;
    // The mesh every view shows, or none.
    virtual void showMesh(std::shared_ptr<const Mesh> mesh) = 0;
    // Binds the open project to the views and every registered panel.
    virtual void wireProject() = 0;
    // Dabs still queued reach their textures in a frame of the view.
    virtual void paintQueuedDabs() = 0;

protected:
    ~ProjectShell() = default;
};

// The open project's files: New, Open, Save, Save As, Close and the recent files; the prompt that
// asks to save before anything discards changes, the window title's name and unsaved mark, and the
// hand-shake that ends every replacement of the project. Reading and writing archives run on a
// worker behind a window-modal progress indicator; read-backs and uploads stay on the GUI thread.
class ProjectFiles : public QObject
{
    Q_OBJECT

public:
    ProjectFiles(QMainWindow& window, PanelContext& context, ProjectShell& shell);

    // The file Save As offers: the open archive, else the mesh's name as ".tsl", else "untitled.tsl".
    static QString saveAsProposal(const QString& path, const QString& meshName);
    // The chosen path with ".tsl" appended unless it already ends so, in any letter case.
    static QString withProjectSuffix(const QString& chosen);

    // The open project as the user sees it.
    const QString& projectPath() const { return m_path; }
    bool isDirty() const { return m_dirty; }
    const QString& meshName() const { return m_meshName; }
    void setProjectPath(const QString& path);
    void setDirty(bool dirty);
    void setMeshName(const QString& name) { m_meshName = name; }
    // A replacement waits for the session to report that its textures have settled.
    bool isLoadDraining() const { return m_previousSuppress.has_value(); }

    // The File menu's entries.
    void onNewProject();
    void onOpenProject();
    // Whether the archive was written.
    bool onSaveProject();
    bool onSaveProjectAs();
    void onCloseProject();
    void loadProjectFromPath(const QString& path);

    // The Recent Files submenu, filled now and after every change of the list.
    void setRecentFilesMenu(QMenu* menu);
    QMenu* recentFilesMenu() const { return m_recentMenu; }
    void refreshRecentFilesMenu();

    // Asks to save unsaved changes (or a bake under way); false when the user cancelled or the
    // save failed.
    bool maybeSaveBeforeDiscard();
    // Whether the window may close now; while a save or open is under way it closes once that ends.
    bool mayCloseNow();

    // A fresh untitled project in place of the open one, not yet wired.
    void resetProjectState();
    // A new project over `mesh` (read from `meshFile`) with sets at `resolution`: the default
    // channels, or `kinds` when given. Unsaved until saved, also once its textures settle.
    void startFromMesh(const std::shared_ptr<const Mesh>& mesh, const QFileInfo& meshFile, int resolution,
                       const std::vector<ChannelKind>* kinds = nullptr);
    // A save, open or import on a worker has ended: a close asked for meanwhile runs now.
    void endProjectBusy();
    // The session reports the replacement's textures settled.
    void onLoadDrainCompleted();

private:
    void addRecentFile(const QString& path);
    void onOpenRecent();
    void updateWindowTitle();
    void showStatus(const QString& text, int timeoutMs) const;
    DocumentSession& session() const;
    // Arms the replacement hand-shake: the session's change notices are suppressed (its earlier
    // value remembered) and it reports once the replacement has drained.
    void armReplacementHandshake(bool dirtyAfter);
    // Gives the session back the suppress value the hand-shake remembered, if one is held.
    void releaseDrainGuard();
    // Reads every texture back on the GUI thread, returning to the event loop between textures, and
    // hands each to the writer as it comes, waiting while the writer holds enough; false when the
    // user cancels a save with irreplaceable pixels missing. Counts the textures found.
    bool streamTextures(std::vector<TextureRead>& reads, ProjectFileWriter& writer, BackgroundProgress& progress,
                        int& recordCount);

    QMainWindow& m_window;
    PanelContext& m_context;
    ProjectShell& m_shell;
    QMenu* m_recentMenu = nullptr;
    QString m_path;
    bool m_dirty = false;
    QString m_meshName;
    // The session's suppress value from before the replacement, held while its textures drain.
    std::optional<bool> m_previousSuppress;
    bool m_dirtyAfterDrain = false;
    bool m_closeWhenIdle = false;
};

} // namespace tsln
