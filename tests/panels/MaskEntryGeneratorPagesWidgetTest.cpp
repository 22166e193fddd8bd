// The generator pages of the mask entry editor offscreen without a viewport, on projects built
// here: the pages of the mesh-map generators and the fill walked from one table, the axis combos,
// the light page's dials and sliders, and the colour selection page with its colour steps.
#include "LayersPanelFixtures.h"
#include "MaskEntryEditorFixture.h"
#include "PanelTestHelpers.h"
#include "support/MouseDrags.h"

#include "model/Layer.h"
#include "model/Project.h"
#include "panels/MaskEntryEditor.h"
#include "panels/PanelContext.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ParamSlider.h"
#include "viewport/Viewport3D.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <string>

using namespace tsln;

namespace mask_entry_generator_pages_test {

// One set "Body" with a paint layer whose mask holds one generator of every type the pages show,
// entry id = generator type + 1, and a second colour selection (id 20) that is the mask's active
// entry.
struct GeneratorPageFixture : test::MaskEntryEditorFixture
{
    // The mask is filled while the set is still a local value, because open() takes it over by
    // move; everything after that goes through project. makeMaskGeneratorEntry supplies each
    // entry's default parameters, and the tests compare the pages against those defaults.
    GeneratorPageFixture()
    {
        TextureSet set = test::setOf("Body", {test::masked(test::paint("Paint"), false)});
        LayerMask& mask = *set.layerStack.layers[0].mask;
        mask.stack.clear();
        for (GeneratorType type :
             {GeneratorType::CurvatureWear, GeneratorType::AOCavity, GeneratorType::Slope, GeneratorType::Position,
              GeneratorType::Fill, GeneratorType::Thickness, GeneratorType::Light, GeneratorType::ColorSelection}) {
            MaskEntry e = makeMaskGeneratorEntry(type);
            e.id = std::uint32_t(type) + 1;
            mask.stack.push_back(e);
        }
        MaskEntry other = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
        other.id = 20;
        mask.stack.push_back(other);
        mask.activeEntryId = 20;
        // One past id 20, so an entry added to this mask would not be given an id already in use
        // here.
        mask.nextEntryId = 21;
        open(std::move(set));
    }

