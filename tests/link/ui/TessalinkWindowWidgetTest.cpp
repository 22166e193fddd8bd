// The live-link window without a send: the connection section following the manager, the SETS
// list and the enabling of Send and Update, the channel rows and global settings, and the Clients
// tab with detection and the installers.
#include "TessalinkFixtures.h"

#include "AddonTreeFixtures.h"
#include "link/GodotAddonInstaller.h"
#include "link/LinkSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tsln;
using link::TessalinkWindow;
using namespace tsln::link;

namespace {

// Only item texts are read, so a test can list a combo between steps without moving its selection
// or setting off a change handler.
QStringList items(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The texts of the SETS list as shown: check boxes by label (with "+" when checked), labels as they are.
QStringList setsShown(const TessalinkWindow& w)
{
    // The result follows the layout order from top to bottom, so comparing it with a literal list
    // checks texts, check marks and order at once.
    QStringList out;
    QLayout* layout = w.widgets().setsLayout;
    for (int i = 0; i < layout->count(); ++i) {
        // A layout item that is a spacer or a nested layout gives a null widget here; qobject_cast
        // accepts null, and the last branch then leaves the item out.
        QWidget* widget = layout->itemAt(i)->widget();
        // The bare check box and the label are tried before the general case, because the rows of
        // the texture sets are container widgets that match neither cast.
        if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            out << check->text() + (check->isChecked() ? "+" : "");
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            out << label->text();
        } else if (widget) {
            // A set row is read through its children and must hold at least one check box and one
            // combo box: value(0) of an empty list would be a null pointer. A checked row reads
            // "Body+ @ Use Project Size", an unchecked one "Body @ Use Project Size".
            const auto checks = widget->findChildren<QCheckBox*>();
            const auto sizes = widget->findChildren<QComboBox*>();
            out << checks.value(0)->text() + (checks.value(0)->isChecked() ? "+" : "") + " @ "
                       + sizes.value(0)->currentText();
        }
    }
    return out;
}

// The tool button with this text inside the group box with this title.
QToolButton* toolButton(const QWidget& w, const QString& group, const QString& text)
{
    // Both searches are recursive, so the button may sit at any depth inside the box. The group
    // title is needed to tell apart buttons that share a text such as "…". Without a match the
    // result is null, which the caller has to check before clicking.
    for (QGroupBox* box : w.findChildren<QGroupBox*>()) {
        if (box->title() != group)
            continue;
        for (QToolButton* button : box->findChildren<QToolButton*>()) {
            if (button->text() == text)
                return button;
        }
    }
    return nullptr;
}

bool sendable(const TessalinkWindow& w)
{
    // Send and Update are expected to be enabled together. The check does not stop the test, so
    // after a mismatch the state of Send is still what comes back.
    EXPECT_EQ(w.widgets().sendButton->isEnabled(), w.widgets().updateButton->isEnabled());
    return w.widgets().sendButton->isEnabled();
}

using Connection = test::LinkWindowTest;

// One window and one manager go through a sequence of registrations, and after each step the whole
// connection section is compared. The steps build on each other: removing or reordering one
// changes what the later ones start from.
TEST_F(Connection, AppComboPortEngineAndColourLockFollowTheRegisteredAddons)
{
    // Sending needs something to send as well as an app, so the project gets one set here and it
    // is checked before the first step. From then on the expected state of Send varies with the
    // connection alone.
    project->textureSets.push_back(test::makeSet("Body", 8, {ChannelKind::BaseColor}));
    TessalinkWindow& w = window();
    const auto& ui = w.widgets();
    EXPECT_EQ(ui.portField->text(), QString::number(manager.port()));
    EXPECT_NE(manager.port(), 0);
    w.setAllSets(true);

    // One action and the complete state expected after it. Fields that an action should leave
    // alone are listed too, so an unwanted side effect fails in the step that caused it.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        QStringList items;
        QString current;
        bool comboEnabled;
        QString engine;
        bool colourEnabled;
        bool sendEnabled;
    };
    const QString blenderTip = "Match your Blender scene's color management";
    // Registering a second app must not take the choice away from the first, while removing the
    // chosen one falls back to the app that is left. Registering port 9877 again updates its entry
    // instead of adding another, and an app without an engine name shows "—". The colour choice is
    // locked only while the chosen app is Godot, so with nothing connected it is open.
    const std::vector<Step> steps = {
        {"nothing registered", [] {}, {"(no app connected)"}, "(no app connected)", false, "—", true, false},
        {"Blender registers", [&] { manager.onRegister(9876, "Blender", "blender", "CYCLES"); },
         {"Blender (port 9876)"}, "Blender (port 9876)", true, "CYCLES", true, true},
        {"Godot registers while Blender is chosen",
         [&] { manager.onRegister(9877, "Godot", "godot", QString()); },
         {"Blender (port 9876)", "Godot (port 9877)"}, "Blender (port 9876)", true, "CYCLES", true, true},
        {"Godot chosen", [&] { ui.appCombo->setCurrentIndex(1); },
         {"Blender (port 9876)", "Godot (port 9877)"}, "Godot (port 9877)", true, "—", false, true},
        {"Godot names its engine", [&] { manager.onRegister(9877, "Godot", "godot", "forward_plus"); },
         {"Blender (port 9876)", "Godot (port 9877)"}, "Godot (port 9877)", true, "forward_plus", false, true},
        {"the chosen Godot unregisters", [&] { manager.onUnregister(9877); }, {"Blender (port 9876)"},
         "Blender (port 9876)", true, "CYCLES", true, true},
        {"markup in a name stays text", [&] { manager.onRegister(9878, "<b>Bold</b>", "blender", QString()); },
         {"Blender (port 9876)", "<b>Bold</b> (port 9878)"}, "Blender (port 9876)", true, "CYCLES", true, true},
        {"every add-on leaves", [&] { manager.onUnregister(9876); manager.onUnregister(9878); },
         {"(no app connected)"}, "(no app connected)", false, "—", true, false},
    };
    for (const Step& step : steps) {
        // The trace names the step in each failure, since all steps share the same expectation
        // lines.
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(items(ui.appCombo), step.items);
        EXPECT_EQ(ui.appCombo->currentText(), step.current);
        EXPECT_EQ(ui.appCombo->isEnabled(), step.comboEnabled);
        EXPECT_EQ(ui.engineField->text(), step.engine);
        EXPECT_EQ(ui.colorspaceCombo->isEnabled(), step.colourEnabled);
        // The tool tip has to change together with the lock, so that a disabled combo explains why
        // it is disabled.
        EXPECT_EQ(ui.colorspaceCombo->toolTip(),
                  step.colourEnabled ? blenderTip : QString("Auto — Godot sets albedo=sRGB, data=linear itself"));
        EXPECT_EQ(sendable(w), step.sendEnabled);
    }
    // A locked combo keeps the value the send reads.
    EXPECT_EQ(ui.colorspaceCombo->currentData().toString(), "srgb");
    // Nothing in the steps picks a colour space or preset, so both values are the initial ones
    // after Godot was chosen and dropped again.
    EXPECT_EQ(ui.presetCombo->currentData().toString(), "standard");
}

