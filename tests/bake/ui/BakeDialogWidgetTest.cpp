// The bake window's form logic on the offscreen platform, never shown (it holds a GL widget): over a
// 3D viewport that is never shown either, so it has no renderer; `bakeRequests()` shows what Bake
// asked for and `bakeSettings` what the controls wrote.
#include "BakeDialogFixtures.h"

#include "bake/ui/BakeDialog.h"
#include "commands/BakeCommand.h"
#include "model/BakedMap.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/kit/ParamSlider.h"
#include "render/BakeSettings.h"
#include "support/FakeWindowContext.h"
#include "session/DocumentSession.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tsln {
namespace {

using test::child;

class BakeDialogWidgetTest : public ::testing::Test
{
protected:
    BakeDialogWidgetTest()
    {
        viewport.setMesh(test::namedParts({"body_low", "head_low"}));
        viewport.session().setProject(project.get());
        context.shownProject = project.get();
        dialog = std::make_unique<BakeDialog>(context);
    }
    ~BakeDialogWidgetTest() override
    {
        dialog.reset();
        viewport.session().setProject(nullptr);
    }

    QString status() const { return child<QLabel>(*dialog, "bakeStatus")->text(); }
    QCheckBox* mapBox(BakedMap map) const
    {
        return child<QCheckBox>(*dialog, QStringLiteral("bakeMapEnabled%1").arg(int(map)).toLatin1().constData());
    }
    // The set rows' check boxes, in row order.
    std::vector<QCheckBox*> setBoxes() const
    {
        // Rows of an earlier list go through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<QCheckBox*> boxes;
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->objectName().startsWith(QStringLiteral("bakeSetCheck")))
                boxes.push_back(box);
        }
        return boxes;
    }
    void chooseOutputSize(int size) const
    {
        auto* combo = child<QComboBox>(*dialog, "outputSize");
        combo->setCurrentIndex(combo->findData(size));
    }
    bool footerBusy() const
    {
        return !child<QPushButton>(*dialog, "bakeButton")->isEnabled() &&
               !child<QPushButton>(*dialog, "bakeCancel")->isHidden();
    }

    std::unique_ptr<Project> project = test::projectWithSets({"Body", "Head", "Legs"});
    Viewport3D viewport;
    test::FakeWindowContext context{&viewport.session()};
    std::unique_ptr<BakeDialog> dialog;
};

// The window reaches the document through its context alone: it shows the context's project,
// follows the projects the context's walk hands it, hands Bake to the context's session and asks
// the context's gate; once it goes, the walk skips it.
TEST_F(BakeDialogWidgetTest, TheWindowWorksThroughItsContext)
{
    ASSERT_EQ(context.observers.size(), 1u);
    EXPECT_EQ(context.observers[0].first, static_cast<ProjectObserver*>(dialog.get()));
    EXPECT_EQ(dialog->currentProject(), project.get());
    EXPECT_EQ(setBoxes().size(), 3u);

    std::unique_ptr<Project> other = test::projectWithSets({"Arm"});
    viewport.session().setProject(other.get());
    context.setProject(other.get());
    EXPECT_EQ(dialog->currentProject(), other.get());
    EXPECT_EQ(setBoxes().size(), 1u);

    chooseOutputSize(512);
    context.blocks = EditGate::kBlockProjectBusy;
    dialog->onBake();
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());
    context.blocks = EditGate::kEditFree;
    dialog->onBake();
    EXPECT_EQ(test::SessionProbe(viewport.session()).bakeRequests().size(), 1u);
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);

    dialog.reset();
    context.setProject(project.get());
    context.announceReplacement();
    viewport.session().setProject(project.get());
}

// Bake reads the maps, the sets and the output size at the press and hands one request per checked
// set to the viewport, resolutions first; without maps or sets it says so and changes nothing.
TEST_F(BakeDialogWidgetTest, BakeHandsTheCheckedSetsAndMapsToTheViewport)
{
    struct Case
    {
        const char* name;
        std::vector<BakedMap> unchecked;
        std::vector<int> uncheckedSets;
        int size;
        std::map<int, std::uint32_t> requests;
        std::vector<int> resolutions; // bake resolution of each set afterwards
        const char* status;
    };
    const std::uint32_t all = 127;
    const std::uint32_t aoAndPosition = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::Position));
    const std::vector<BakedMap> allButAoAndPosition = {BakedMap::Normal, BakedMap::WorldNormal, BakedMap::Curvature,
                                                       BakedMap::Thickness, BakedMap::MaterialID};
    const Case cases[] = {
        {"defaults", {}, {}, -1, {{0, all}, {1, all}, {2, all}}, {0, 0, 0},
         "Baking 3 sets… (this can take seconds for AO / Thickness)"},
        {"one set", {}, {0, 2}, -1, {{1, all}}, {0, 0, 0}, "Baking 1 set… (this can take seconds for AO / Thickness)"},
        {"two maps at 1024", allButAoAndPosition, {1}, 1024, {{0, aoAndPosition}, {2, aoAndPosition}}, {1024, 0, 1024},
         "Baking 2 set(s) at 1024²… (this can take seconds for AO / Thickness)"},
        {"no map",
         {BakedMap::Normal, BakedMap::WorldNormal, BakedMap::AO, BakedMap::Curvature, BakedMap::Position,
          BakedMap::Thickness, BakedMap::MaterialID},
         {}, 512, {}, {0, 0, 0}, "Nothing selected."},
        {"no set", {}, {0, 1, 2}, 512, {}, {0, 0, 0}, "No texture sets selected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project = test::projectWithSets({"Body", "Head", "Legs"});
        viewport.session().setProject(project.get());
        context.shownProject = project.get();
        dialog = std::make_unique<BakeDialog>(context);
        for (BakedMap map : c.unchecked)
            mapBox(map)->setChecked(false);
        const std::vector<QCheckBox*> sets = setBoxes();
        ASSERT_EQ(sets.size(), 3u);
        for (int set : c.uncheckedSets)
            sets[size_t(set)]->setChecked(false);
        chooseOutputSize(c.size);

        child<QPushButton>(*dialog, "bakeButton")->click();
        EXPECT_EQ(test::SessionProbe(viewport.session()).bakeRequests(), c.requests);
        for (int set = 0; set < 3; ++set)
            EXPECT_EQ(project->textureSets[size_t(set)].bakeResolution, c.resolutions[size_t(set)]) << set;
        EXPECT_EQ(status(), QString::fromUtf8(c.status));
        EXPECT_EQ(footerBusy(), !c.requests.empty());
        EXPECT_EQ(dialog->footer(), c.requests.empty() ? BakeDialog::Footer::Idle : BakeDialog::Footer::Baking);
    }
}

