// The pre-lit diffuse page of the fill layer editor, offscreen without a viewport, driven through its
// sliders, dials, check boxes, swatches and group headers.
#include "FillLayerFixtures.h"
#include "KeptRowsFixtures.h"
#include "PageRowsSnapshot.h"
#include "PanelTestHelpers.h"
#include "support/MouseDrags.h"

#include "commands/LayerCommands.h"
#include "model/Layer.h"
#include "panels/kit/AngleDial.h"

#include <QScrollArea>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>

using namespace tsln;
using test::FillEditorFixture;

namespace {

// The control right after the label `text` in the same layout (the n-th such label, from 0).
template <typename W>
W* controlAfter(QWidget* root, const QString& text, int n = 0)
{
    // The search is recursive and matches the label's whole text, so "Opacity" does not match "AO
    // Opacity". Labels without a parent layout are passed over.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() != text || !label->parentWidget() || !label->parentWidget()->layout())
            continue;
        // Only the top layout of the label's parent is searched. A label in a nested layout gives
        // index -1, and a label in last place has nothing after it; both are skipped before n is
        // counted down.
        QLayout* layout = label->parentWidget()->layout();
        const int at = layout->indexOf(label);
        if (at < 0 || at + 1 >= layout->count())
            continue;
        // Counts down over usable matches. With n = 1 and the text "Color", the first match tests
        // 1 > 0 and is skipped, and the second tests 0 > 0 and is taken.
        if (n-- > 0)
            continue;
        // The first match that counts decides the result. If the item after it is a spacer or a
        // widget of another type, the cast gives null and the search does not go on to later
        // labels. Tests use a null result as proof that a row is not on the page.
        return dynamic_cast<W*>(layout->itemAt(at + 1)->widget());
    }
    return nullptr;
}

// Returns the first box with exactly this text, or null when there is none, which tick() reports
// as a failure.
QCheckBox* checkNamed(QWidget* root, const QString& text)
{
    for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
        if (box->text() == text)
            return box;
    }
    return nullptr;
}

// A click on a check box's indicator (a box as wide as its column takes clicks on its text only).
void tick(QCheckBox* box)
{
    // A fatal assertion leaves only this helper. The calling test is marked as failed but goes on
    // with its next statement.
    ASSERT_TRUE(box);
    // The click lands 6 pixels in from the left edge at half height, where the indicator is drawn,
    // whatever width the layout gives the box.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    // A tick can rebuild the page, so rows that were taken out are dropped here, and lookups after
    // this call find only the rows now shown. Pointers fetched before a tick may no longer be
    // valid.
    test::dropOldRows();
}

// Matches the end of the text because a header's text starts with a fold arrow that changes with
// its state: "DIFFUSE" finds the header both open and folded. The title must be specific enough,
// since the first match wins and "LIGHT" would fit two groups.
QToolButton* groupHeader(QWidget* root, const QString& upperTitle)
{
    for (QToolButton* b : root->findChildren<QToolButton*>()) {
        if (b->text().endsWith(upperTitle))
            return b;
    }
    return nullptr;
}

// The dials of the page, base light first: height, rotation, then the secondary light's.
std::vector<AngleDial*> dials(QWidget* root)
{
    // Each light rig on the page has two dials, so the size of the result also tells whether the
    // secondary light's rows are shown: 2 without them, 4 with them.
    std::vector<AngleDial*> found;
    for (AngleDial* d : root->findChildren<AngleDial*>())
        found.push_back(d);
    return found;
}

// Turns the fixture's top fill layer (id 3 in set 0) into a pre-lit one and opens its page. Tests
// change the parameters either through the widgets, which records undo steps, or directly through
// params(), which records none and needs a new target() or rebuild() before the page shows it.
struct PreLitFixture : FillEditorFixture
{
    PreLitFixture()
    {
        // The parameters must be in place before target() runs, because the page is built from
        // what the layer holds at that moment.
        layer().prelit = PreLitDiffuseParams{};
        target();
    }
    // Looks the layer up again on each call, so it stays right after undo and redo replace values.
    // It dereferences the result unchecked: call it only while layer 3 exists and has pre-lit
    // parameters.
    PreLitDiffuseParams& params() { return *layer().prelit; }
    // Takes fractions of the widget's width, so tests need not know its pixel size. Scaling by
    // width - 1 keeps 1.0 on the last pixel inside the widget: at a width of 301, 0.1 to 0.6 runs
    // from x = 30 to x = 180.
    void drag(QWidget* w, double from, double to)
    {
        const double y = w->height() / 2.0;
        test::dragAcross(w, QPointF(from * (w->width() - 1), y), QPointF(to * (w->width() - 1), y));
    }
};