// A null manager is a supported way to build the window: it shows placeholders for port and app,
// and neither a send nor a live update can begin.
TEST(TessalinkWithoutManager, ShowsNoPortAndNeverSends)
{
    test::portableRootForTests();
    // The context keeps a plain pointer to this project, so the project is declared before the
    // context and the window and is destroyed after both.
    auto project = std::make_unique<Project>();
    project->textureSets.push_back(test::makeSet("Body", 8, {ChannelKind::BaseColor}));
    test::FakeWindowContext context;
    context.shownProject = project.get();
    TessalinkWindow w(nullptr, context);
    // With the set checked, the absent connection is the one thing left that can keep Send
    // disabled.
    w.setAllSets(true);
    EXPECT_EQ(w.widgets().portField->text(), "—");
    EXPECT_EQ(items(w.widgets().appCombo), QStringList{"(no app connected)"});
    EXPECT_FALSE(w.widgets().appCombo->isEnabled());
    EXPECT_FALSE(sendable(w));
    // Live update is switched on first; otherwise the idle timer after the mutation would prove
    // nothing about the missing manager.
    w.widgets().liveUpdateCheck->setChecked(true);
    w.notifyDocumentMutated();
    EXPECT_FALSE(w.widgets().liveTimer->isActive());
}

using Sets = test::LinkWindowTest;