// While a save or an open turns the event loop, Bake answers that and touches nothing.
TEST_F(BakeDialogWidgetTest, BakeWaitsForABusyProject)
{
    test::FakeWindowContext& gate = context;
    gate.blocks = EditGate::kBlockProjectBusy;
    chooseOutputSize(512);
    dialog->onBake();
    EXPECT_EQ(status(), QStringLiteral("A project is being saved or opened — bake once it has finished."));
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());
    EXPECT_EQ(project->textureSets[0].bakeResolution, 0);
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    gate.blocks = EditGate::kEditFree;
    dialog->onBake();
    EXPECT_EQ(test::SessionProbe(viewport.session()).bakeRequests().size(), 3u);
}

// Without a project or a viewport every button does nothing, and nothing crashes.
TEST_F(BakeDialogWidgetTest, WithoutProjectOrViewportNothingHappens)
{
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        test::FakeWindowContext loneContext(variant == 0 ? &viewport.session() : nullptr);
        loneContext.shownProject = variant == 0 ? nullptr : project.get();
        BakeDialog lone(loneContext);
        int picks = 0;
        lone.pickHighPolyFile = [&](QWidget*) {
            ++picks;
            return QString();
        };
        lone.onBake();
        lone.onCancel();
        lone.invalidateHighPolyBakes();
        for (const char* name : {"highPolyBrowse", "highPolyClear", "aoRestore", "curvatureRestore"})
            child<QPushButton>(lone, name)->click();
        child<ParamSlider>(lone, "cageOffset")->setValue(0.2);
        EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());
        EXPECT_EQ(lone.footer(), BakeDialog::Footer::Idle);
        EXPECT_EQ(picks, variant);
    }
    EXPECT_EQ(viewport.session().bakeSettings().cageOffset, render::BakeSettings{}.cageOffset);
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
    EXPECT_TRUE(project->highPolyPath.empty());
}

// The viewport's reports: progress texts and bar, finish texts, and the footer going idle only
// with the report that ends the run.
TEST_F(BakeDialogWidgetTest, ProgressAndFinishReports)
{
    auto* bar = child<QProgressBar>(*dialog, "bakeProgress");
    dialog->onBake();
    ASSERT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    EXPECT_EQ(bar->maximum(), 0) << "busy until a total is known";

    struct Progress
    {
        int done, total, ordinal, count, map;
        const char* text;
        int maximum, value;
    };
    const Progress progress[] = {
        {0, 0, 1, 1, -1, "Baking…", 0, 0},
        {3, 12, 1, 1, 2, "Baking Ambient Occlusion — 3/12 maps", 12, 3},
        {5, 12, 2, 3, 2, "Set 2/3 · Baking Ambient Occlusion — 5/12 maps", 12, 5},
        {6, 12, 2, 3, 7, "Set 2/3 · Baking… — 6/12 maps", 12, 6},
        {7, 12, 3, 3, 6, "Set 3/3 · Baking ID Map — 7/12 maps", 12, 7},
    };
    for (const Progress& p : progress) {
        SCOPED_TRACE(p.text);
        dialog->onBakeProgress(p.done, p.total, p.ordinal, p.count, p.map);
        EXPECT_EQ(status(), QString::fromUtf8(p.text));
        // The bar counts steps within each map; with no map being drawn it stands where the maps
        // done put it.
        EXPECT_EQ(bar->maximum(), p.maximum * BakeDialog::kBarStepsPerMap);
        EXPECT_EQ(bar->value(), p.value * BakeDialog::kBarStepsPerMap);
        EXPECT_FALSE(bar->isHidden());
    }

    // The requests are still queued (the viewport never drew): a report that arrives now, say from
    // the undo of an earlier bake, only updates the text.
    ASSERT_FALSE(viewport.session().bakeRunOver());
    dialog->onBakeFinished(69);
    EXPECT_EQ(status(), QStringLiteral("Baked: Normal, Ambient Occlusion, ID Map"));
    EXPECT_TRUE(footerBusy());
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);

    // Cancel drops the queued requests; the viewport reports the run that did not start, which
    // changed nothing.
    child<QPushButton>(*dialog, "bakeCancel")->click();
    EXPECT_EQ(status(), QStringLiteral("Cancelling…"));
    EXPECT_FALSE(child<QPushButton>(*dialog, "bakeCancel")->isEnabled());
    EXPECT_TRUE(test::SessionProbe(viewport.session()).bakeRequests().empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    EXPECT_EQ(status(), QStringLiteral("Bake cancelled: no map changed."));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(child<QPushButton>(*dialog, "bakeCancel")->isHidden());
    EXPECT_TRUE(child<QPushButton>(*dialog, "bakeButton")->isEnabled());

    // Idle, a report (an undo's) sets the text and leaves the footer idle.
    const struct
    {
        std::uint32_t mask;
        const char* text;
    } finishes[] = {
        {1u, "Baked: Normal"},
        {(1u << 4) | (1u << 1), "Baked: World Normal, Position"},
        {127u, "Baked: Normal, World Normal, Ambient Occlusion, Curvature, Position, Thickness, ID Map"},
        {0u, "Bake did not run — check the Dev Console for the reason."},
    };
    for (const auto& f : finishes) {
        dialog->onBakeFinished(f.mask);
        EXPECT_EQ(status(), QString::fromUtf8(f.text));
        EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    }
}