    std::uint32_t layerId() const { return project.textureSets[0].layerStack.layers[0].id; }
    // A linear search that returns the first match by reference into the mask's stack, so the
    // reference holds only while that vector isn't erased from or reallocated. An unknown id
    // throws, which fails the test at once instead of handing back something to be checked.
    MaskEntry& entry(std::uint32_t id)
    {
        for (MaskEntry& e : project.textureSets[0].layerStack.layers[0].mask->stack)
            if (e.id == id)
                return e;
        throw std::logic_error("no such entry");
    }
    // Finds the entry through the "type + 1" id rule and returns its parameters by reference.
    // std::get throws std::bad_variant_access if the entry holds another alternative. Tests keep
    // this reference across edits and undos and read it again, so they depend on the entry and its
    // parameters staying where they are in memory.
    template <typename P>
    P& params(GeneratorType type)
    {
        return std::get<P>(entry(std::uint32_t(type) + 1).params);
    }
    // Points the editor at a mask entry of the first layer in set 0, then runs dropOldRows before
    // anyone searches the body. Calling it again for the same entry is how tests bring the page up
    // to date after writing to the parameters directly.
    void show(std::uint32_t id)
    {
        editor->setTarget({0, layerId(), EntryStack::Mask, id});
        test::dropOldRows();
    }
    void show(GeneratorType type) { show(std::uint32_t(type) + 1); }
    QWidget* body() const { return editor->body(); }
    // Looks a control up by the label of its row and by widget type. The result is null when the
    // page has no such row, as with "Invert" on the Fill page, so callers either test it or assert
    // it. Look it up again after a change that may rebuild the page.
    template <typename W>
    W* control(const char* label) const
    {
        return test::labelledControl<W>(body(), QString::fromUtf8(label));
    }
    // Counts commands on the undo stack. An edit merged into the previous command leaves this
    // number unchanged, and that is how the tests tell one step from several.
    std::size_t steps() const { return project.undoStack.undoCommands.size(); }
    std::string topName() const
    {
        return project.undoStack.undoCommands.empty() ? "" : project.undoStack.undoCommands.back()->name();
    }
    // Only direct children of the body are searched, so labels nested inside row widgets don't
    // count. The last one in child order is taken as the closing note; with no labels the result
    // is a null string.
    QString lastNote() const
    {
        const QList<QLabel*> labels = body()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        return labels.isEmpty() ? QString() : labels.back()->text();
    }
};

// Reads a parameter by its row label through the same kParamTable that describes the fields,
// whatever type the entry holds. Every value comes back as float, so a checkbox reads as 0 or 1.
float fieldAt(const MaskEntry& entry, const char* label)
{
    // NaN compares unequal to everything, so a label that matches no row, or an entry without
    // parameters, makes the caller's comparison fail instead of passing by chance on 0.
    float out = std::numeric_limits<float>::quiet_NaN();
    std::visit(
        [&](const auto& params) {
            using P = std::decay_t<decltype(params)>;
            // std::monostate stands for an entry without parameters. The constexpr branch keeps
            // kParamTable from being instantiated for it.
            if constexpr (!std::is_same_v<P, std::monostate>) {
                // Rows may have a null label, which has to be ruled out before the std::string is
                // built from it. The loop doesn't stop at a match, so if two rows shared a label
                // the later one would win.
                for (const ParamField<P>& row : kParamTable<P>)
                    if (row.label && std::string(row.label) == label)
                        out = float(paramValue(row, params));
            }
        },
        entry.params);
    return out;
}

TEST(MaskEntryGeneratorPagesWidgetTest, TheMeshMapPagesFollowTheirTable)
{
    struct Slider
    {
        const char* label;
        double minimum;
        double maximum;
        const char* shown; // the text of the default value
        const char* undoName;
    };
    struct Case
    {
        GeneratorType type;
        // All row labels of the page from top to bottom, including combos and checkboxes that have
        // no entry in sliders.
        QStringList rows;
        std::vector<Slider> sliders;
        const char* note; // the closing note; null for none
    };
    // Defaults, ranges and undo names are spelled out here and not taken from kParamTable, so a
    // change to that table shows up as a failure. The same label can differ by page: "Balance"
    // starts at 0.00 for Curvature Wear but at 0.50 for AO Cavity. The colour selection type has
    // tests of its own below.
    const Case cases[] = {
        {GeneratorType::CurvatureWear,
         {"Contrast", "Balance", "Mode", "Range", "Softness", "Invert"},
         {{"Contrast", 0, 1, "0.50", "Edit Contrast"},
          {"Balance", 0, 1, "0.00", "Edit Balance"},
          {"Range", 0.05, 1, "0.50", "Edit Curvature Range"},
          {"Softness", 0, 1, "0.00", "Edit Softness"}},
         "Reads Curvature bake. Bake it from the Bake dialog first if Curvature is empty."},
        {GeneratorType::AOCavity,
         {"Contrast", "Balance", "Gamma", "Softness", "Invert"},
         {{"Contrast", 0, 1, "0.50", "Edit Contrast"},
          {"Balance", 0, 1, "0.50", "Edit Balance"},
          {"Gamma", 0.25, 4, "1.00", "Edit Gamma"},
          {"Softness", 0, 1, "0.00", "Edit Softness"}},
         "Reads AO bake (cavity = bright). Bake it from the Bake dialog first."},
        {GeneratorType::Slope,
         {"Direction", "Contrast", "Balance", "Softness", "Invert"},
         {{"Contrast", 0, 1, "0.50", "Edit Contrast"},
          {"Balance", 0, 1, "0.50", "Edit Balance"},
          {"Softness", 0, 1, "0.00", "Edit Softness"}},
         "Reads WorldNormal bake. Bake it from the Bake dialog first."},
        {GeneratorType::Position,
         {"Axis", "Position", "Contrast", "Invert"},
         {{"Position", 0, 1, "0.50", "Edit Position"}, {"Contrast", 0, 1, "0.50", "Edit Contrast"}},
         "Reads Position bake. Bake it from the Bake dialog first."},
        {GeneratorType::Fill, {"Fill"}, {{"Fill", 0, 1, "1.00", "Edit Fill Value"}}, nullptr},
        {GeneratorType::Thickness,
         {"Contrast", "Balance", "Gamma", "Invert"},
         {{"Contrast", 0, 1, "0.50", "Edit Contrast"},
          {"Balance", 0, 1, "0.50", "Edit Balance"},
          {"Gamma", 0.25, 4, "1.00", "Edit Gamma"}},
         "Reads Thickness bake (thin = dark, thick = bright). Bake it from the Bake dialog first."},
        {GeneratorType::Light,
         {"Horizontal", "Vertical", "Contrast", "Balance", "Softness", "Invert"},
         {{"Horizontal", 0, 360, "0", "Edit Light Azimuth"},
          {"Vertical", 0, 360, "45", "Edit Light Elevation"},
          {"Contrast", 0, 1, "0.50", "Edit Contrast"},
          {"Balance", 0, 1, "0.50", "Edit Balance"},
          {"Softness", 0, 1, "0.00", "Edit Softness"}},
         "Directional light off the WorldNormal bake. Drag the dial to aim it. For self-shadowing, stack an AO "
         "Cavity entry below with Multiply."},
    };
    GeneratorPageFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        f.show(c.type);
        // Compares the whole list, so a missing, extra or reordered row fails.
        EXPECT_EQ(test::rowLabels(f.body()), c.rows);
        if (c.note)
            EXPECT_EQ(f.lastNote(), c.note);
        // Covers every label in the body, nested ones too. Plain text means Qt shows the
        // characters as they are and never reads them as markup.
        for (QLabel* label : f.body()->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        // A copy, not a reference: it has to keep the values from before the edits for the
        // comparison after the last undo.
        const MaskEntry before = f.entry(std::uint32_t(c.type) + 1);
        for (const Slider& s : c.sliders) {
            SCOPED_TRACE(s.label);
            auto* slider = f.control<ParamSlider>(s.label);
            ASSERT_TRUE(slider);
            // Has to be read before the pushes below, which leave the slider at its minimum.
            EXPECT_EQ(slider->displayText(), s.shown);
            // Pushed past both ends, it stops at the row's range, as one merged step.
            const std::size_t steps = f.steps();
            // Going to the maximum first guarantees a real change even when the default already is
            // the minimum. Curvature's Balance goes 0 to 1 and back to 0, still one step; Gamma
            // gets 1004, stops at 4, then gets -999.75 and stops at 0.25. Where the default is the
            // maximum, as for Fill, the second push makes the step.
            slider->setValue(s.maximum + 1000.0);
            slider->setValue(s.minimum - 1000.0);
            ASSERT_EQ(f.steps(), steps + 1);
            EXPECT_EQ(f.topName(), s.undoName);
            EXPECT_FLOAT_EQ(fieldAt(f.entry(std::uint32_t(c.type) + 1), s.label), float(s.minimum));
            // Closes the merge window so that the next slider's edit starts a new command and the
            // step count for it is right.
            f.project.undoStack.mergeOpen = false;
        }
        // Invert: each toggle is a step of its own.
        if (auto* invert = f.control<QCheckBox>("Invert")) {
            // The box starts unchecked, so two clicks go to 1 and back to 0. The first undo below
            // takes back only the second click and must show 1, which proves the clicks weren't
            // merged; the second undo returns to the unchecked state.
            const std::size_t steps = f.steps();
            invert->click();
            invert->click();
            ASSERT_EQ(f.steps(), steps + 2);
            EXPECT_EQ(f.topName(), "Toggle Invert");
            EXPECT_FLOAT_EQ(fieldAt(f.entry(std::uint32_t(c.type) + 1), "Invert"), 0.0f);
            f.project.undoStack.undo();
            EXPECT_FLOAT_EQ(fieldAt(f.entry(std::uint32_t(c.type) + 1), "Invert"), 1.0f);
            f.project.undoStack.undo();
        }
        // Undo takes every step back to the entry as it was.
        while (!f.project.undoStack.undoCommands.empty())
            f.project.undoStack.undo();
        EXPECT_EQ(f.entry(std::uint32_t(c.type) + 1), before);
        // Leaves both the undo and the redo list empty, so each page starts from the same state as
        // the first.
        f.project.undoStack.redoCommands.clear();
    }

    // An entry holding other parameters than its type: sliders rest at their minimum and edits
    // change nothing.
    f.entry(1).params = GenFillParams{0.7f};
    // Id 1 is the Curvature Wear entry. The page is chosen by the entry's type, so Contrast,
    // Invert and Mode are still there even though the parameters now belong to a fill.
    f.show(1);
    auto* contrast = f.control<ParamSlider>("Contrast");
    ASSERT_TRUE(contrast);
    EXPECT_EQ(contrast->displayText(), "0.00");
    contrast->setValue(0.8);
    f.control<QCheckBox>("Invert")->click();
    f.control<QComboBox>("Mode")->setCurrentIndex(2);
    EXPECT_EQ(f.steps(), 0u);
    // The fill's own value must survive: none of the three edits may write through to parameters
    // of another type.
    EXPECT_EQ(std::get<GenFillParams>(f.entry(1).params).value, 0.7f);
}

TEST(MaskEntryGeneratorPagesWidgetTest, AxisAndModeCombosShowAndStoreTheirItems)
{
    using Axis = std::array<float, 3>;
    struct Case
    {
        GeneratorType type;
        const char* label;
        Axis stored;
        const char* shown;
    };
    // The component with the largest magnitude decides the item. On the Slope page its sign
    // counts: {0.9, -0.6, 0} would be the X axis by size alone, so see the expected text in each
    // row for the exact choice; on the Position page the sign is dropped, so -0.9 shows "X". Ties
    // go to Y when it takes part, otherwise to Z over X, and a zero vector shows "Y".
    const Case cases[] = {
        {GeneratorType::Slope, "Direction", {0.3f, 0.3f, 0.9f}, "+Z"},
        {GeneratorType::Slope, "Direction", {0.4f, 0.4f, 0.4f}, "+Y (top)"},
        {GeneratorType::Slope, "Direction", {0.9f, -0.6f, 0.0f}, "-Y (bottom)"},
        {GeneratorType::Slope, "Direction", {-0.8f, 0.0f, 0.6f}, "-X"},
        {GeneratorType::Slope, "Direction", {0.0f, 0.0f, -1.0f}, "-Z"},
        {GeneratorType::Position, "Axis", {1.0f, 1.0f, 0.5f}, "Y"},
        {GeneratorType::Position, "Axis", {1.0f, 0.5f, 1.0f}, "Z"},
        {GeneratorType::Position, "Axis", {-0.9f, 0.1f, 0.1f}, "X"},
        {GeneratorType::Position, "Axis", {0.0f, 0.0f, 0.0f}, "Y"},
    };
    GeneratorPageFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown));
        // Written straight into the parameters, so no undo step comes from the setup and the zero
        // count after the loop speaks for the page alone. The page has to be shown after the write
        // to pick up the new vector.
        Axis& axis = c.type == GeneratorType::Slope ? f.params<GenSlopeParams>(c.type).axis
                                                    : f.params<GenPositionParams>(c.type).axis;
        axis = c.stored;
        f.show(c.type);
        EXPECT_EQ(f.control<QComboBox>(c.label)->currentText(), c.shown);
        // Off-axis vectors must stay as they are: selecting the matching combo item while the page
        // is filled must not count as a user's pick.
        EXPECT_EQ(axis, c.stored) << "showing rewrote the vector";
    }
    EXPECT_EQ(f.steps(), 0u);

    // A pick stores the item's exact vector as one step each, undone exactly.
    struct Pick
    {
        GeneratorType type;
        const char* label;
        const char* item;
        const char* undoName;
        Axis stored;
    };
    // Each pick differs from the item showing at that moment, because a QComboBox reports no
    // change when its current index is set again. Slope starts at "+Y (top)" from the vector
    // below, and Position at "Y" from the zero vector left by the last case above.
    const Pick picks[] = {
        {GeneratorType::Slope, "Direction", "-X", "Pick Slope Axis", {-1, 0, 0}},
        {GeneratorType::Slope, "Direction", "+Z", "Pick Slope Axis", {0, 0, 1}},
        {GeneratorType::Position, "Axis", "Z", "Pick Position Axis", {0, 0, 1}},
        {GeneratorType::Position, "Axis", "X", "Pick Position Axis", {1, 0, 0}},
    };
    // An off-axis start vector that no item stores, so the undo check can tell an exact restore
    // from a snap to the nearest axis.
    f.params<GenSlopeParams>(GeneratorType::Slope).axis = {0.1f, 0.9f, 0.1f};
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.item);
        f.show(p.type);
        auto* combo = f.control<QComboBox>(p.label);
        const std::size_t steps = f.steps();
        combo->setCurrentIndex(combo->findText(p.item));
        ASSERT_EQ(f.steps(), steps + 1);
        EXPECT_EQ(f.topName(), p.undoName);
        // Looked up after the pick, so it reads what the combo has just stored.
        const Axis& axis = p.type == GeneratorType::Slope ? f.params<GenSlopeParams>(p.type).axis
                                                          : f.params<GenPositionParams>(p.type).axis;
        EXPECT_EQ(axis, p.stored);
    }
    // One undo per entry of picks; the count must grow with that table. Afterwards the undo stack
    // is empty again, which the step count of 2 further down relies on.
    for (int i = 0; i < 4; ++i)
        f.project.undoStack.undo();
    EXPECT_EQ(f.params<GenSlopeParams>(GeneratorType::Slope).axis, (Axis{0.1f, 0.9f, 0.1f}));
    EXPECT_EQ(f.params<GenPositionParams>(GeneratorType::Position).axis, (Axis{0.0f, 0.0f, 0.0f}));
    f.project.undoStack.redoCommands.clear();

    // A curvature mode of 7 shows "Both" and stays 7 until the user picks an item.
    auto& curvature = f.params<GenCurvatureWearParams>(GeneratorType::CurvatureWear);
    curvature.curvMode = 7;
    f.show(GeneratorType::CurvatureWear);
    auto* mode = f.control<QComboBox>("Mode");
    EXPECT_EQ(mode->currentText(), "Both");
    EXPECT_EQ(curvature.curvMode, 7);
    // Both picks count because index 0 isn't the "Both" item on show, and index 1 follows index 0.
    // Two picks on the same combo in a row must not merge the way slider edits do.
    mode->setCurrentIndex(0);
    mode->setCurrentIndex(1);
    EXPECT_EQ(curvature.curvMode, 1);
    EXPECT_EQ(f.steps(), 2u) << "each pick is a step";
    EXPECT_EQ(f.topName(), "Pick Curvature Mode");

    // The slope's Softness writes its falloff.
    f.show(GeneratorType::Slope);
    // The row label and the field name differ here, so this is checked on the field itself and not
    // through fieldAt.
    f.control<ParamSlider>("Softness")->setValue(0.6);
    EXPECT_FLOAT_EQ(f.params<GenSlopeParams>(GeneratorType::Slope).falloff, 0.6f);
}