// The list is rebuilt from the project, and choices do not survive a rebuild. Each part below
// first sets choices that differ from the fresh state, so that the reset can be seen.
TEST_F(Sets, RowsFollowTheProjectAndEveryRebuildClearsTheChoices)
{
    project->textureSets.push_back(test::makeSet("Body", 8, {ChannelKind::BaseColor}));
    project->textureSets.push_back(test::makeSet("Head", 8, {ChannelKind::BaseColor}));
    TessalinkWindow& w = window();
    // An app is connected from here on, so Send depends only on what is checked in the list.
    manager.onRegister(9876, "Blender", "blender", QString());
    const QStringList fresh = {"3D Model", "Body @ Use Project Size", "Head @ Use Project Size"};
    EXPECT_EQ(setsShown(w), fresh);
    // Each row remembers the position of its set in the project, which is how a choice is traced
    // back to a texture set.
    EXPECT_EQ(w.sets().at(1).setIndex, 1);
    EXPECT_EQ(items(w.sets().at(0).sizeCombo),
              (QStringList{"Use Project Size", "128", "256", "512", "1024", "2048", "4096", "8192"}));
    EXPECT_FALSE(sendable(w));

    w.setAllSets(true);
    EXPECT_EQ(setsShown(w), (QStringList{"3D Model+", "Body+ @ Use Project Size", "Head+ @ Use Project Size"}));
    EXPECT_TRUE(sendable(w));
    // Clearing every choice disables Send although the app is still connected; the mesh box
    // checked next is enough to enable it again.
    w.setAllSets(false);
    EXPECT_FALSE(sendable(w));
    w.widgets().meshCheck->setChecked(true);
    EXPECT_TRUE(sendable(w)) << "the mesh alone is something to send";

    // Showing again, Reload and a newly wired project each clear the choices.
    const std::vector<std::pair<const char*, std::function<void()>>> rebuilds = {
        {"show", [&] { w.hide(); w.show(); }},
        {"Reload", [&] { w.refreshSets(); }},
        {"wiring", [&] { w.setProject(project.get()); }},
    };
    // Everything is checked before each rebuild, so a rebuild that kept the old rows would show
    // "+" marks and leave Send enabled.
    for (const auto& [what, rebuild] : rebuilds) {
        SCOPED_TRACE(what);
        w.setAllSets(true);
        rebuild();
        // Objects released with deleteLater wait for an event loop, and none is running here.
        // Delivering those deletions by hand means the list and Send are judged after any replaced
        // rows are really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(setsShown(w), fresh);
        EXPECT_FALSE(sendable(w));
    }
    w.hide();

    // A project without sets, then none at all.
    project->textureSets.clear();
    w.refreshSets();
    EXPECT_EQ(setsShown(w), (QStringList{"3D Model", "No texture sets — open a project with a mesh."}));
    // This goes one step beyond the empty project: the project object itself is destroyed, and the
    // refresh must end in the same placeholder row with the mesh box still above it.
    project.reset();
    w.refreshSets();
    EXPECT_EQ(setsShown(w), (QStringList{"3D Model", "No texture sets — open a project with a mesh."}));
}

using Channels = test::LinkWindowTest;