// Another project (a replacement) returns a busy footer to idle, since its run is gone with the old
// project's sets, and the footer tells nothing of the old project; the same project keeps it.
TEST_F(BakeDialogWidgetTest, AnotherProjectReturnsTheFooterToIdle)
{
    dialog->onBake();
    ASSERT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    dialog->setProject(project.get());
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    auto other = test::projectWithSets({"Other"});
    viewport.session().setProject(other.get());
    dialog->setProject(other.get());
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    EXPECT_TRUE(child<QPushButton>(*dialog, "bakeButton")->isEnabled());
    EXPECT_EQ(setBoxes().size(), 1u);
    EXPECT_EQ(status(), QString());

    // An idle footer's report is the old project's too.
    dialog->onBakeFinished(1u << int(BakedMap::Position));
    ASSERT_EQ(status(), QStringLiteral("Baked: Position"));
    dialog->setProject(other.get());
    EXPECT_EQ(status(), QStringLiteral("Baked: Position"));
    viewport.session().setProject(project.get());
    dialog->setProject(project.get());
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
}

// From the hand-off until the footer is idle, nothing that would change the running bake can be
// used; the map list still switches pages so the settings can be read.
TEST_F(BakeDialogWidgetTest, EditingIsLockedDuringARun)
{
    int picks = 0;
    dialog->pickHighPolyFile = [&](QWidget*) {
        ++picks;
        return QStringLiteral("/nowhere/high.obj");
    };
    dialog->onBake();
    ASSERT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
    for (const char* name : {"highPolyBrowse", "highPolyClear", "aoRestore", "cageOffset", "aoRays", "lowSuffix",
                             "idSource", "antiAliasing0", "outputSize"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QWidget>(*dialog, name)->isEnabled());
    }
    for (int map = 0; map < 7; ++map)
        EXPECT_FALSE(mapBox(BakedMap(map))->isEnabled()) << map;
    for (QCheckBox* box : setBoxes())
        EXPECT_FALSE(box->isEnabled());
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    EXPECT_EQ(picks, 0);
    EXPECT_TRUE(project->highPolyPath.empty());

    auto* list = child<QListWidget>(*dialog, "bakeMapList");
    EXPECT_TRUE(list->isEnabled());
    list->setCurrentRow(2);
    EXPECT_EQ(child<QStackedWidget>(*dialog, "bakeSettingsStack")->currentIndex(), 2);

    // A rebuilt set list during the run stays locked.
    dialog->rebuildTextureSetsSection();
    for (QCheckBox* box : setBoxes())
        EXPECT_FALSE(box->isEnabled());

    child<QPushButton>(*dialog, "bakeCancel")->click();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialog->footer(), BakeDialog::Footer::Idle);
    EXPECT_TRUE(child<QWidget>(*dialog, "highPolyBrowse")->isEnabled());
    EXPECT_TRUE(mapBox(BakedMap::AO)->isEnabled());
    for (QCheckBox* box : setBoxes())
        EXPECT_TRUE(box->isEnabled());
}

// Each map-list row shows its page and title and is the one orange label.
TEST_F(BakeDialogWidgetTest, MapListRowsShowTheirPages)
{
    auto* list = child<QListWidget>(*dialog, "bakeMapList");
    auto* stack = child<QStackedWidget>(*dialog, "bakeSettingsStack");
    auto* title = child<QLabel>(*dialog, "bakeSettingsTitle");
    ASSERT_EQ(list->count(), 8);
    const char* titles[] = {"Common Settings", "Normal", "Ambient Occlusion", "Curvature", "Position",
                            "World Normal", "Thickness", "ID Map"};
    const char* pageControls[] = {"cageOffset", "antiAliasing0", "aoRays", "curvatureMin", "antiAliasing4",
                                  "antiAliasing1", "thicknessRays", "idSource"};
    for (int row : {6, 0, 3, 7, 1, 5, 2, 4}) {
        SCOPED_TRACE(row);
        list->setCurrentRow(row);
        EXPECT_EQ(stack->currentIndex(), row);
        EXPECT_TRUE(stack->currentWidget()->isAncestorOf(child<QWidget>(*dialog, pageControls[row])));
        EXPECT_EQ(title->text(), QString::fromUtf8(titles[row]));
        for (int r = 0; r < 8; ++r) {
            auto* label = child<QLabel>(*dialog, QStringLiteral("bakeRowLabel%1").arg(r).toLatin1().constData());
            EXPECT_EQ(label->styleSheet().contains(QStringLiteral("#ff9933")), r == row) << r;
        }
    }
}