TEST(MaskEntryGeneratorPagesWidgetTest, LightDialsAndSlidersMirrorEachOtherOneStepPerDrag)
{
    GeneratorPageFixture f;
    auto& light = f.params<GenLightParams>(GeneratorType::Light);
    f.show(GeneratorType::Light);
    // findChildren returns the dials in child order, so the horizontal one comes first. The 45
    // degree default read from the second dial confirms which is which.
    const QList<AngleDial*> dials = f.body()->findChildren<AngleDial*>();
    ASSERT_EQ(dials.size(), 2);
    AngleDial* azimuthDial = dials[0];
    AngleDial* elevationDial = dials[1];
    EXPECT_FLOAT_EQ(elevationDial->value(), 45.0f);
    auto* azimuth = f.control<ParamSlider>("Horizontal");
    auto* elevation = f.control<ParamSlider>("Vertical");
    ASSERT_TRUE(azimuth && elevation);

    // A drag around the dial: one step, the slider following every move.
    const QPointF centre = QRectF(azimuthDial->rect()).center();
    // A third of the width keeps the pointer inside the dial but well off its centre, where a
    // small movement would swing the angle widely.
    const double r = azimuthDial->width() / 3.0;
    // Widget y grows downwards, so (0, -r) is the top of the dial and (r, 0) its right side: a
    // quarter turn clockwise from 0 to 90 degrees. The 3 degree tolerance allows for pointer
    // positions.
    test::dragAcross(azimuthDial, centre + QPointF(0, -r), centre + QPointF(r, 0));
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.topName(), "Edit Light Azimuth");
    EXPECT_NEAR(light.azimuth, 90.0f, 3.0f);
    // Much tighter than the angle check above: the slider must show the stored value itself, not
    // an angle worked out separately.
    EXPECT_NEAR(azimuth->value(), double(light.azimuth), 1e-4);
    EXPECT_FALSE(f.editor->dragging());
    // A second drag is a second step.
    test::dragAcross(azimuthDial, centre + QPointF(r, 0), centre + QPointF(0, r));
    ASSERT_EQ(f.steps(), 2u);
    EXPECT_NEAR(light.azimuth, 180.0f, 3.0f);
    f.project.undoStack.undo();
    EXPECT_NEAR(light.azimuth, 90.0f, 3.0f);
    f.project.undoStack.redoCommands.clear();

    // The slider moves the dial; its current value is no step; 360 shows the dial at 0.
    f.project.undoStack.mergeOpen = false;
    // The opposite direction to the drags above: here the slider is the source and the dial
    // follows.
    elevation->setValue(120.0);
    EXPECT_FLOAT_EQ(elevationDial->value(), 120.0f);
    EXPECT_EQ(f.topName(), "Edit Light Elevation");
    EXPECT_FLOAT_EQ(light.elevation, 120.0f);
    const std::size_t steps = f.steps();
    // With merging closed, an unchanged count below means that no edit was made, not that one was
    // folded into the step before.
    f.project.undoStack.mergeOpen = false;
    // Stored behind the page's back, so setting the slider to 30 asks for the value the entry
    // already has, and that must not become a step.
    light.azimuth = 30.0f;
    azimuth->setValue(30.0);
    EXPECT_EQ(f.steps(), steps);
    // 360 is the end of the slider's range and is stored as 360, not wrapped to 0. Only the dial,
    // where both angles are the same position, shows 0.
    azimuth->setValue(360.0);
    EXPECT_EQ(azimuth->value(), 360.0);
    EXPECT_FLOAT_EQ(azimuthDial->value(), 0.0f);
    EXPECT_FLOAT_EQ(light.azimuth, 360.0f);
}

