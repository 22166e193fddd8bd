#pragma once

#include "mesh/Mesh.h"
#include "panels/kit/ProjectObserver.h"

#include <QDialog>
#include <QMetaObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;
template <typename T>
class QFutureWatcher;

namespace tsln {

class DocumentSession;
class MiniBakeViewport;
class Project;
class WindowContext;

// The Bake Mesh Maps window. It bakes nothing itself: Bake hands one request per chosen texture set
// to the document session, whose renderer bakes over the following frames, and the footer follows
// the run through the session's reports. Beside that it edits the session's bake settings (live, without
// undo), assigns the project's high-poly mesh, which loads on a worker thread, shows how low-poly
// parts pair with high-poly parts by name, and previews the meshes and the cage.
//
// Nothing blocks the GUI thread: a Bake that needs a high-poly mesh still loading waits for it as a
// continuation, with the footer already busy and Cancel usable. From the hand-off until the footer
// is idle again the controls that would change the running bake are disabled.
//
// It reaches the document through its window context: the project, the session's bake requests,
// settings and reports, and the edit gate. The window lives as long as the main window and is
// handed the current project at every opening. As a project observer of the context it closes when
// a replacement begins and lets go of the project before that is destroyed, which drops any load or hand-off in flight (a result only counts for the load
// request that is current).
class BakeDialog : public QDialog, public ProjectObserver
{
    Q_OBJECT

public:
    // What a background high-poly load delivers.
    struct HpLoadResult
    {
        std::shared_ptr<const Mesh> mesh; // null when the load failed
        std::string path;                 // as it was when the load started (UTF-8)
        std::string error;
        std::int64_t generation = 0;      // the load request that produced it
    };

    enum class Footer {
        Idle,       // Bake usable
        Loading,    // Bake pressed; waiting for the high-poly mesh before the requests
        Baking,     // the requests are with the session
        Cancelling, // Cancel pressed during a run; waiting for the run's end
    };

    // Listing order of the mesh maps: row r (1..7) of the map list and page r of the settings stack
    // belong to kBakeOrder[r - 1]; row and page 0 are the common settings.
    static constexpr std::array<int, 7> kBakeOrder = {0, 2, 3, 4, 1, 5, 6};
    // Steps of the progress bar per map of a run.
    static constexpr int kBarStepsPerMap = 1000;
    // The maps that depend on the high-poly mesh: Normal, WorldNormal, AO, Curvature, Thickness.
    static constexpr std::array<int, 5> kHighPolyMaps = {0, 1, 2, 3, 5};

    // Shows the context's project and registers with it as a project observer; the session's
    // reports reach the window from here on (the context has its session before any window).
    explicit BakeDialog(WindowContext& context, QWidget* parent = nullptr);
    ~BakeDialog() override;

    // A different project (or none) drops any high-poly load and hand-off in flight and returns the
    // footer to Idle with no text; the same one keeps them. Either way the set list, the high-poly
    // path, the subtitle, the ID source and the preview show the project again.
    void setProject(Project* project) override;
    Project* currentProject() const { return project; }
    // At every opening: setProject with the context's project, so the window shows it afresh.
    void reread();

    // A replacement begins: the window closes. The project it shows stays until setProject says
    // otherwise (an open that fails keeps it).
    void projectReplaced() override;

    // The context's gate is asked before the window changes the document (the ID source, the
    // high-poly assignment), and by Bake, which waits only while a save or an open turns the event
    // loop.
    // The high-poly file picker; an empty answer is a cancelled picker.
    std::function<QString(QWidget* parent)> pickHighPolyFile;
    // Loads a high-poly file on a worker thread; null with `error` on failure. Must touch nothing but
    // its arguments.
    std::function<std::shared_ptr<const Mesh>(const std::string& path, std::string& error)> loadHighPolyFile;

    // Clears the high-poly dependent maps of every set as one undo step, announces each cleared map
    // as the project's bakeStateChanged and emits bakeStatusInvalidated (also when nothing was
    // cleared).
    void invalidateHighPolyBakes();
    // Loads the project's high-poly file in the background when it has a path but no mesh.
    void startHighPolyLoadAsync();
    void refreshMatchPanel();
    void rebuildTextureSetsSection();
    void refreshMiniViewportMeshes();

    Footer footer() const { return footerState; }
    int outputSize() const { return bakeSize; }
    MiniBakeViewport* previewView() const { return preview; }
    // Whether a high-poly load is in flight (started and not yet applied).
    bool highPolyLoadPending() const;