// Every settings control writes its own field and nothing else.
TEST_F(BakeDialogWidgetTest, EverySettingsControlWritesItsField)
{
    using S = render::BakeSettings;
    struct Case
    {
        const char* control;
        double value; // a slider or spin value, a check state or a combo index
        std::function<double(const S&)> field;
        double stored;
    };
    const Case cases[] = {
        {"matchByMeshName", 1, [](const S& s) { return s.matchByMeshName; }, 1},
        {"normalIgnoreBackfaces", 1, [](const S& s) { return s.normalIgnoreBackfaces; }, 1},
        {"cageOffset", 0.125, [](const S& s) { return s.cageOffset; }, 0.125},
        {"normalYConvention", 1, [](const S& s) { return s.normalYConvention; }, 1},
        {"antiAliasing0", 3, [](const S& s) { return s.antiAliasing[0]; }, 8},
        {"antiAliasing0", 0, [](const S& s) { return s.antiAliasing[0]; }, 1},
        {"antiAliasing5", 2, [](const S& s) { return s.antiAliasing[5]; }, 4},
        {"aoRays", 40, [](const S& s) { return s.aoRays; }, 40},
        {"aoMaxDistance", 0.5, [](const S& s) { return s.aoMaxDistance; }, 0.5},
        {"aoMinOccluderDistance", 0.0125, [](const S& s) { return s.aoMinOccluderDistance; }, 0.0125},
        {"aoSpread", 90, [](const S& s) { return s.aoSpreadDegrees; }, 90},
        {"aoIgnoreBackfaces", 0, [](const S& s) { return s.aoIgnoreBackfaces; }, 0},
        {"aoSelfOcclusion", 1, [](const S& s) { return s.aoSelfOcclusion; }, 1},
        {"thicknessRays", 200, [](const S& s) { return s.thicknessRays; }, 200},
        {"thicknessMaxDistance", 0.25, [](const S& s) { return s.thicknessMaxDistance; }, 0.25},
        {"thicknessMinOccluderDistance", 0.005, [](const S& s) { return s.thicknessMinOccluderDistance; }, 0.005},
        {"thicknessSpread", 45, [](const S& s) { return s.thicknessSpreadDegrees; }, 45},
        {"thicknessIgnoreBackfaces", 1, [](const S& s) { return s.thicknessIgnoreBackfaces; }, 1},
        {"thicknessSelfOcclusion", 1, [](const S& s) { return s.thicknessSelfOcclusion; }, 1},
        {"curvatureMin", -1.5, [](const S& s) { return s.curvatureMin; }, -1.5},
        {"curvatureMax", 2.25, [](const S& s) { return s.curvatureMax; }, 2.25},
        {"curvatureSmoothness", 2.5, [](const S& s) { return s.curvatureSmoothness; }, 3},
        {"curvatureSmoothness", 2.49, [](const S& s) { return s.curvatureSmoothness; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const S before = viewport.session().bakeSettings();
        QWidget* control = child<QWidget>(*dialog, c.control);
        if (auto* slider = qobject_cast<ParamSlider*>(control))
            slider->setValue(c.value);
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setValue(int(c.value));
        else if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(c.value != 0);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            combo->setCurrentIndex(int(c.value));
        EXPECT_FLOAT_EQ(float(c.field(viewport.session().bakeSettings())), float(c.stored));
        for (const Case& other : cases) {
            if (std::string(other.control) != c.control) {
                EXPECT_EQ(other.field(viewport.session().bakeSettings()), other.field(before)) << "also changed: " << other.control;
            }
        }
    }
    // The slider keeps its fractional value.
    EXPECT_DOUBLE_EQ(child<ParamSlider>(*dialog, "curvatureSmoothness")->value(), 2.49);
}

// The switches whose fields' rows carry a tooltip show it: the bake table's and the ID source's.
TEST_F(BakeDialogWidgetTest, SwitchesShowTheirRowsTooltips)
{
    using S = render::BakeSettings;
    struct Case
    {
        const char* control;
        const char* tooltip;
    };
    const Case cases[] = {
        {"matchByMeshName", paramField<&S::matchByMeshName>()->tooltip},
        {"normalIgnoreBackfaces", paramField<&S::normalIgnoreBackfaces>()->tooltip},
        {"aoSelfOcclusion", paramField<&S::aoSelfOcclusion>()->tooltip},
        {"thicknessSelfOcclusion", paramField<&S::thicknessSelfOcclusion>()->tooltip},
        {"idSource", paramField<&TextureSet::idSource>()->tooltip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        ASSERT_TRUE(c.tooltip);
        EXPECT_EQ(child<QWidget>(*dialog, c.control)->toolTip(), QString::fromUtf8(c.tooltip));
    }
    EXPECT_NE(QString::fromUtf8(cases[2].tooltip), QString::fromUtf8(cases[3].tooltip)) << "each page says its own";
    EXPECT_TRUE(QString::fromUtf8(cases[0].tooltip).startsWith(QStringLiteral("Matching applies to the Normal, World-Normal")));
    EXPECT_TRUE(QString::fromUtf8(cases[1].tooltip).startsWith(QString::fromUtf8("Normal bake — how to treat rays that hit the BACK")));
    EXPECT_TRUE(QString::fromUtf8(cases[4].tooltip).startsWith(QStringLiteral("Source for the ID bake.")));
}

// Restore defaults writes the type's defaults for its page, whatever the controls showed.
TEST_F(BakeDialogWidgetTest, RestoreDefaultsWritesThePageDefaults)
{
    using S = render::BakeSettings;
    const S defaults;
    const S& s = viewport.session().bakeSettings();
    child<QSpinBox>(*dialog, "aoRays")->setValue(8);
    child<ParamSlider>(*dialog, "aoMaxDistance")->setValue(0.3);
    child<QCheckBox>(*dialog, "aoIgnoreBackfaces")->setChecked(false);
    child<QComboBox>(*dialog, "aoSelfOcclusion")->setCurrentIndex(1);
    child<QSpinBox>(*dialog, "thicknessRays")->setValue(300);
    child<QCheckBox>(*dialog, "thicknessIgnoreBackfaces")->setChecked(true);
    child<ParamSlider>(*dialog, "curvatureMin")->setValue(-2);
    child<ParamSlider>(*dialog, "curvatureSmoothness")->setValue(5);
    // A field changed behind the controls' back is written too.
    S changed = s;
    changed.aoSpreadDegrees = 33.0f;
    viewport.session().setBakeSettings(changed);

    child<QPushButton>(*dialog, "aoRestore")->click();
    EXPECT_EQ(s.aoRays, defaults.aoRays);
    EXPECT_EQ(s.aoMaxDistance, defaults.aoMaxDistance);
    EXPECT_EQ(s.aoMinOccluderDistance, defaults.aoMinOccluderDistance);
    EXPECT_EQ(s.aoSpreadDegrees, defaults.aoSpreadDegrees);
    EXPECT_EQ(s.aoIgnoreBackfaces, defaults.aoIgnoreBackfaces);
    EXPECT_EQ(s.aoSelfOcclusion, defaults.aoSelfOcclusion);
    EXPECT_EQ(child<QSpinBox>(*dialog, "aoRays")->value(), defaults.aoRays);
    EXPECT_EQ(s.thicknessRays, 300) << "another page's restore";

    child<QPushButton>(*dialog, "thicknessRestore")->click();
    EXPECT_EQ(s.thicknessRays, defaults.thicknessRays);
    EXPECT_EQ(s.thicknessIgnoreBackfaces, defaults.thicknessIgnoreBackfaces);
    EXPECT_FALSE(child<QCheckBox>(*dialog, "thicknessIgnoreBackfaces")->isChecked());

    child<QPushButton>(*dialog, "curvatureRestore")->click();
    EXPECT_EQ(s.curvatureMin, defaults.curvatureMin);
    EXPECT_EQ(s.curvatureSmoothness, defaults.curvatureSmoothness);
    EXPECT_DOUBLE_EQ(child<ParamSlider>(*dialog, "curvatureMin")->value(), double(defaults.curvatureMin));
}

// A fresh viewport's settings as the pages show them.
TEST_F(BakeDialogWidgetTest, PagesShowTheViewportSettingsAtBuild)
{
    EXPECT_EQ(child<QComboBox>(*dialog, "antiAliasing0")->currentText(), QStringLiteral("2×"));
    for (int map = 1; map < 7; ++map)
        EXPECT_EQ(child<QComboBox>(*dialog, QStringLiteral("antiAliasing%1").arg(map).toLatin1().constData())
                      ->currentText(),
                  QStringLiteral("Off (1×)"));
    EXPECT_EQ(child<ParamSlider>(*dialog, "cageOffset")->displayText(), QStringLiteral("0.050"));
    EXPECT_EQ(child<QLineEdit>(*dialog, "lowSuffix")->text(), QStringLiteral("_low"));
    EXPECT_EQ(child<QLineEdit>(*dialog, "highSuffix")->text(), QStringLiteral("_high"));
    EXPECT_EQ(child<QLineEdit>(*dialog, "ignoreSuffix")->text(), QStringLiteral("_ignorebf"));
    EXPECT_EQ(child<QComboBox>(*dialog, "matchByMeshName")->currentText(), QStringLiteral("Always"));
    EXPECT_EQ(child<QComboBox>(*dialog, "normalIgnoreBackfaces")->currentText(), QStringLiteral("Never"));
    EXPECT_EQ(child<QComboBox>(*dialog, "outputSize")->currentText(), QStringLiteral("Use per-set"));

    // A factor no item has shows "Off (1×)" and stays in the settings.
    render::BakeSettings settings = viewport.session().bakeSettings();
    settings.antiAliasing[3] = 3;
    viewport.session().setBakeSettings(settings);
    BakeDialog again(context);
    EXPECT_EQ(child<QComboBox>(again, "antiAliasing3")->currentText(), QStringLiteral("Off (1×)"));
    EXPECT_EQ(viewport.session().bakeSettings().antiAliasing[3], 3);
}

// The output size is the window's own: "Use per-set" after a size keeps every set's resolution.
TEST_F(BakeDialogWidgetTest, OutputSizeGoesBackToPerSet)
{
    chooseOutputSize(2048);
    EXPECT_EQ(dialog->outputSize(), 2048);
    chooseOutputSize(-1);
    EXPECT_EQ(dialog->outputSize(), -1);
    project->textureSets[1].bakeResolution = 64;
    dialog->onBake();
    EXPECT_EQ(project->textureSets[0].bakeResolution, 0);
    EXPECT_EQ(project->textureSets[1].bakeResolution, 64);
}

// The matching panel for the names of the examples: rows in order with their colours, and the two
// summary lines.
TEST_F(BakeDialogWidgetTest, MatchingPanelRowsAndSummary)
{
    struct Row
    {
        const char* low;
        const char* high;
        const char* colour; // "" default
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> low;
        std::optional<std::vector<std::string>> high;
        const char* lowSuffix;
        std::vector<Row> rows;
        const char* summary;
    };
    const char* red = "#e06c6c";
    const char* grey = "#909090";
    const Case cases[] = {
        {"pairs",
         {"body_low", "head_low"},
         std::vector<std::string>{"body_high", "head_high_a", "head_high_b"},
         "_low",
         {{"body_low", "body_high", ""}, {"head_low", "head_high_a, head_high_b", ""}},
         "Low: 2 part(s)  ·  High: 3 part(s)\n✓ All 2 pair(s) matched."},
        {"no high poly",
         {"body_low", "head_low"},
         std::nullopt,
         "_low",
         {{"body_low", "(no high match)", red}, {"head_low", "(no high match)", red}},
         "Low: 2 part(s)\nNo high-poly mesh loaded."},
        {"no suffix",
         {"Cube"},
         std::nullopt,
         "_low",
         {{"Cube", "(no suffix)", grey}},
         "Low: 1 part(s)  ·  1 without a suffix\nNo high-poly mesh loaded."},
        {"dashes",
         {"bark-low"},
         std::vector<std::string>{"bark-high"},
         "_low",
         {{"bark-low", "(no suffix)", grey}, {"(no suffix)", "bark-high", grey}},
         "Low: 1 part(s)  ·  High: 1 part(s)  ·  2 without a suffix\nNo suffixed meshes found — check the suffixes "
         "above (e.g. your meshes may use -low / -high)."},
        {"unmatched both ways",
         {"bark_low", "leaf_low"},
         std::vector<std::string>{"bark_high", "stone_high"},
         "_low",
         {{"bark_low", "bark_high", ""}, {"leaf_low", "(no high match)", red}, {"(no low match)", "stone_high", red}},
         "Low: 2 part(s)  ·  High: 2 part(s)\n⚠ 2 mesh(es) have not matched."},
        {"empty low suffix",
         {"body_low", "head_low"},
         std::vector<std::string>{"body_high"},
         "",
         {{"(no low match)", "body_high", red}, {"body_low", "(no suffix)", grey}, {"head_low", "(no suffix)", grey}},
         "Low: 2 part(s)  ·  High: 1 part(s)  ·  2 without a suffix\n⚠ 1 mesh(es) have not matched."},
    };
    auto* table = child<QTableWidget>(*dialog, "matchTable");
    auto* summary = child<QLabel>(*dialog, "matchSummary");
    auto* lowSuffix = child<QLineEdit>(*dialog, "lowSuffix");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewport.setMesh(test::namedParts(c.low));
        project->highPolyMesh = c.high ? test::namedParts(*c.high) : nullptr;
        lowSuffix->setText(QString::fromLatin1(c.lowSuffix));
        dialog->refreshMatchPanel();
        ASSERT_EQ(table->rowCount(), int(c.rows.size()));
        for (int r = 0; r < int(c.rows.size()); ++r) {
            const Row& row = c.rows[size_t(r)];
            EXPECT_EQ(table->item(r, 0)->text(), QString::fromUtf8(row.low)) << r;
            EXPECT_EQ(table->item(r, 1)->text(), QString::fromUtf8(row.high)) << r;
            for (int column : {0, 1}) {
                const QBrush brush = table->item(r, column)->foreground();
                if (*row.colour)
                    EXPECT_EQ(brush.color(), QColor(QString::fromLatin1(row.colour))) << r;
                else
                    EXPECT_EQ(brush.style(), Qt::NoBrush) << r;
            }
        }
        EXPECT_EQ(summary->text(), QString::fromUtf8(c.summary));
    }
}

// Every keystroke in a suffix field writes all three suffixes and refreshes the matching.
TEST_F(BakeDialogWidgetTest, SuffixFieldsWriteAndRefreshTheMatching)
{
    viewport.setMesh(test::namedParts({"bark-low"}));
    project->highPolyMesh = test::namedParts({"bark-high"});
    dialog->refreshMatchPanel();
    auto* table = child<QTableWidget>(*dialog, "matchTable");
    ASSERT_EQ(table->rowCount(), 2);
    child<QLineEdit>(*dialog, "lowSuffix")->setText(QStringLiteral("-low"));
    EXPECT_EQ(viewport.session().bakeSettings().lowPolySuffix, "-low");
    EXPECT_EQ(table->rowCount(), 2) << "bark-low has a base now, but bark-high none";
    child<QLineEdit>(*dialog, "highSuffix")->setText(QStringLiteral("-high"));
    EXPECT_EQ(viewport.session().bakeSettings().highPolySuffix, "-high");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("bark-high"));
    child<QLineEdit>(*dialog, "ignoreSuffix")->setText(QString());
    EXPECT_EQ(viewport.session().bakeSettings().ignoreBackfaceSuffix, "");
    EXPECT_EQ(viewport.session().bakeSettings().lowPolySuffix, "-low");
}

// The ID source edits the set that is active when the user chooses, and the combo box shows that
// set's source through set changes and undo.
TEST_F(BakeDialogWidgetTest, IdSourceFollowsTheActiveSet)
{
    auto* combo = child<QComboBox>(*dialog, "idSource");
    auto choose = [&](int index) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    };
    choose(1);
    EXPECT_EQ(project->textureSets[0].idSource, 1);
    EXPECT_EQ(project->undoStack.undoText(), QByteArray("Set ID Map Source"));

    // The user switches sets after the window was built: the choice goes to the new one.
    project->setActiveTextureSetIndex(2);
    emit project->notifier->activeSetChanged(2);
    EXPECT_EQ(combo->currentIndex(), 0);
    choose(1);
    EXPECT_EQ(project->textureSets[2].idSource, 1);
    EXPECT_EQ(project->textureSets[1].idSource, 0);

    // An undo announces the change; the combo box shows the restored source.
    project->undoStack.undo();
    EXPECT_EQ(project->textureSets[2].idSource, 0);
    EXPECT_EQ(combo->currentIndex(), 0);
    project->undoStack.redo();
    EXPECT_EQ(combo->currentIndex(), 1);
    project->setActiveTextureSetIndex(1);
    emit project->notifier->activeSetChanged(1);
    EXPECT_EQ(combo->currentIndex(), 0);

    // Choosing the current item is still a step; without an active set nothing is pushed.
    const size_t steps = project->undoStack.undoCommands.size();
    choose(0);
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    project->activeTextureSetIndex = -1;
    choose(1);
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);

    // Another project: the combo box shows its active set's source.
    auto other = test::projectWithSets({"Other"});
    other->textureSets[0].idSource = 1;
    dialog->setProject(other.get());
    EXPECT_EQ(combo->currentIndex(), 1);
    dialog->setProject(project.get());
}