// The first half compares a fresh window with a table of defaults; the second half flips the
// controls and checks that dependent fields are greyed or hidden without losing their values.
TEST_F(Channels, RowsAndSettingsStartAtTheirDefaultsAndToggleTheirFields)
{
    TessalinkWindow& w = window();
    // What a channel row should look like in a fresh window. An empty option list stands for a row
    // that has no option line or one without labels.
    struct Row
    {
        QString key;
        QString label;
        bool checked;
        QStringList options; // the option line's labels
    };
    // The order is part of the expectation: later lines reach normal, height and emissive by the
    // positions 3, 4 and 5.
    const std::vector<Row> expected = {
        {"basecolor", "Base Color", true, {}},
        {"metallic", "Metallic", true, {}},
        {"roughness", "Roughness", true, {}},
        {"normal", "Normal", true, {"Format:"}},
        {"height", "Height", false, {"Scale:", "Mid:"}},
        {"emissive", "Emissive", false, {"Emission:"}},
        {"opacity", "Opacity", false, {}},
        {"ao", "AO", false, {}},
    };
    // The sizes must agree before the loop, because both lists are indexed with the same counter.
    ASSERT_EQ(w.channels().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TessalinkWindow::ChannelRow& row = w.channels()[i];
        SCOPED_TRACE(row.key.toStdString());
        EXPECT_EQ(row.key, expected[i].key);
        EXPECT_EQ(row.check->text(), expected[i].label);
        EXPECT_EQ(row.check->isChecked(), expected[i].checked);
        // The suffix starts out equal to the key of the channel, so a metallic map gets the suffix
        // "metallic" until the user edits it.
        EXPECT_EQ(row.suffixEdit->text(), row.key);
        EXPECT_EQ(row.suffixEdit->isEnabled(), expected[i].checked);
        QStringList labels;
        // Rows without options have a null pointer here. Their label list stays empty and is still
        // compared, so an option line appearing on the wrong channel is caught only when it
        // carries labels.
        if (row.options) {
            for (QLabel* label : row.options->findChildren<QLabel*>())
                labels << label->text();
            // isHidden tells whether the line itself was hidden. isVisible would also be false
            // whenever the window is not on screen, so it could not tell the two cases apart.
            EXPECT_EQ(row.options->isHidden(), !expected[i].checked);
        }
        EXPECT_EQ(labels, expected[i].options);
    }
    const TessalinkWindow::ChannelRow& normal = w.channels()[3];
    EXPECT_EQ(items(normal.normalFormatCombo), (QStringList{"OpenGL", "DirectX"}));
    const TessalinkWindow::ChannelRow& height = w.channels()[4];
    EXPECT_DOUBLE_EQ(height.scaleSpin->value(), 0.01);
    EXPECT_EQ(height.scaleSpin->decimals(), 3);
    EXPECT_DOUBLE_EQ(height.midSpin->value(), 0.5);
    EXPECT_DOUBLE_EQ(w.channels()[5].emissionSpin->value(), 1.0);

    // A row's toggling greys its suffix and hides its options, keeping their values.
    normal.normalFormatCombo->setCurrentIndex(1);
    // The suffix and the format are moved off their defaults before the row is switched off, so
    // that their values afterwards show they were kept and not reset.
    normal.suffixEdit->setText("nrm");
    normal.check->setChecked(false);
    EXPECT_FALSE(normal.suffixEdit->isEnabled());
    EXPECT_TRUE(normal.options->isHidden());
    normal.check->setChecked(true);
    EXPECT_TRUE(normal.suffixEdit->isEnabled());
    EXPECT_FALSE(normal.options->isHidden());
    EXPECT_EQ(normal.suffixEdit->text(), "nrm");
    EXPECT_EQ(normal.normalFormatCombo->currentIndex(), 1);
    // Height starts unchecked, so this covers the other direction: an option line hidden from the
    // start appears on the first check.
    height.check->setChecked(true);
    EXPECT_FALSE(height.options->isHidden());

    const auto& ui = w.widgets();
    EXPECT_EQ(items(ui.formatCombo), (QStringList{"png", "tga", "tiff", "jpeg"}));
    EXPECT_EQ(items(ui.depthCombo), (QStringList{"8", "16"}));
    EXPECT_EQ(items(ui.outputSizeCombo), (QStringList{"Use Project Size", "128x128", "256x256", "512x512", "1024x1024",
                                                      "2048x2048", "4096x4096", "8192x8192"}));
    EXPECT_EQ(items(ui.paddingCombo), (QStringList{"passthrough", "infinite", "color", "transparent", "diffusion"}));
    EXPECT_EQ(ui.paddingCombo->currentText(), "infinite");
    EXPECT_EQ(ui.dilationSpin->value(), 16);
    // The start mode "infinite" takes no dilation width, so the field is disabled although it
    // shows 16.
    EXPECT_FALSE(ui.dilationSpin->isEnabled());
    // The comma expression selects the mode first and then reads the field. Color, transparent and
    // diffusion use a dilation width; infinite and passthrough in the next loop do not.
    for (int index : {3, 2, 4})
        EXPECT_TRUE((ui.paddingCombo->setCurrentIndex(index), ui.dilationSpin->isEnabled())) << index;
    for (int index : {1, 0})
        EXPECT_FALSE((ui.paddingCombo->setCurrentIndex(index), ui.dilationSpin->isEnabled())) << index;
    // Five changes of mode have enabled and disabled the field, and the number in it is still the
    // initial one.
    EXPECT_EQ(ui.dilationSpin->value(), 16);
}