// Collects the texts of the colour rows in page order, finding rows by object name. Labels with
// empty text are left out, which leaves one R/G/B string per picked colour.
QStringList colourRowTexts(QWidget* body)
{
    QStringList texts;
    for (QWidget* row : body->findChildren<QWidget*>("idColourRow"))
        for (QLabel* label : row->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts;
}

// The first push button within the given colour row, or null when the page has fewer rows. The row
// index matches the colour's index in picked.
QPushButton* removeButton(QWidget* body, int row)
{
    const QList<QWidget*> rows = body->findChildren<QWidget*>("idColourRow");
    return row < rows.size() ? rows[row]->findChild<QPushButton*>() : nullptr;
}

TEST(MaskEntryGeneratorPagesWidgetTest, ColourSelectionStepsChangeSomethingOrAreNone)
{
    GeneratorPageFixture f;
    const std::uint32_t id = std::uint32_t(GeneratorType::ColorSelection) + 1;
    // Refers into the entry and is read after picks, removes and undos alike, until the entry is
    // erased at the end.
    auto& selection = f.params<GenColorSelectionParams>(GeneratorType::ColorSelection);
    f.show(id);
    auto* pick = f.body()->findChild<QPushButton*>("pickIdColour");
    ASSERT_TRUE(pick);
    EXPECT_FALSE(pick->isEnabled()) << "no viewport";
    EXPECT_EQ(pick->text(), "Pick color");
    EXPECT_TRUE(colourRowTexts(f.body()).isEmpty());
    // Matches the complete text and searches the body anew on each call, so it can be reused after
    // the page has been rebuilt.
    const auto hasLabel = [&](const QString& text) {
        for (QLabel* label : f.body()->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    };
    EXPECT_TRUE(hasLabel("(no colours picked)"));

    // Picks land on the entry shown, not on the mask's active entry; each is a step of its own.
    emit f.context.idColorPicked(QColor::fromRgbF(1.0f, 0.5f, 0.0f));
    // An added colour builds the page again, so the old rows have to be gone before the body is
    // searched.
    test::dropOldRows();
    emit f.context.idColorPicked(QColor::fromRgbF(0.0f, 0.0f, 1.0f));
    test::dropOldRows();
    ASSERT_EQ(selection.picked.size(), 2u);
    // Entry 20 is of the same type and is the mask's active entry, so a pick routed by
    // activeEntryId would land here.
    EXPECT_TRUE(std::get<GenColorSelectionParams>(f.entry(20).params).picked.empty());
    EXPECT_EQ(f.steps(), 2u);
    EXPECT_EQ(f.topName(), "Add ID Colour");
    // Channels are shown scaled to 0..255 and rounded: 0.5 gives 127.5, shown as 128.
    EXPECT_EQ(colourRowTexts(f.body()), (QStringList{"R: 255   G: 128   B: 0", "R: 0   G: 0   B: 255"}));

    // A remove whose row is stale (the list shrank since the page was built) makes no step.
    QPushButton* second = removeButton(f.body(), 1);
    ASSERT_TRUE(second);
    // Shortens the list without a refresh, so the button still stands for index 1 while only index
    // 0 exists. The click must check the index against the current list.
    selection.picked.pop_back();
    second->click();
    EXPECT_EQ(f.steps(), 2u);
    // Puts the colour back by hand, again without a step, so list and page agree before the next
    // picks.
    selection.picked.push_back({0.0f, 0.0f, 1.0f});

    // Four colours: the limit note, and a fifth pick is no step.
    for (float g : {0.25f, 0.75f})
        emit f.context.idColorPicked(QColor::fromRgbF(0.0f, g, 0.0f));
    test::dropOldRows();
    ASSERT_EQ(selection.picked.size(), 4u);
    // The limit note isn't the closing one: the last label is still the page's usual note, so the
    // limit text has to be searched for in the whole body.
    EXPECT_EQ(f.lastNote().left(10), "Reveals te");
    const auto noteShown = [&] {
        for (QLabel* label : f.body()->findChildren<QLabel*>())
            if (label->text().startsWith("Maximum of 4 ID colours"))
                return true;
        return false;
    };
    EXPECT_TRUE(noteShown());
    const std::size_t four = f.steps();
    emit f.context.idColorPicked(QColor::fromRgbF(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(f.steps(), four);
    EXPECT_EQ(selection.picked.size(), 4u);

    // Removing one takes the note away; undo brings the colour back.
    test::dropOldRows();
    // Removes the first colour of four, so the undo must put it back at the front and not append
    // it; the front() checks below depend on that.
    removeButton(f.body(), 0)->click();
    test::dropOldRows();
    EXPECT_EQ(f.topName(), "Remove ID Colour");
    EXPECT_EQ(selection.picked.size(), 3u);
    EXPECT_FALSE(noteShown());
    f.project.undoStack.undo();
    ASSERT_EQ(selection.picked.size(), 4u);
    EXPECT_FLOAT_EQ(selection.picked.front()[0], 1.0f);
    // QColor keeps each channel as an integer, so 0.5 doesn't come back exactly and needs a
    // tolerance, while 1.0 does.
    EXPECT_NEAR(selection.picked.front()[1], 0.5f, 1e-4f);
    EXPECT_FALSE(hasLabel("(no colours picked)"));

    // Source: "ID" stores a baked Material ID map even over an image reference.
    selection.texture.kind = TextureRef::Kind::Image;
    // The kind says Image, yet the combo is expected to show this bake's name: it reads the bake
    // field whatever the kind is. Choosing "ID" then has to change both fields.
    selection.texture.bake = BakedMap::Curvature;
    selection.texture.imageAssetId = 7;
    f.show(id);
    auto* source = f.control<QComboBox>("Bake");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->currentText(), "Curvature");
    source->setCurrentIndex(source->findText("ID"));
    test::dropOldRows();
    EXPECT_EQ(f.topName(), "Pick ID Source");
    EXPECT_EQ(selection.texture.kind, TextureRef::Kind::Bake);
    EXPECT_EQ(selection.texture.bake, BakedMap::MaterialID);

    // Invert toggles are a step each; tolerance drags merge into one.
    std::size_t steps = f.steps();
    f.control<QCheckBox>("Invert")->click();
    test::dropOldRows();
    // Looked up again instead of reusing the first pointer, since the page may have been refreshed
    // by the first click. On and then off leaves invert false, with two steps.
    f.control<QCheckBox>("Invert")->click();
    test::dropOldRows();
    EXPECT_EQ(f.steps(), steps + 2);
    EXPECT_EQ(f.topName(), "Toggle ID Invert");
    EXPECT_FALSE(selection.invert);
    steps = f.steps();
    auto* tolerance = f.control<ParamSlider>("Tolerance");
    ASSERT_TRUE(tolerance);
    EXPECT_EQ(tolerance->displayText(), "0.400");
    const double y = tolerance->height() / 2.0;
    // Moves along the middle of the slider from 20% to 60% of its width. The many moves between
    // press and release must end up as a single command.
    test::dragAcross(tolerance, QPointF(tolerance->width() * 0.2, y), QPointF(tolerance->width() * 0.6, y));
    EXPECT_EQ(f.steps(), steps + 1);
    EXPECT_EQ(f.topName(), "Edit ID Tolerance");
    EXPECT_NEAR(selection.tolerance, 0.3f, 0.01f);

    // Once the entry is gone a pick does nothing.
    auto& stack = f.project.textureSets[0].layerStack.layers[0].mask->stack;
    // From here on selection must not be used, because the entry it refers into is erased. The
    // editor still has the erased entry as its target, so the pick below reaches a page whose
    // entry can't be found.
    stack.erase(std::remove_if(stack.begin(), stack.end(), [id](const MaskEntry& e) { return e.id == id; }),
                stack.end());
    steps = f.steps();
    emit f.context.idColorPicked(QColor::fromRgbF(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(f.steps(), steps);
}

// A refresh keeps the colour selection page while its colours keep their number: the source, the
// tolerance, the invert box, each colour's swatch and values, and the pick button (which follows the
// view's pick mode) are set in place. A colour added, or a view that comes or goes (the button's
// enabled state), builds the page again. After every change the page equals a fresh one.
TEST(MaskEntryGeneratorPagesWidgetTest, TheColourSelectionPageKeepsItsWidgetsAndMatchesAFreshPage)
{
    GeneratorPageFixture f;
    // Declared after the fixture and therefore destroyed before it. The last change takes the view
    // out of the context, so the context doesn't hold a pointer to it by then.
    Viewport3D view;
    auto& selection = f.params<GenColorSelectionParams>(GeneratorType::ColorSelection);
    f.show(GeneratorType::ColorSelection);
    // Each entry gives a name, the change, and whether the widgets are expected to be kept. The
    // changes build on each other, so the order matters: the second colour must exist before it is
    // changed, and the view must be set before its pick mode can show on the button.
    const test::KeptPageChange changes[] = {
        {"nothing", [] {}, true},
        {"tolerance and invert",
         [&] {
             selection.tolerance = 0.8f;
             selection.invert = true;
         },
         true},
        {"the source", [&] { selection.texture.bake = BakedMap::Curvature; }, true},
        {"two colours", [&] { selection.picked = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 1.0f}}; }, false},
        {"a colour changed", [&] { selection.picked[1] = {0.2f, 0.4f, 0.6f}; }, true},
        {"a view", [&] { f.context.setView(&view); }, false},
        {"its pick mode on", [&] { view.setIdPickMode(true); }, true},
        {"and off", [&] { view.setIdPickMode(false); }, true},
        {"a third colour", [&] { selection.picked.push_back({0.0f, 1.0f, 0.0f}); }, false},
        {"the view gone", [&] { f.context.setView(static_cast<Viewport3D*>(nullptr)); }, false},
    };
    // Setting the editor's own target again is the refresh under test: same entry, so the page may
    // keep its widgets if nothing in its structure changed.
    test::expectKeptPagesMatchFresh(*f.editor, f.context, [&] { f.editor->setTarget(f.editor->target()); }, changes);
    // The end state after all changes, with the edited second colour: 0.2, 0.4 and 0.6 times 255
    // are 51, 102 and 153.
    EXPECT_EQ(colourRowTexts(f.body()),
              (QStringList{"R: 255   G: 0   B: 0", "R: 51   G: 102   B: 153", "R: 0   G: 255   B: 0"}));
}

} // namespace mask_entry_generator_pages_test