// The subtitle names the active set and its size, also after set changes and another project.
TEST_F(BakeDialogWidgetTest, SubtitleFollowsTheActiveSet)
{
    auto* subtitle = child<QLabel>(*dialog, "bakeSubtitle");
    EXPECT_EQ(subtitle->text(), QStringLiteral("Body · 16×16"));
    EXPECT_EQ(subtitle->textFormat(), Qt::PlainText);
    project->setActiveTextureSetIndex(1);
    emit project->notifier->activeSetChanged(1);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Head · 16×16"));
    auto other = test::projectWithSets({"<b>Bold</b>"}, 32);
    dialog->setProject(other.get());
    EXPECT_EQ(subtitle->text(), QStringLiteral("<b>Bold</b> · 32×32"));
    other->activeTextureSetIndex = -1;
    dialog->setProject(nullptr);
    dialog->setProject(other.get());
    EXPECT_EQ(subtitle->text(), QString());
}

// Names and paths from files are never read as markup.
TEST_F(BakeDialogWidgetTest, NamesFromFilesArePlainText)
{
    auto other = test::projectWithSets({"<img src=\"/etc/x.png\">"});
    dialog->setProject(other.get());
    bool found = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<img src=\"/etc/x.png\">")) {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(child<QLabel>(*dialog, "bakeStatus")->textFormat(), Qt::PlainText);
    dialog->setProject(project.get());
}