// settings() and setSettings() must be inverse to each other for every field, including the ones
// whose controls are disabled at that moment.
TEST_F(Channels, TheWindowShowsTheSettingsRecordAndReadsItBackWhole)
{
    TessalinkWindow& w = window();
    LinkSettings fresh;
    // The folder is taken from the window because the fixture has replaced the default; everything
    // else must equal a default-constructed record.
    fresh.folder = w.widgets().pathEdit->text();
    EXPECT_EQ(w.settings(), fresh);

    // The option spin boxes take their ranges and steps from the table.
    const TessalinkWindow::ChannelRow& height = w.channels()[4];
    EXPECT_DOUBLE_EQ(height.scaleSpin->maximum(), 99.99);
    EXPECT_DOUBLE_EQ(height.scaleSpin->singleStep(), 0.01);
    EXPECT_DOUBLE_EQ(height.midSpin->singleStep(), 0.1);
    EXPECT_EQ(height.midSpin->decimals(), 2);
    EXPECT_DOUBLE_EQ(w.channels()[5].emissionSpin->singleStep(), 1.0);
    EXPECT_EQ(w.widgets().dilationSpin->maximum(), 256);

    // Every field off its default comes back as it was shown.
    LinkSettings changed;
    // Each send flag is the opposite of its start value and each suffix is unique ("s0", "s1", and
    // so on), so a row that was skipped or swapped with another shows up in the comparison.
    for (std::size_t i = 0; i < kLinkChannelCount; ++i)
        changed.channels[i] = {!kLinkChannelRows[i].sentAtStart, QStringLiteral("s%1").arg(i)};
    changed.normalFormat = LinkNormalFormat::DirectX;
    // The numbers fit the decimals of their spin boxes and are exact as floats: 0.125 needs the
    // three decimals of the scale, 0.25 the two of the mid level. The round trip can therefore be
    // compared with plain equality.
    changed.heightScale = 0.125f;
    changed.heightMid = 0.25f;
    changed.emission = 2.5f;
    changed.folder = folder() + "/elsewhere";
    changed.format = LinkFileFormat::Jpeg;
    changed.depth = LinkBitDepth::Sixteen;
    changed.outputSize = LinkOutputSize::Size4096;
    // Transparent is one of the modes that use a dilation width, so the field must come out
    // enabled as well as holding 40.
    changed.padding = LinkPadding::Transparent;
    changed.dilation = 40;
    w.setSettings(changed);
    EXPECT_EQ(w.settings(), changed);
    EXPECT_TRUE(w.widgets().dilationSpin->isEnabled());
    EXPECT_EQ(w.widgets().outputSizeCombo->currentText(), "4096x4096");
    // The first channel is sent at start and is now off, so its suffix field must be greyed by
    // setSettings just as by a click.
    EXPECT_EQ(w.channels()[0].suffixEdit->isEnabled(), changed.channels[0].send);
}

