#pragma once

#include "mesh/Mesh.h"
#include "model/ProjectTemplate.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

template <typename T>
class QFutureWatcher;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace tsln {

// True when the UVs of all vertices together span more than 0.0001 in both U and V (single
// precision). A mesh without vertices has no usable layout.
bool meshHasUsableUvs(const Mesh& mesh);

// Starts a project: a mesh file, a project template and the document resolution. Create loads the
// mesh on a worker thread while the dialog keeps drawing, warns about a missing UV layout and
// accepts; the caller then reads the mesh and the choices. The last folder, template and resolution
// are remembered in the settings store.
class NewProjectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NewProjectDialog(QWidget* parent = nullptr);

    // The channel kinds of the open project's active texture set, handed to the template manager.
    void setCurrentChannelKinds(std::vector<ChannelKind> kinds);

    std::shared_ptr<const Mesh> mesh() const { return loadedMesh; }
    QString meshPath() const { return path; }
    ProjectTemplate selectedTemplate() const;
    int resolution() const;
    // A mesh is loading in the background; Create, Select and Manage wait.
    bool isLoading() const { return loading; }

private slots:
    void onSelectMesh();
    void onCreate();
    void onManageTemplates();

private:
    struct LoadResult;

    void buildUi();
    void refreshCreateEnabled();
    void repopulateTemplateCombo(const QString& selectName);
    void onAdvancedToggled(bool on);
    void setLoading(bool on);
    void finishCreate(const LoadResult& result);
    void dropPendingLoad();

    QString path;
    std::shared_ptr<const Mesh> loadedMesh;
    std::vector<ProjectTemplate> templates;
    std::vector<ChannelKind> currentChannelKinds;
    bool loading = false;
    // Watches the running load; deleted when the dialog finishes, so a late result goes nowhere.
    QFutureWatcher<LoadResult>* loadWatcher = nullptr;

    QLabel* meshNameLabel = nullptr;
    QPushButton* selectButton = nullptr;
    QPushButton* manageButton = nullptr;
    QComboBox* templateCombo = nullptr;
    QComboBox* resolutionCombo = nullptr;
    QToolButton* advancedToggle = nullptr;
    QWidget* advancedPanel = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

} // namespace tsln