// Clearing the high-poly bakes clears the maps that depend on the high poly, as one undo step, and
// announces it also when nothing was cleared.
TEST_F(BakeDialogWidgetTest, ClearingHighPolyBakes)
{
    QSignalSpy announced(dialog.get(), &BakeDialog::bakeStatusInvalidated);
    auto bake = [&](int set, std::vector<BakedMap> maps) {
        for (BakedMap m : maps)
            project->textureSets[size_t(set)].status[size_t(m)] = BakedMapStatus::Baked;
    };
    auto statuses = [&](int set) {
        std::string s;
        for (BakedMapStatus status : project->textureSets[size_t(set)].status)
            s += status == BakedMapStatus::Baked ? 'B' : '-';
        return s;
    };

    // Position and ID only: nothing to clear, no step, still announced.
    bake(0, {BakedMap::Position, BakedMap::MaterialID});
    dialog->invalidateHighPolyBakes();
    EXPECT_EQ(announced.count(), 1);
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
    EXPECT_EQ(statuses(0), "----B-B");

    bake(0, {BakedMap::Normal, BakedMap::AO, BakedMap::Thickness});
    bake(2, {BakedMap::WorldNormal, BakedMap::Curvature, BakedMap::Position});
    project->textureSets[2].bakeResolution = 32;
    dialog->invalidateHighPolyBakes();
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(statuses(0), "----B-B");
    EXPECT_EQ(statuses(1), "-------");
    EXPECT_EQ(statuses(2), "----B--");
    EXPECT_FALSE(project->textureSets[0].linked[0]);
    ASSERT_EQ(project->undoStack.undoCommands.size(), 1u);
    EXPECT_EQ(project->undoStack.undoText(), QByteArray("Bake Mesh Maps"));
    const auto* step = dynamic_cast<const BakeCommand*>(project->undoStack.undoCommands.back().get());
    ASSERT_NE(step, nullptr);
    std::vector<std::pair<int, int>> entries;
    for (const BakeCommand::Entry& e : step->entries()) {
        entries.emplace_back(e.setIndex, e.map);
        EXPECT_EQ(e.before.state.status, 1);
        EXPECT_EQ(e.after.state.status, 0);
        EXPECT_EQ(e.before.bakeResolution, e.after.bakeResolution);
    }
    EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {0, 5}, {2, 1}, {2, 3}}));

    project->undoStack.undo();
    EXPECT_EQ(statuses(0), "B-B-BBB");
    EXPECT_EQ(statuses(2), "-B-BB--");
    EXPECT_TRUE(project->textureSets[0].linked[0]);
    project->undoStack.redo();
    EXPECT_EQ(statuses(0), "----B-B");

    // Without a viewport the states are cleared in the model and no step is made.
    bake(1, {BakedMap::AO});
    test::FakeWindowContext loneContext;
    loneContext.shownProject = project.get();
    BakeDialog lone(loneContext);
    lone.invalidateHighPolyBakes();
    EXPECT_EQ(statuses(1), "-------");
    EXPECT_EQ(project->undoStack.undoCommands.size(), 1u);
}