TEST_F(Channels, DefaultFolderLiesUnderThePortableRootAndExists)
{
    const QString expected = QDir::cleanPath(test::portableRootForTests() + "/tessalink_temp");
    // The folder may be left over from another window. Removing it first means its existence below
    // shows that building a window creates it.
    QDir(expected).removeRecursively();
    TessalinkWindow& w = window();
    // The fixture points the window elsewhere; a fresh window shows the default.
    TessalinkWindow fresh(&manager, context);
    EXPECT_EQ(fresh.widgets().pathEdit->text(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_TRUE(fresh.widgets().pathEdit->isReadOnly());

    // "…" shows the chosen folder cleaned; cancelling keeps it. "Open" opens the folder.
    QStringList asked;
    // The chooser is replaced so that no dialog opens. The request is recorded before the count is
    // tested, so the first call returns an untidy path and the second an empty string, which
    // stands for cancelling.
    fresh.chooseFolder = [&](QWidget*, const QString& title, const QString& start) {
        asked << title + " @ " + start;
        return asked.size() == 1 ? folder() + "/a/../b//" : QString();
    };
    std::vector<QUrl> opened;
    // The hook records the URL and reports success, so no file manager is started.
    fresh.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    QToolButton* browse = toolButton(fresh, "GLOBAL SETTINGS", "…");
    QToolButton* open = toolButton(fresh, "GLOBAL SETTINGS", "Open");
    // Both pointers must be checked before the clicks, because toolButton returns null when the
    // title or text has changed.
    ASSERT_TRUE(browse && open);
    browse->click();
    EXPECT_EQ(fresh.widgets().pathEdit->text(), folder() + "/b");
    browse->click();
    EXPECT_EQ(fresh.widgets().pathEdit->text(), folder() + "/b");
    // The second request starts from the folder chosen in the first, not from the default.
    EXPECT_EQ(asked, (QStringList{"Select export folder @ " + expected, "Select export folder @ " + folder() + "/b"}));
    open->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder() + "/b"));
    EXPECT_TRUE(QFileInfo(folder() + "/b").isDir()) << "Open makes the folder first";
    (void)w;
}

using Clients = test::LinkWindowTest;

// Version folders under the home folder fill the combo, and the choice determines the add-ons
// path. The folder "notes" and the hidden ".4.0" must not be offered.
TEST_F(Clients, DetectsBlenderVersionsFromTheHomeFolder)
{
    for (const char* name : {"4.2", "4.10", "3.6", "notes", ".4.0"})
        ASSERT_TRUE(QDir().mkpath(home.filePath(QString(".config/blender/") + name)));
    TessalinkWindow& w = window();
    const auto& ui = w.widgets();
    const QString base = home.path() + "/.config/blender/";
    // The order is that of text, not of version numbers, so "4.10" comes before "4.2". Index 2
    // below is therefore 4.2.
    EXPECT_EQ(items(ui.blenderVersionCombo), (QStringList{"3.6", "4.10", "4.2"}));
    EXPECT_EQ(ui.blenderAddonsEdit->text(), base + "3.6/scripts/addons");
    ui.blenderVersionCombo->setCurrentIndex(2);
    EXPECT_EQ(ui.blenderAddonsEdit->text(), base + "4.2/scripts/addons");

    std::vector<QUrl> opened;
    w.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    w.onOpenBlenderFolder();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(base + "4.2/scripts/addons"));
    // Only the version folders were made, not their add-ons folders. Unlike the Open button of the
    // global settings, this one must leave the disk unchanged.
    EXPECT_FALSE(QFileInfo::exists(base + "4.2/scripts/addons")) << "Open creates nothing";
}