TEST(FillLayerPreLitPageWidgetTest, DragsAreOneStepEachThatRestoresTheWholeParameterSet)
{
    PreLitFixture f;
    // A copy, not a reference, so that the edits below leave it alone and the last undo can be
    // compared with the whole starting set.
    const PreLitDiffuseParams original = f.params();
    ParamSlider* ao = controlAfter<ParamSlider>(f.editor, "AO Opacity");
    ASSERT_TRUE(ao);
    f.drag(ao, 0.1, 0.6);
    // Comparing the full list of names proves that the whole drag left one step, not one for each
    // mouse move.
    ASSERT_EQ(test::undoNames(f.project.undoStack), "Edit Pre-lit Diffuse");
    // The tolerance leaves room for the slider reading whole pixels.
    EXPECT_NEAR(f.params().aoOpacity, 0.6f, 0.01f);
    const PreLitDiffuseParams afterAo = f.params();

    // The base light's height dial, dragged from its top round to its right: one step.
    std::vector<AngleDial*> d = dials(f.editor);
    ASSERT_EQ(d.size(), 2u) << "the base light only";
    const QPointF centre = d[0]->rect().center();
    // Both points lie 20 pixels from the centre, inside the 48-pixel dial. The dial counts from
    // the top, so ending at the right means about 90 degrees.
    test::dragAcross(d[0], centre + QPointF(0, -20), centre + QPointF(20, 0));
    ASSERT_EQ(f.steps(), 2u);
    EXPECT_NEAR(f.params().baseLightElevation, 90.0f, 5.0f);

    // A second drag of the same slider is a step of its own.
    f.drag(ao, 0.6, 0.3);
    // The same slider changed the same field as in step 1, so this would stay at 2 if drags of one
    // control were merged across releases.
    ASSERT_EQ(f.steps(), 3u);

    f.undo();
    f.undo();
    // Two undos take back the second slider drag and then the dial drag, leaving the state after
    // the first drag. Comparing whole parameter sets also catches an undo that touches some other
    // field.
    EXPECT_EQ(f.params(), afterAo);
    f.undo();
    EXPECT_EQ(f.params(), original);
    f.redo();
    EXPECT_EQ(f.params(), afterAo);

    // "Number of Lights" stores whole numbers, rounded.
    auto* lights = controlAfter<ParamSlider>(f.editor, "Number of Lights");
    ASSERT_TRUE(lights);
    // Setting the value directly avoids depending on pixels: 3.6 lies between two counts and must
    // be stored as 4, not cut down to 3.
    lights->setValue(3.6);
    EXPECT_EQ(f.params().baseLightCount, 4);
}