// Browse and Clear through the file picker: a cancelled picker changes nothing; a chosen file
// becomes the project's path, clears the high-poly bakes and raises the unsaved mark.
TEST_F(BakeDialogWidgetTest, BrowseAndClearTheHighPolyAssignment)
{
    QString answer;
    dialog->pickHighPolyFile = [&](QWidget*) { return answer; };
    dialog->loadHighPolyFile = [](const std::string&, std::string& error) {
        error = "not loaded in this test";
        return std::shared_ptr<const Mesh>();
    };
    int hooked = 0;
    std::shared_ptr<const Mesh> handed = test::namedParts({"x"});
    viewport.session().readbacks.highPolyMeshSink = [&](std::shared_ptr<const Mesh> mesh) {
        ++hooked;
        handed = std::move(mesh);
    };
    QSignalSpy mutated(&viewport.session(), &DocumentSession::projectMutated);
    QSignalSpy announced(dialog.get(), &BakeDialog::bakeStatusInvalidated);
    project->textureSets[0].status[size_t(BakedMap::AO)] = BakedMapStatus::Baked;
    auto* path = child<QLineEdit>(*dialog, "highPolyPath");

    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    EXPECT_TRUE(project->highPolyPath.empty());
    EXPECT_EQ(mutated.count(), 0);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::AO)], BakedMapStatus::Baked);

    answer = QStringLiteral("/models/sculpt é.obj");
    project->highPolyMesh = test::namedParts({"old"});
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    EXPECT_EQ(project->highPolyPath, answer.toUtf8().toStdString());
    EXPECT_EQ(project->highPolyMesh, nullptr);
    EXPECT_EQ(path->text(), answer);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(handed, nullptr);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(project->textureSets[0].status[size_t(BakedMap::AO)], BakedMapStatus::NotBaked);
    const int afterBrowse = int(mutated.count());
    EXPECT_GE(afterBrowse, 1);
    EXPECT_TRUE(dialog->highPolyLoadPending()) << "the new file loads in the background";

    child<QPushButton>(*dialog, "highPolyClear")->click();
    EXPECT_TRUE(project->highPolyPath.empty());
    EXPECT_TRUE(path->text().isEmpty());
    EXPECT_EQ(path->placeholderText(), QStringLiteral("(none — self-bake)"));
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_GT(mutated.count(), afterBrowse) << "also with no map to clear";
}

// While the window's gate is closed (a save, an open, a stroke) the document edits of the window
// wait: the ID source goes back to the set's own, and Browse and Clear change nothing.
TEST_F(BakeDialogWidgetTest, DocumentEditsAskTheGate)
{
    test::FakeWindowContext& gate = context;
    gate.blocks = EditGate::kBlockStroke;
    int picks = 0;
    dialog->pickHighPolyFile = [&](QWidget*) {
        ++picks;
        return QStringLiteral("/models/high.obj");
    };
    project->highPolyPath = "/models/old.obj";
    auto* combo = child<QComboBox>(*dialog, "idSource");
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(project->textureSets[0].idSource, 0);
    child<QPushButton>(*dialog, "highPolyBrowse")->click();
    child<QPushButton>(*dialog, "highPolyClear")->click();
    EXPECT_EQ(picks, 0);
    EXPECT_EQ(project->highPolyPath, "/models/old.obj");
    EXPECT_TRUE(project->undoStack.undoCommands.empty());

    gate.blocks = EditGate::kEditFree;
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(project->textureSets[0].idSource, 1);
    child<QPushButton>(*dialog, "highPolyClear")->click();
    EXPECT_TRUE(project->highPolyPath.empty());
}

} // namespace
} // namespace tsln