// The message boxes collect in one list through the whole test, so each action is checked by the
// new size first and then by the new last box.
TEST_F(Clients, NothingDetectedInstallsAndTheirBoxes)
{
    TessalinkWindow& w = window();
    const auto& ui = w.widgets();
    EXPECT_EQ(items(ui.blenderVersionCombo), QStringList{"(none found — use …)"});
    EXPECT_TRUE(ui.blenderAddonsEdit->text().isEmpty());
    std::vector<QUrl> opened;
    w.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    w.onOpenBlenderFolder();
    EXPECT_TRUE(opened.empty()) << "Open with an empty field does nothing";

    // Not shipped beside this test: the installer's own message.
    QString notFound;
    // The expected text comes from calling the installer directly, so the test checks how the
    // window passes the message on and does not repeat its wording.
    ASSERT_FALSE(link::BlenderAddonInstaller::install(QString(), &notFound));
    w.onInstallBlender();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].title, "Tessalink");
    EXPECT_EQ(boxes[0].text, "Install failed:\n" + notFound);

    // With the add-ons beside a fake application.
    QTemporaryDir apps;
    w.addonAppDir = test::makeFakeApp(apps.filePath("blender"), "blender_addon", 0);
    const QString addons = home.filePath("addons");
    // The trailing slashes are deliberate: the message below must show the path with a single
    // slash before "tessalink".
    ui.blenderAddonsEdit->setText(addons + "//");
    w.onInstallBlender();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[1].text.toStdString(), ("Add-on installed to:\n" + addons
                                 + "/tessalink\n\nNow enable \"Tessalink\" in Blender:\nEdit ▸ Preferences ▸ "
                                   "Add-ons ▸ search \"Tessalink\".").toStdString());
    EXPECT_TRUE(QFileInfo(addons + "/tessalink").isDir());

    w.addonAppDir = test::makeFakeApp(apps.filePath("godot"), "godot_addon", 0);
    const QString godot = home.filePath("game");
    ui.godotProjectEdit->setText(godot);
    // The folder has no project.godot yet, so the first attempt must fail and leave the field as
    // it was for another try.
    w.onInstallGodot();
    QString noProject;
    // The direct call gets the same application folder as the window used, so it fails for the
    // same reason and gives the same message.
    ASSERT_FALSE(link::GodotAddonInstaller::install(godot, &noProject, w.addonAppDir));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "Install failed:\n" + noProject);
    EXPECT_EQ(ui.godotProjectEdit->text(), godot) << "the field keeps its text";
    // The project file is the only thing that changes between the two attempts, so it is what
    // makes the second one succeed.
    ASSERT_TRUE(test::writeFile(godot + "/project.godot", "[application]\n"));
    w.onInstallGodot();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[3].text, "Add-on installed to:\n" + godot
                                 + "/addons/tessalink\n\nNow enable it in Godot:\nProject ▸ Project Settings ▸ Plugins ▸ "
                                   "Tessalink.");
    EXPECT_TRUE(QFileInfo(godot + "/addons/tessalink").isDir());

    // The folder choosers clean what they get and keep the field on cancel.
    QString answer = home.filePath("x/./y/");
    // The answer is captured by reference: clearing it later turns the same hook into a cancelled
    // dialog for the Godot chooser.
    w.chooseFolder = [&](QWidget*, const QString&, const QString&) { return answer; };
    w.onBrowseBlender();
    EXPECT_EQ(ui.blenderAddonsEdit->text(), home.filePath("x/y"));
    answer.clear();
    w.onBrowseGodot();
    EXPECT_EQ(ui.godotProjectEdit->text(), godot);
}

} // namespace
