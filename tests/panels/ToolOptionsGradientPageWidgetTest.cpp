// The gradient page of the tool options bar: the stop editor, the presets against a private presets
// file, and the ramp it hands through the panel context to a view's gradient tool (a view never
// shown, which keeps the ramp without a renderer).
#include "panels/ToolOptionsBar.h"

#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/kit/ParamSlider.h"
#include "support/ConfigFolderSandbox.h"
#include "support/FileTestUtil.h"
#include "viewport/GradientTool.h"
#include "viewport/Viewport3D.h"

#include <QComboBox>
#include <QEventLoop>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace tsln;
using namespace tsln::gradientpresets;
using tsln::test::fileBytes;
using tsln::test::writeFileBytes;

namespace {

const GradientStop kRed{0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
const GradientStop kWhite{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

class GradientPageTest : public ::testing::Test
{
protected:
    GradientPageTest()
    {
        context.setProject(project.get());
        context.setView(&view);
        bar = std::make_unique<ToolOptionsBar>(context);
        bar->askText = [this](QWidget*, const QString& title, const QString& label,
                              const QString& text) -> std::optional<QString> {
            EXPECT_EQ(title, QStringLiteral("Save Gradient Preset"));
            EXPECT_EQ(label, QStringLiteral("Preset name:"));
            EXPECT_EQ(text, QStringLiteral("My Gradient"));
            return next(names);
        };
        bar->askYesNo = [this](QWidget*, const QString& title, const QString& question) {
            EXPECT_EQ(title, QStringLiteral("Delete Preset"));
            questions.push_back(question);
            return next(yes).value_or(false);
        };
        bar->pickColor = [this](const QColor&, QWidget*, const QString& title) {
            EXPECT_EQ(title, QStringLiteral("Gradient Stop Colour"));
            if (duringDialog)
                duringDialog();
            return next(colours).value_or(QColor());
        };
        bar->warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings.push_back(title + QStringLiteral(": ") + text);
        };
        bar->setActiveTool(11);
        bar->show();
    }

    template <typename T>
    static std::optional<T> next(std::deque<std::optional<T>>& answers)
    {
        if (answers.empty()) {
            ADD_FAILURE() << "a dialog nobody expected";
            return std::nullopt;
        }
        std::optional<T> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QComboBox* presets() const
    {
        return byTooltip<QComboBox>(QStringLiteral("Load a gradient preset"));
    }
    QPushButton* button(const char* tooltip) const { return byTooltip<QPushButton>(QString::fromUtf8(tooltip)); }
    QPushButton* deleteButton() const { return button("Delete the selected user preset"); }
    template <typename W>
    W* byTooltip(const QString& tooltip) const
    {
        for (W* w : bar->findChildren<W*>()) {
            // Stop buttons of an earlier build are hidden until their deferred deletion.
            const bool dropped = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
            if (w->toolTip() == tooltip && !dropped)
                return w;
        }
        return nullptr;
    }
    // The stop buttons, in stop order.
    std::vector<QPushButton*> stopButtons() const
    {
        std::vector<QPushButton*> found;
        for (int i = 1;; ++i) {
            auto* stop = byTooltip<QPushButton>(QStringLiteral("Stop %1 — click to pick its colour").arg(i));
            if (!stop)
                return found;
            found.push_back(stop);
        }
    }
    // A user's pick in the preset list.
    void pick(const QString& text)
    {
        QComboBox* combo = presets();
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // The ramp the viewport's controller holds, which is what the preview and the confirm use.
    const std::vector<GradientStop>& handedOver() { return view.gradient().ramp(); }
    QString presetsFile() const { return userFilePath(); }

    test::ConfigFolderSandbox config;
    std::unique_ptr<Project> project = Project::makeDefault();
    Viewport3D view;
    PanelContext context;
    std::unique_ptr<ToolOptionsBar> bar;
    std::deque<std::optional<QString>> names;
    std::deque<std::optional<bool>> yes;
    std::deque<std::optional<QColor>> colours;
    std::function<void()> duringDialog;
    QStringList questions;
    QStringList warnings;
};

std::vector<GradientStop> evenRamp(std::vector<GradientStop> stops)
{
    for (std::size_t i = 0; i < stops.size(); ++i)
        stops[i].pos = stops.size() > 1 ? float(i) / float(stops.size() - 1) : 0.0f;
    return stops;
}

} // namespace

TEST_F(GradientPageTest, TheStopEditorKeepsTwoToEightStopsSpacedEvenlyAndHandsEachChangeOver)
{
    EXPECT_EQ(bar->gradientRamp(), (std::vector<GradientStop>{kRed, kWhite}));
    ASSERT_EQ(stopButtons().size(), 2u);
    EXPECT_TRUE(stopButtons()[0]->styleSheet().contains(QStringLiteral("#ff0000")));

    QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton);
    const std::vector<GradientStop> three = {kRed, {0.5f, 1, 1, 1, 1}, {1.0f, 0.5f, 0.5f, 0.5f, 1.0f}};
    EXPECT_EQ(bar->gradientRamp(), three);
    EXPECT_EQ(handedOver(), three);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(stopButtons().size(), 3u);
    EXPECT_TRUE(stopButtons()[2]->styleSheet().contains(QStringLiteral("#808080")));

    for (int i = 0; i < 10; ++i)
        QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp().size(), 8u);
    EXPECT_EQ(handedOver(), evenRamp(bar->gradientRamp()));
    for (int i = 0; i < 10; ++i)
        QTest::mouseClick(button("Remove the last colour stop"), Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp(), (std::vector<GradientStop>{kRed, kWhite}));
    EXPECT_EQ(handedOver(), bar->gradientRamp());

    // A stop's colour dialog: cancelled changes nothing, a colour is stored opaque and handed over.
    colours = {std::nullopt, QColor(0, 0, 255)};
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(stopButtons()[1], Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp()[1], kWhite);
    QTest::mouseClick(stopButtons()[1], Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp()[1], (GradientStop{1.0f, 0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(handedOver()[1], bar->gradientRamp()[1]);
    EXPECT_TRUE(stopButtons()[1]->styleSheet().contains(QStringLiteral("#0000ff")));
}

TEST_F(GradientPageTest, APresetBecomesTheRampUntilAnyStopEditReturnsTheListToCustom)
{
    QComboBox* combo = presets();
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->count(), 10);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Custom"));
    pick(QStringLiteral("Rainbow"));
    const std::vector<GradientStop> rainbow = builtins()[4].stops;
    EXPECT_EQ(bar->gradientRamp(), rainbow);
    EXPECT_EQ(handedOver(), rainbow);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Rainbow"));
    EXPECT_FALSE(deleteButton()->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stopButtons().size(), 6u);

    // Every kind of stop edit: a colour, an added stop, a removed one.
    const std::function<void()> edits[] = {
        [&] {
            colours = {QColor(10, 20, 30)};
            QTest::mouseClick(stopButtons()[3], Qt::LeftButton);
        },
        [&] { QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton); },
        [&] { QTest::mouseClick(button("Remove the last colour stop"), Qt::LeftButton); },
    };
    for (const auto& edit : edits) {
        pick(QStringLiteral("Fire"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(combo->currentText(), QStringLiteral("Fire"));
        edit();
        EXPECT_EQ(combo->currentText(), QStringLiteral("Custom"));
        EXPECT_NE(bar->gradientRamp(), builtins()[6].stops);
        EXPECT_EQ(handedOver(), bar->gradientRamp());
    }
}

TEST_F(GradientPageTest, UserPresetsAreSavedOverwrittenAndDeletedInThePresetsFile)
{
    // A file with one user preset of ten stops, which loads whole.
    std::vector<GradientStop> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({float(i) / 9.0f, float(i) / 10.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(saveUser({{QStringLiteral("Mine"), ten}}));
    bar->setProject(project.get());
    QComboBox* combo = presets();
    ASSERT_EQ(combo->count(), 11);
    EXPECT_EQ(combo->itemText(10), QStringLiteral("Mine  ★"));

    pick(QStringLiteral("Mine  ★"));
    EXPECT_EQ(bar->gradientRamp(), ten);
    EXPECT_TRUE(deleteButton()->isEnabled());
    QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp().size(), 10u) << "no stop is added beyond eight";
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(button("Remove the last colour stop"), Qt::LeftButton);
    ASSERT_EQ(bar->gradientRamp().size(), 7u);
    QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp().size(), 8u);
    const std::vector<GradientStop> edited = bar->gradientRamp();

    // A name of spaces, and a cancelled prompt, save nothing.
    const QByteArray before = fileBytes(presetsFile());
    names = {QStringLiteral("   "), std::nullopt};
    QTest::mouseClick(button("Save the current ramp as a preset"), Qt::LeftButton);
    QTest::mouseClick(button("Save the current ramp as a preset"), Qt::LeftButton);
    EXPECT_EQ(fileBytes(presetsFile()), before);
    EXPECT_EQ(combo->count(), 11);

    // The name of a user preset overwrites it without a question and selects it.
    names = {QStringLiteral(" Mine ")};
    QTest::mouseClick(button("Save the current ramp as a preset"), Qt::LeftButton);
    EXPECT_EQ(loadUser(), (std::vector<GradientPreset>{{QStringLiteral("Mine"), edited}}));
    EXPECT_EQ(presets()->count(), 11);
    EXPECT_EQ(presets()->currentText(), QStringLiteral("Mine  ★"));
    EXPECT_TRUE(deleteButton()->isEnabled());

    // A built-in's name makes a user preset of its own, starred after the built-ins.
    names = {QStringLiteral("Fire")};
    QTest::mouseClick(button("Save the current ramp as a preset"), Qt::LeftButton);
    ASSERT_EQ(presets()->count(), 12);
    EXPECT_EQ(presets()->itemText(7), QStringLiteral("Fire"));
    EXPECT_EQ(presets()->itemText(11), QStringLiteral("Fire  ★"));
    EXPECT_EQ(presets()->currentIndex(), 11);
    EXPECT_EQ(loadUser().size(), 2u);

    // Delete: No keeps the preset, Yes removes it from the list and the file.
    yes = {false, true};
    QTest::mouseClick(deleteButton(), Qt::LeftButton);
    EXPECT_EQ(questions.value(0), QStringLiteral("Delete the preset \"Fire\"?"));
    EXPECT_EQ(presets()->count(), 12);
    EXPECT_EQ(loadUser().size(), 2u);
    QTest::mouseClick(deleteButton(), Qt::LeftButton);
    EXPECT_EQ(presets()->count(), 11);
    EXPECT_EQ(presets()->currentText(), QStringLiteral("Custom"));
    EXPECT_FALSE(deleteButton()->isEnabled());
    EXPECT_EQ(loadUser(), (std::vector<GradientPreset>{{QStringLiteral("Mine"), edited}}));
    EXPECT_EQ(bar->gradientRamp(), edited) << "deleting a preset leaves the ramp";
    EXPECT_TRUE(warnings.isEmpty());

    // A built-in selected: the delete button stays off and asks nothing.
    pick(QStringLiteral("Ocean"));
    EXPECT_FALSE(deleteButton()->isEnabled());
    bar->deleteSelectedPreset();
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(GradientPageTest, AFailedSaveOrDeleteSaysSoAndKeepsTheEarlierFile)
{
    // A regular file where the configuration folder should be: nothing can be written below it.
    const QString blocker = config.folder() + QStringLiteral("/not-a-folder");
    ASSERT_TRUE(writeFileBytes(blocker, "a file"));
    test::ConfigFolderSandbox::pointAt(blocker);
    names = {QStringLiteral("Lost")};
    QTest::mouseClick(button("Save the current ramp as a preset"), Qt::LeftButton);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Save Gradient Preset: "))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(presetsFile())) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("not saved")));
    // The list keeps the preset until the page is next built.
    EXPECT_EQ(presets()->currentText(), QStringLiteral("Lost  ★"));
    bar->setProject(project.get());
    EXPECT_EQ(presets()->count(), 10);

    // A delete whose new file cannot be written leaves the earlier one byte for byte.
    test::ConfigFolderSandbox::pointAt(config.folder());
    ASSERT_TRUE(saveUser({{QStringLiteral("Keep A"), {kRed, kWhite}}, {QStringLiteral("Keep B"), {kWhite, kRed}}}));
    const QByteArray before = fileBytes(presetsFile());
    bar->setProject(project.get());
    pick(QStringLiteral("Keep B  ★"));
    yes = {true};
    warnings.clear();
    {
        // Room for the old file's first bytes only: the new one fails part way.
        test::FileSizeLimit full(rlim_t(before.size() / 4));
        QTest::mouseClick(deleteButton(), Qt::LeftButton);
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Delete Preset: ")));
    EXPECT_TRUE(warnings[0].contains(presetsFile()));
    EXPECT_EQ(fileBytes(presetsFile()), before);
    EXPECT_EQ(presets()->count(), 11) << "the list shows the deletion until the page is next built";
    bar->setProject(project.get());
    EXPECT_EQ(presets()->count(), 12);
}

TEST_F(GradientPageTest, APresetIconShowsTheClampedEndColoursInsideADarkOutline)
{
    // Positions and alphas of the preset are not used: the two stops stand at the ends, opaque.
    const QImage icon =
        ToolOptionsBar::presetIcon({{0.3f, 2.0f, -1.0f, 0.5f, 0.2f}, {0.9f, 0.0f, 0.0f, 1.0f, 1.0f}}).toImage()
            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(56, 14));
    // The ramp at a pixel's centre, from (255, 0, 128) at x = 0 to (0, 0, 255) at x = 56.
    const auto ramp = [](int x) {
        const double t = (x + 0.5) / 56.0;
        return std::array<double, 3>{255.0 * (1.0 - t), 0.0, 127.5 + 127.5 * t};
    };
    const auto expect = [&](QPoint p, double keep) {
        const QColor c = icon.pixelColor(p);
        const std::array<double, 3> want = ramp(p.x());
        EXPECT_NEAR(c.red(), want[0] * keep, 2.5) << p.x() << "," << p.y();
        EXPECT_NEAR(c.green(), want[1] * keep, 2.5) << p.x() << "," << p.y();
        EXPECT_NEAR(c.blue(), want[2] * keep, 2.5) << p.x() << "," << p.y();
        EXPECT_EQ(c.alpha(), 255) << p.x() << "," << p.y();
    };
    // Inside, the ramp; on the one-pixel outline of all four sides, black at 120 of 255 over it.
    const double outline = 1.0 - 120.0 / 255.0;
    for (QPoint p : {QPoint(1, 7), QPoint(28, 1), QPoint(54, 12)})
        expect(p, 1.0);
    for (QPoint p : {QPoint(0, 7), QPoint(1, 0), QPoint(30, 13), QPoint(55, 7)})
        expect(p, outline);
}

TEST_F(GradientPageTest, ARebuildUnderAStopDialogLeavesTheOldPageAloneAndTheStopIsLookedUpAgain)
{
    // The project is replaced from inside the dialog's loop (a mesh arriving over the live link),
    // and the old page is deleted there; the stop button that opened the dialog is one of it.
    QTest::mouseClick(button("Add a colour stop"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto other = Project::makeDefault();
    duringDialog = [&] {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            bar->setProject(other.get());
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
        loop.exec();
    };
    colours = {QColor(0, 255, 0)};
    QPointer<QPushButton> opened = stopButtons()[2];
    opened->click();
    EXPECT_FALSE(opened) << "the old page went in the dialog's loop";
    EXPECT_EQ(bar->gradientRamp()[2], (GradientStop{1.0f, 0.0f, 1.0f, 0.0f, 1.0f}));
    ASSERT_EQ(stopButtons().size(), 3u);
    EXPECT_TRUE(stopButtons()[2]->styleSheet().contains(QStringLiteral("#00ff00")));

    // A stop removed while its dialog is open is not written.
    duringDialog = [&] { bar->removeGradientStop(); };
    colours = {QColor(0, 0, 255)};
    QTest::mouseClick(stopButtons()[2], Qt::LeftButton);
    EXPECT_EQ(bar->gradientRamp().size(), 2u);
    EXPECT_EQ(bar->gradientRamp()[1], kWhite);
}

TEST_F(GradientPageTest, APresetDialogWhoseLoopReloadsTheListActsOnTheReloadedList)
{
    ASSERT_TRUE(saveUser({{QStringLiteral("A"), {kRed, kWhite}}, {QStringLiteral("B"), {kWhite, kRed}}}));
    bar->setProject(project.get());
    pick(QStringLiteral("B  ★"));
    // While the question is open, another page build reads a file in which "B" moved to the front.
    bar->askYesNo = [&](QWidget*, const QString&, const QString&) {
        EXPECT_TRUE(saveUser({{QStringLiteral("B"), {kWhite, kRed}}, {QStringLiteral("A"), {kRed, kWhite}}}));
        bar->setProject(project.get());
        return true;
    };
    bar->deleteSelectedPreset();
    EXPECT_EQ(loadUser(), (std::vector<GradientPreset>{{QStringLiteral("A"), {kRed, kWhite}}}));
}

TEST_F(GradientPageTest, TypeBlendAndOpacityReachTheControllerAndOutlastTheProject)
{
    GradientController& gradient = view.gradient();
    QComboBox* type = nullptr;
    QComboBox* blend = nullptr;
    for (QComboBox* combo : bar->findChildren<QComboBox*>()) {
        if (combo->itemText(0) == QStringLiteral("Linear"))
            type = combo;
        if (combo->itemText(0) == QStringLiteral("Normal"))
            blend = combo;
    }
    ASSERT_TRUE(type && blend);
    EXPECT_EQ(type->itemData(2, Qt::ToolTipRole).toString(),
              QStringLiteral("Reflected — the start point is the centre; the ramp mirrors out both directions (a beam)."));
    type->setCurrentIndex(2);
    blend->setCurrentIndex(6);
    ParamSlider* opacity = nullptr;
    for (ParamSlider* s : bar->findChildren<ParamSlider*>()) {
        if (s->isVisible())
            opacity = s;
    }
    ASSERT_TRUE(opacity);
    opacity->setValue(0.4);
    EXPECT_EQ(gradient.type, 2);
    EXPECT_EQ(gradient.blendMode, 6);
    EXPECT_FLOAT_EQ(gradient.opacity, 0.4f);
    EXPECT_EQ(bar->gradientShape(), 2);
    EXPECT_EQ(bar->gradientBlendMode(), 6);
    EXPECT_FLOAT_EQ(bar->gradientDepositOpacity(), 0.4f);

    // A new project rebuilds the page over the same settings and ramp.
    bar->addGradientStop();
    const std::vector<GradientStop> ramp = bar->gradientRamp();
    auto other = Project::makeDefault();
    bar->setProject(other.get());
    EXPECT_EQ(bar->gradientRamp(), ramp);
    EXPECT_EQ(bar->gradientShape(), 2);
    for (QComboBox* combo : bar->findChildren<QComboBox*>()) {
        if (combo->isVisible() && combo->itemText(0) == QStringLiteral("Linear")) {
            EXPECT_EQ(combo->currentIndex(), 2);
        }
        if (combo->isVisible() && combo->itemText(0) == QStringLiteral("Normal")) {
            EXPECT_EQ(combo->currentIndex(), 6);
        }
    }
}
