#pragma once

#include "link/BlenderAddonInstaller.h"
#include "link/LinkSettings.h"
#include "panels/kit/ProjectObserver.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace tsln {
class Project;
class WindowContext;
struct ExportOutput;
}

namespace tsln::link {

class LiveLinkManager;
struct MapFile;

// The live-link window. On "Export" the user sees the port the program listens on and the add-ons
// registered with it, picks one (its engine shown, the colour space locked for Godot), the preset,
// the folder, the format and the texture sets to send; on "Channels" the channels, each file's
// suffix and the normal's Y convention; on "Clients" the add-ons are installed. Send writes the
// chosen maps into the folder and tells every registered add-on which files (and, with "3D Model",
// which mesh) to load; Update sends the maps only; Live Update sends an update 400 ms after the
// last edit. The maps are read back on the GUI thread, then packed, encoded and written on worker
// threads while the window keeps drawing; every file is replaced whole.
//
// A plain window owned by the main window; closing it only hides it. It reads the project, the
// composites, the final normal and the mesh through its window context at the moment of a send.
// As a project observer of that context it rebuilds its set rows at every wiring, so no row
// outlives the project it was built from.
class TessalinkWindow : public QWidget, public ProjectObserver
{
    Q_OBJECT

public:
    // `manager` may be null: the window then shows no port and never sends. Registers with
    // `context` as a project observer; a live update that falls due while its gate says a save or
    // an open runs waits for it.
    TessalinkWindow(LiveLinkManager* manager, WindowContext& context, QWidget* parent = nullptr);
    ~TessalinkWindow() override;

    // A document edit: with Live Update on, an add-on registered and something chosen, an update
    // goes out 400 ms after the last such call.
    void notifyDocumentMutated();

    // ProjectObserver: every wiring rebuilds the set rows (all unchecked).
    void setProject(Project* project) override;

    // Seams for tests; the defaults are the toolkit's dialogs and the desktop's URL handler.
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)> showMessage;
    std::function<bool(const QUrl& url)> openUrl;
    // The application folder the installers search for the shipped add-ons; empty: the executable's.
    QString addonAppDir;

    // Whether a send is writing its files (the event loop turns meanwhile).
    bool isSending() const { return sending; }

    // One row of the SETS list.
    struct SetRow
    {
        QCheckBox* check = nullptr;
        QComboBox* sizeCombo = nullptr;
        QString name;
        int setIndex = -1;
    };
    // One row of the Channels tab.
    struct ChannelRow
    {
        QString key;
        QCheckBox* check = nullptr;
        QLineEdit* suffixEdit = nullptr;
        QComboBox* normalFormatCombo = nullptr;
        QDoubleSpinBox* scaleSpin = nullptr;
        QDoubleSpinBox* midSpin = nullptr;
        QDoubleSpinBox* emissionSpin = nullptr;
        QWidget* options = nullptr;
    };

    // The widgets, for tests.
    struct Widgets
    {
        QTabWidget* tabs = nullptr;
        QPushButton* sendButton = nullptr;
        QPushButton* updateButton = nullptr;
        QCheckBox* liveUpdateCheck = nullptr;
        QLabel* sendStatus = nullptr;
        QTimer* liveTimer = nullptr;
        QComboBox* appCombo = nullptr;
        QLineEdit* portField = nullptr;
        QLineEdit* engineField = nullptr;
        QComboBox* colorspaceCombo = nullptr;
        QComboBox* presetCombo = nullptr;
        QLineEdit* pathEdit = nullptr;
        QComboBox* formatCombo = nullptr;
        QComboBox* depthCombo = nullptr;
        QComboBox* outputSizeCombo = nullptr;
        QComboBox* paddingCombo = nullptr;
        QSpinBox* dilationSpin = nullptr;
        QVBoxLayout* setsLayout = nullptr;
        QCheckBox* meshCheck = nullptr;
        QComboBox* blenderVersionCombo = nullptr;
        QLineEdit* blenderAddonsEdit = nullptr;
        QLineEdit* godotProjectEdit = nullptr;
    };
    const Widgets& widgets() const { return ui; }
    const std::vector<SetRow>& sets() const { return setRows; }
    const std::vector<ChannelRow>& channels() const { return channelRows; }

    // The channels and global settings as the window shows them, and shows them anew.
    LinkSettings settings() const;
    void setSettings(const LinkSettings& settings);

    // The actions behind the buttons, for tests.
    void refreshSets();
    void setAllSets(bool on);
    void refreshConnection();
    // Send (true, false), Update (false, false), live update (false, true).
    void onSend(bool withMesh, bool silent);
    void onInstallBlender();
    void onInstallGodot();
    void onOpenBlenderFolder();
    void onBrowseBlender();
    void onBrowseGodot();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Window, connection, sets and Clients tab (TessalinkWindow.cpp).
    QWidget* makeScrollTab(QVBoxLayout*& layout);
    QWidget* buildExportTab();
    QWidget* buildConnectionSection();
    QWidget* buildSetsSection();
    QWidget* buildClientsTab();
    bool anySetSelected() const;
    void refreshSendEnabled();
    void onAppSelectionChanged();
    QString selectedTarget() const;
    QString selectedName() const;
    void onBlenderVersionChanged(int index);
    void say(QMessageBox::Icon icon, const QString& text);
    // The installer's outcome: `done` on success, else "Install failed:" with its error.
    void reportInstall(bool installed, const QString& error, const QString& done);

    // Channels tab and global settings (TessalinkChannels.cpp).
    QWidget* buildSettingsSection();
    QWidget* buildChannelsTab();
    void buildChannelRow(QVBoxLayout* layout, const LinkChannelRow& channel, const LinkChannel& state,
                         const LinkSettings& settings);
    void onBrowseFolder();
    void onOpenFolder();

    // The send (TessalinkSend.cpp).
    void doLiveUpdate();
    // Writes the gathered files on workers while the window's event loop turns; false when the
    // window went away meanwhile.
    bool writeWhileDrawing(std::vector<MapFile>& files, const ExportOutput& output, bool silent);
    void setSending(bool on);

    LiveLinkManager* manager;
    WindowContext& context;
    Widgets ui;
    std::vector<SetRow> setRows;
    std::vector<ChannelRow> channelRows;
    QList<BlenderInstall> blenderInstalls;

    bool sending = false;
};

} // namespace tsln::link