TEST(FillLayerPreLitPageWidgetTest, CheckBoxesRebuildThePageAndColourPicksAreStepsOfTheirOwn)
{
    PreLitFixture f;
    // Written straight to the model, so the undo stack stays empty and the step counts below cover
    // only the clicks. Retargeting then builds the page without the gradient's rows.
    f.params().useGradient = false;
    f.target();
    EXPECT_FALSE(controlAfter<ParamSlider>(f.editor, "Dark Power"));

    // Fold "Diffuse" away, then tick "Use Gradient" and "Use Secondary Light".
    QToolButton* diffuse = groupHeader(f.editor, "DIFFUSE");
    ASSERT_TRUE(diffuse);
    QTest::mouseClick(diffuse, Qt::LeftButton);
    // U+25B8 is the right-pointing arrow of a folded group; U+25BE, checked after the rebuild, is
    // the down-pointing arrow of an open one.
    EXPECT_TRUE(diffuse->text().startsWith(QChar(0x25B8)));
    tick(checkNamed(f.editor, "Use Gradient"));
    EXPECT_TRUE(f.params().useGradient);
    EXPECT_TRUE(controlAfter<ParamSlider>(f.editor, "Dark Power")) << "the gradient's rows are shown";
    // Looked up again because the tick rebuilt the page, and the header found earlier may have
    // been taken out with its rows.
    diffuse = groupHeader(f.editor, "DIFFUSE");
    EXPECT_TRUE(diffuse->isChecked() && diffuse->text().startsWith(QChar(0x25BE)))
        << "a rebuild opens the groups again";
    tick(checkNamed(f.editor, "Use Secondary Light"));
    EXPECT_EQ(dials(f.editor).size(), 4u) << "the second light rig";
    ASSERT_EQ(f.steps(), 2u) << "each check box a step of its own";

    // Two picks of the base colour: two steps.
    f.dialogAnswers = {QColor(255, 0, 0), QColor(0, 255, 0)};
    // The swatch is searched for on each round, since the first pick may have replaced the row.
    // Each click uses up one answer from the front of the list, red first and then green.
    for (int i = 0; i < 2; ++i)
        f.clickSwatch(controlAfter<ClickableSwatch>(f.editor, "Base Color"));
    EXPECT_EQ(f.dialogTitles, (std::vector<QString>{"Color", "Color"}));
    EXPECT_EQ(f.params().baseColor, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    // Two ticks and two picks. Both picks write the same field and still count separately, which
    // the single undo back to red confirms.
    ASSERT_EQ(f.steps(), 4u);
    EXPECT_EQ(controlAfter<ClickableSwatch>(f.editor, "Base Color")->color(), QColor("#00ff00"));
    f.undo();
    EXPECT_EQ(f.params().baseColor, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
    f.undo();
    f.undo();
    // The two undos before this took back the red pick and then the secondary light's tick. The
    // gradient's tick, the oldest step, is still applied.
    EXPECT_FALSE(f.params().useSecondaryLight);
    EXPECT_EQ(dials(f.editor).size(), 2u);
}

TEST(FillLayerPreLitPageWidgetTest, AStalePageChangesNothingOnceItsLayerIsGone)
{
    PreLitFixture f;
    ParamSlider* ao = controlAfter<ParamSlider>(f.editor, "AO Opacity");
    // All four controls are fetched while the layer exists and used after it is gone. Nothing in
    // between retargets or rebuilds the editor, so they still belong to the page of the removed
    // layer.
    AngleDial* dial = dials(f.editor)[0];
    QCheckBox* gradient = checkNamed(f.editor, "Use Gradient");
    ClickableSwatch* swatch = controlAfter<ClickableSwatch>(f.editor, "Base Color");
    ASSERT_TRUE(ao && dial && gradient && swatch);
    f.project.undoStack.push(std::make_unique<RemoveLayerCommand>(&f.project, nullptr, 0, 3));
    // Read after the removal was pushed, so the removal's own step is part of the baseline and
    // anything above it comes from a stale control.
    const std::size_t steps = f.steps();
    const auto tree = f.project.textureSets[0].layerStack.layers;

    const QPointF at = ao->rect().center();
    // One wheel notch (120 units) sent directly to the slider, which needs neither focus nor a
    // real pointer position.
    QWheelEvent wheel(at, ao->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(ao, &wheel);
    test::clickAt(dial, dial->rect().center() + QPointF(15, 0));
    // A valid colour is kept ready so that, if the dialog opens, it does not answer with a cancel.
    // The unchanged layers then show that the pick itself was ignored.
    f.dialogAnswers = {QColor(1, 2, 3)};
    f.clickSwatch(swatch);
    tick(gradient);
    EXPECT_EQ(f.steps(), steps);
    EXPECT_EQ(f.project.textureSets[0].layerStack.layers, tree);
}

// A refresh of the pre-lit page builds only the groups whose rows changed: values, colours and
// angles are set in place; the secondary light's or the gradient's switch builds its own group
// again; another layer every row. After every change the page equals a page built fresh.
TEST(FillLayerPreLitPageWidgetTest, ARefreshBuildsOnlyTheGroupsThatChangedAndMatchesAFreshPage)
{
    PreLitFixture f;
    const std::uint32_t other = f.project.textureSets[0].layerStack.addFillLayer("Other", {1.0f, 1.0f, 1.0f, 1.0f}, 3);
    // The second layer is pre-lit too, so switching to it shows the same kind of page and the row
    // count stays comparable.
    f.layer(other).prelit = PreLitDiffuseParams{};
    f.target();
    struct Change
    {
        const char* what;
        std::function<void()> apply;
        // How many of the page's seven top-level rows must be new widgets after the refresh.
        int replaced;
    };
    // The changes build on each other: the colour and count of the secondary light only have rows
    // because the entry before switched it on. Turning both switches in one entry gives 2, one for
    // each group. The lambdas hold references to the fixture and the other layer's id, so they
    // must run inside this test.
    const Change changes[] = {
        {"nothing", [] {}, 0},
        {"values, a colour and an angle",
         [&] {
             f.params().aoOpacity = 0.125f;
             f.params().contrast = -0.5f;
             f.params().baseColor = {1.0f, 0.5f, 0.0f};
             f.params().baseLightAzimuth = 200.0f;
         },
         0},
        {"the secondary light on", [&] { f.params().useSecondaryLight = true; }, 1},
        {"its colour and count",
         [&] {
             f.params().secLightColor = {0.0f, 0.0f, 1.0f};
             f.params().secLightCount = 5;
         },
         0},
        {"the gradient off and the secondary light off",
         [&] {
             f.params().useGradient = !f.params().useGradient;
             f.params().useSecondaryLight = false;
         },
         2},
        {"another layer", [&] { f.editor->setTarget(0, other); }, 7},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const auto before = test::keptRowsOf(*f.editor->layout());
        // The section title, the note and the five groups make seven.
        ASSERT_EQ(before.size(), 7u);
        change.apply();
        f.editor->rebuild();
        // Before the rows taken out are freed, whose addresses new rows could take.
        EXPECT_EQ(test::replacedBetween(before, test::keptRowsOf(*f.editor->layout())), change.replaced);
        test::dropOldRows();

        // In a scroll area as the shown page, which gives the page its size.
        QScrollArea area;
        // The fresh editor shares the context and so reads the same project. The scroll area takes
        // ownership of it and both go at the end of each round.
        auto* fresh = new FillLayerEditor(f.context);
        area.setWidgetResizable(true);
        area.setWidget(fresh);
        // Same size as the fixture's area, so that sizes that depend on the width cannot make the
        // two descriptions differ.
        area.resize(f.area.size());
        area.show();
        // Asks the refreshed editor for its layer, so the last round compares pages of the other
        // layer without a special case.
        fresh->setTarget(0, f.editor->targetLayerId());
        EXPECT_EQ(test::described(*f.editor), test::described(*fresh));
    }
    // The first layer's base colour was set to orange above, so a swatch left over from its page
    // would show here.
    EXPECT_EQ(controlAfter<ClickableSwatch>(f.editor, "Base Color")->color(), QColor("#8c6b38"))
        << "the other layer's own colour";
}

// The page as it was built before its rows came from a table, with every group's rows shown.
const char* const kPreLitRows = R"rows(QVBoxLayout margins 10,10,10,10 spacing 6
  QLabel #sectionTitle [Pre-lit Diffuse]
  QLabel #noteLabel [Shaded base color generated from the baked maps (AO, World-Space Normal, Curvature, Position).] wraps
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 6
      QToolButton #preLitGroup [▾  DIFFUSE] checked
      QWidget
        QVBoxLayout margins 8,0,0,4 spacing 6
          QLabel #aboveLabel [Base Color]
          QFrame #colourSwatch height 20 colour #ff8000
          QLabel #aboveLabel [AO Opacity]
          tsln::ParamSlider height 18 value 1 shows[1.00] range 0..1
          QLabel #aboveLabel [AO Power]
          tsln::ParamSlider height 18 value 0.5 shows[0.50] range 0.1..4
          QLabel #sectionTitle [Shadow]
          QLabel #aboveLabel [Color]
          QFrame #colourSwatch height 20 colour #4d141f
          QLabel #aboveLabel [Opacity]
          tsln::ParamSlider height 18 value 0.5 shows[0.50] range 0..1
          QLabel #aboveLabel [Power]
          tsln::ParamSlider height 18 value 0.5 shows[0.50] range 0.05..4
          QLabel #sectionTitle [Curvature]
          QLabel #aboveLabel [Color]
          QFrame #colourSwatch height 20 colour #ffffff
          QLabel #aboveLabel [Opacity]
          tsln::ParamSlider height 18 value 0.25 shows[0.25] range 0..1
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 6
      QToolButton #preLitGroup [▾  BASE LIGHT] checked
      QWidget
        QVBoxLayout margins 8,0,0,4 spacing 6
          QLabel #aboveLabel [Color]
          QFrame #colourSwatch height 20 colour #ffc773
          QWidget
            QHBoxLayout margins 0,0,0,0 spacing 14
              QWidget
                QVBoxLayout margins 0,0,0,0 spacing 2
                  (next align 4)
                  QLabel #aboveLabel [Height]
                  (next align 4)
                  tsln::AngleDial width 48 height 48 angle 36
              QWidget
                QVBoxLayout margins 0,0,0,0 spacing 2
                  (next align 4)
                  QLabel #aboveLabel [Rotation]
                  (next align 4)
                  tsln::AngleDial width 48 height 48 angle 0
              (next stretch 1)
              spacer
          QLabel #aboveLabel [Exponent]
          tsln::ParamSlider height 18 value 0.17 shows[0.17] range 0..1
          QLabel #aboveLabel [Number of Lights]
          tsln::ParamSlider height 18 value 5 shows[5] range 1..8
          QLabel #aboveLabel [Opacity]
          tsln::ParamSlider height 18 value 0.15 shows[0.15] range 0..1
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 6
      QToolButton #preLitGroup [▾  SECONDARY LIGHT] checked
      QWidget
        QVBoxLayout margins 8,0,0,4 spacing 6
          QCheckBox [Use Secondary Light] checked
          QLabel #aboveLabel [Color]
          QFrame #colourSwatch height 20 colour #ff0000
          QWidget
            QHBoxLayout margins 0,0,0,0 spacing 14
              QWidget
                QVBoxLayout margins 0,0,0,0 spacing 2
                  (next align 4)
                  QLabel #aboveLabel [Height]
                  (next align 4)
                  tsln::AngleDial width 48 height 48 angle 155
              QWidget
                QVBoxLayout margins 0,0,0,0 spacing 2
                  (next align 4)
                  QLabel #aboveLabel [Rotation]
                  (next align 4)
                  tsln::AngleDial width 48 height 48 angle 200
              (next stretch 1)
              spacer
          QLabel #aboveLabel [Exponent]
          tsln::ParamSlider height 18 value 0.2 shows[0.20] range 0..1
          QLabel #aboveLabel [Number of Lights]
          tsln::ParamSlider height 18 value 1 shows[1] range 1..8
          QLabel #aboveLabel [Opacity]
          tsln::ParamSlider height 18 value 1 shows[1.00] range 0..1
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 6
      QToolButton #preLitGroup [▾  GRADIENT] checked
      QWidget
        QVBoxLayout margins 8,0,0,4 spacing 6
          QCheckBox [Use Gradient] checked
          QCheckBox [Invert] unchecked
          QLabel #aboveLabel [Dark Color]
          QFrame #colourSwatch height 20 colour #732ef2
          QLabel #aboveLabel [Dark Power]
          tsln::ParamSlider height 18 value 0.75 shows[0.75] range 0..1
          QLabel #aboveLabel [Light Color]
          QFrame #colourSwatch height 20 colour #ff9900
          QLabel #aboveLabel [Light Power]
          tsln::ParamSlider height 18 value 0.25 shows[0.25] range 0..1
  QWidget
    QVBoxLayout margins 0,0,0,0 spacing 6
      QToolButton #preLitGroup [▾  POST PROCESS] checked
      QWidget
        QVBoxLayout margins 8,0,0,4 spacing 6
          QLabel #aboveLabel [Contrast]
          tsln::ParamSlider height 18 value 0 shows[0.00] range -1..1
          QLabel #aboveLabel [Brightness]
          tsln::ParamSlider height 18 value 0 shows[0.00] range -1..1
          QLabel #aboveLabel [Saturation]
          tsln::ParamSlider height 18 value 0 shows[0.00] range 0..2
  (next stretch 1)
  spacer
)rows";

// Each control in page order, the step its edit makes and the fields it changes.
const char* const kPreLitSteps = R"rows(QFrame: Edit Pre-lit Diffuse (baseColor)
tsln::ParamSlider: Edit Pre-lit Diffuse (aoOpacity)
tsln::ParamSlider: Edit Pre-lit Diffuse (aoPower)
QFrame: Edit Pre-lit Diffuse (shadowColor)
tsln::ParamSlider: Edit Pre-lit Diffuse (shadowOpacity)
tsln::ParamSlider: Edit Pre-lit Diffuse (shadowPower)
QFrame: Edit Pre-lit Diffuse (curvatureColor)
tsln::ParamSlider: Edit Pre-lit Diffuse (curvatureOpacity)
QFrame: Edit Pre-lit Diffuse (baseLightColor)
tsln::AngleDial: Edit Pre-lit Diffuse (baseLightElevation)
tsln::AngleDial: Edit Pre-lit Diffuse (baseLightAzimuth)
tsln::ParamSlider: Edit Pre-lit Diffuse (baseLightExponent)
tsln::ParamSlider:  ()
tsln::ParamSlider: Edit Pre-lit Diffuse (baseLightOpacity)
QCheckBox [Use Secondary Light]: Edit Pre-lit Diffuse (useSecondaryLight)
QFrame: Edit Pre-lit Diffuse (secLightColor)
tsln::AngleDial: Edit Pre-lit Diffuse (secLightElevation)
tsln::AngleDial: Edit Pre-lit Diffuse (secLightAzimuth)
tsln::ParamSlider: Edit Pre-lit Diffuse (secLightExponent)
tsln::ParamSlider: Edit Pre-lit Diffuse (secLightCount)
tsln::ParamSlider: Edit Pre-lit Diffuse (secLightOpacity)
QCheckBox [Use Gradient]: Edit Pre-lit Diffuse (useGradient)
QCheckBox [Invert]: Edit Pre-lit Diffuse (invertGradient)
QFrame: Edit Pre-lit Diffuse (gradientDarkColor)
tsln::ParamSlider: Edit Pre-lit Diffuse (darkGradientPower)
QFrame: Edit Pre-lit Diffuse (gradientLightColor)
tsln::ParamSlider: Edit Pre-lit Diffuse (lightGradientPower)
tsln::ParamSlider: Edit Pre-lit Diffuse (contrast)
tsln::ParamSlider: Edit Pre-lit Diffuse (brightness)
tsln::ParamSlider: Edit Pre-lit Diffuse (saturation)
)rows";

// The page as it was when its rows were first laid out from a table: every row's text, range and
// value in its place (values out of range shown clamped), and the step each control makes and the
// field it changes. Rebuilding the page's code moves none of it.
TEST(FillLayerPreLitPageWidgetTest, ThePageKeepsEveryRowTextRangeValueAndStep)
{
    PreLitFixture f;
    PreLitDiffuseParams& p = f.params();
    p.useSecondaryLight = true;
    p.useGradient = true;
    // Beyond the slider's 0..1 range, so the expected row reads 1.00. In the same way the
    // saturation of -3 below reads 0.00 in its 0..2 range.
    p.aoOpacity = 1.5f;
    // The expected steps have an empty entry for this slider: the edit made on it leaves the count
    // as it is, so no step is recorded and no field is listed.
    p.baseLightCount = 5;
    p.secLightAzimuth = 200.0f;
    // 0.5 becomes 128 of 255, hence #ff8000 in the expected rows.
    p.baseColor = {1.0f, 0.5f, 0.0f};
    p.saturation = -3.0f;
    f.target();
    const std::string rows = test::pageRows(*f.editor).text;
    // Compared inside EXPECT_TRUE so that a failure prints the first difference rather than both
    // long texts.
    EXPECT_TRUE(rows == kPreLitRows) << test::firstDifference(kPreLitRows, rows);

    const std::string steps = test::editSteps(
        [&] {
            // Assigned, not appended: an edit that opens no dialog leaves its answer unused, and
            // answers would otherwise pile up. The colour differs from each swatch on the page, so
            // every pick changes its field.
            f.dialogAnswers = {QColor(10, 20, 30)};
            f.editor->rebuild();
            test::dropOldRows();
            return f.editor;
        },
        f.project.undoStack, [&] { f.undo(); },
        [&] {
            // Calling the outer function copies the parameters into the inner one, which compares
            // that copy with the current values when it is called later. The copy has to be taken
            // before the edit.
            return [&f, before = f.params()] {
                std::string keys;
                for (const ParamField<PreLitDiffuseParams>& row : kParamTable<PreLitDiffuseParams>) {
                    // Null for rows that are not colours. For colour rows it points to a member
                    // pointer, hence the double star below: one belongs to the .* operator, the
                    // other follows the pointer.
                    const auto* colour = std::get_if<std::array<float, 3> PreLitDiffuseParams::*>(&row.member);
                    if (paramValue(row, before) != paramValue(row, f.params()) ||
                        (colour && before.**colour != f.params().**colour))
                        keys += std::string(keys.empty() ? "" : " ") + row.key;
                }
                return keys;
            };
        });
    EXPECT_TRUE(steps == kPreLitSteps) << test::firstDifference(kPreLitSteps, steps);
}

} // namespace