    // Display name of a mesh map, untranslated; empty outside 0..6.
    static const char* mapName(int bakedMap);

signals:
    // Some high-poly dependent mesh maps may have been cleared.
    void bakeStatusInvalidated();

public slots:
    void onBake();
    void onCancel();
    void onBakeProgress(int done, int total, int setOrdinal, int setCount, int curMapIdx);
    void onBakeFinished(std::uint32_t mask);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct MapRow
    {
        QCheckBox* enabled = nullptr;
        QWidget* body = nullptr;
    };
    struct SetRow
    {
        QCheckBox* check = nullptr;
        std::string name;
    };
    // What Bake read from the window, kept while the hand-off waits for the high-poly mesh.
    struct HandOff
    {
        std::uint32_t mask = 0;
        std::vector<int> sets;
        int size = -1;
    };

    static QLabel* sectionLabel(const QString& text);
    QWidget* buildHeader();
    QWidget* buildLeftPane();
    QWidget* buildFooter();
    void onMapRowChanged(int row);
    void enterFooter(Footer state);
    // Disables what would change a running bake; the map list still switches pages.
    void applyEditingLock();
    void continueHandOff();
    void refreshSubtitle();
    // Once, when the window is made.
    void connectSession();
    void connectNotifier();
    void setStatus(const QString& text);
    bool mayEdit() const;

    // Texture-set list and matching panel (BakeDialogSets.cpp).
    QWidget* buildMatchingPanel();
    bool setRowsDiffer() const;

    // High-poly loading (BakeDialogHighPoly.cpp).
    void onHighPolyLoadFinished();
    void applyHighPolyLoad(const HpLoadResult& result);
    // Hands the project's high-poly mesh to the session's hook, once per mesh.
    void handHighPolyToRenderer();
    void browseHighPoly();
    void clearHighPoly();
    // The project's high-poly file becomes `path` (empty: none), with no mesh loaded yet.
    void assignHighPoly(const QString& path);

    // Settings pages (BakeDialogSettings.cpp).
    QWidget* buildMiddlePane();
    QWidget* buildCommonBody();
    QWidget* buildBodyForMap(int bakedMap);
    void addAntiAliasingRow(QFormLayout* form, int bakedMap);
    QWidget* buildNormalBody();
    QWidget* buildOcclusionBody(int bakedMap);
    QWidget* buildCurvatureBody();
    QWidget* buildIdBody();
    void onSuffixEdited();
    void onIdSourceActivated(int index);
    void refreshIdSourceCombo();

    // Preview pane.
    QWidget* buildViewportPane();

    WindowContext& context;
    Project* project = nullptr;
    // The context's session, null in a window without one; it outlives the window.
    DocumentSession* const session = nullptr;
    MiniBakeViewport* preview = nullptr;
    int bakeSize = -1;
    std::array<MapRow, 7> mapRows;
    std::vector<SetRow> setRows;
    QVBoxLayout* setsLayout = nullptr;
    QLabel* setsHint = nullptr;
    QStackedWidget* settingsStack = nullptr;
    QWidget* commonBody = nullptr;
    QListWidget* mapList = nullptr;
    QLabel* settingsTitle = nullptr;
    QLabel* subtitleLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* bakeButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLineEdit* highPolyPathEdit = nullptr;
    QFutureWatcher<HpLoadResult>* hpWatcher = nullptr;
    std::int64_t hpGeneration = 0;
    std::int64_t hpStartedGeneration = 0; // the request the watcher's load belongs to
    std::int64_t hpAppliedGeneration = 0; // the last request whose result was applied
    std::weak_ptr<const Mesh> handedHighPoly;
    QLineEdit* lowSuffixEdit = nullptr;
    QLineEdit* highSuffixEdit = nullptr;
    QLineEdit* ignoreSuffixEdit = nullptr;
    QTableWidget* matchTable = nullptr;
    QLabel* matchSummary = nullptr;
    QComboBox* idSourceCombo = nullptr;

    Footer footerState = Footer::Idle;
    std::optional<HandOff> handOff;
    // The maps the last hand-off asked for (maps times sets), and the session's count of kept
    // maps when it was made: a cancel tells how many of them were kept.
    int mapsAsked = 0;
    std::uint64_t keptAtHandOff = 0;
    std::vector<QMetaObject::Connection> notifierConnections;
};

} // namespace tsln
