// The brush editor over projects built in code, offscreen and without a viewport.
#include "panels/BrushSettingsWidget.h"

#include "panels/BrushSettingsPage.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"

#include "KeptRowsFixtures.h"
#include "model/Project.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ParamSlider.h"
#include "panels/PanelTestHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace tsln;

namespace {

// Section titles are told apart from row labels by their object name alone, so a title without it
// would be missed here.
QStringList sectionTitles(const BrushSettingsWidget& editor)
{
    QStringList titles;
    for (QLabel* label : editor.findChildren<QLabel*>()) {
        if (label->objectName() == QStringLiteral("sectionTitle"))
            titles.append(label->text());
    }
    return titles;
}

// The text is the label as the page shows it, including the two leading spaces of the scatter's
// axis and distribution rows.
template <typename W>
W* row(const BrushSettingsWidget& editor, const QString& text)
{
    return test::labelledControl<W>(&editor, text);
}

// The swatch is looked up as a QFrame and then cast, so the result is null when the row's frame is
// of another type.
ClickableSwatch* swatchRow(const BrushSettingsWidget& editor, const QString& text)
{
    return dynamic_cast<ClickableSwatch*>(row<QFrame>(editor, text));
}

ParamSlider* slider(const BrushSettingsWidget& editor, const char* text)
{
    return row<ParamSlider>(editor, QString::fromUtf8(text));
}

// A project whose active set has these channels.
std::unique_ptr<Project> projectWith(const std::vector<ChannelKind>& kinds)
{
    // Index 0 has to be the set pushed here, so this relies on the default project bringing no
    // sets of its own.
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeWithChannels("Body", 8, kinds));
    project->activeTextureSetIndex = 0;
    return project;
}

// Carries out pending deleteLater() calls at once. Without it, widgets that a rebuild has replaced
// can still exist, and a search by type or label could find them next to the new ones.
void flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(BrushSettingsWidgetTest, RowsRangesAndFormatsComeFromTheBrushTable)
{
    auto project = projectWith(TextureSet::defaultChannelKinds());
    // A square tip can turn, which brings in the Rotation and Rotation Scatter rows.
    project->brush.stampRef = "procedural/square";
    project->brush.sizePixels = 300.0f; // "]" reaches beyond the slider's end
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    EXPECT_EQ(editor.objectName(), QStringLiteral("panelBg"));
    EXPECT_EQ(sectionTitles(editor), (QStringList{"Paint Brush", "Scatter", "Channels Affected", "Material", "Alpha"}));
    EXPECT_EQ(test::rowLabels(&editor),
              (QStringList{"Size", "Hardness", "Opacity", "Flow", "Spacing", "Rotation", "Size Scatter",
                           "Flow Scatter", "Rotation Scatter", "Position Scatter", "  Pos. Axis",
                           "  Pos. Distribution", "Base Color", "Roughness", "Metallic", "Height"}));
    struct Case
    {
        const char* label;
        double minimum, maximum;
        const char* shown;
    };
    // The page does not watch the brush, so a field changed from outside shows after a rebuild.
    project->brush.hardness = 0.5f;
    editor.rebuild();
    // The slider shows the size of 300 as "256 px", its upper end, while the check at the end
    // finds the brush still at 300.
    const Case cases[] = {{"Size", 0, 256, "256 px"},          {"Hardness", 0, 1, "0.50"},
                          {"Spacing", 0, 1, "0.15"},           {"Rotation Scatter", 0, 180, "0°"},
                          {"Position Scatter", 0, 1, "0.00"}, {"Roughness", 0, 1, "0.45"},
                          {"Height", -1, 1, "0.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ParamSlider* s = slider(editor, c.label);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->displayText(), QString::fromUtf8(c.shown));
        // The real range is found by pushing the slider far past both ends and reading where it
        // stops. Signals are blocked meanwhile, otherwise the extremes would be written into the
        // brush; the shown value is put back before they are let through again.
        const double value = s->value();
        s->blockSignals(true);
        s->setValue(-1e9);
        EXPECT_EQ(s->value(), c.minimum);
        s->setValue(1e9);
        EXPECT_EQ(s->value(), c.maximum);
        s->setValue(value);
        s->blockSignals(false);
    }
    // Showing a value never writes it back.
    EXPECT_EQ(project->brush.sizePixels, 300.0f);
}

// With every line of a mode showing (a project, a tip that turns, a set of every channel kind), the
// page shows the lines of its table in order: each section title, and each field's row with the
// label and range of the field's parameter row (a value stored around one half shows around zero).
TEST(BrushSettingsWidgetTest, TheRowsShownAreThePageTablesLinesInOrder)
{
    auto project = projectWith({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic,
                                ChannelKind::Normal, ChannelKind::Height, ChannelKind::Emissive, ChannelKind::Opacity,
                                ChannelKind::AmbientOcclusion});
    project->brush.stampRef = "procedural/hexagon";
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    for (const bool mask : {false, true}) {
        SCOPED_TRACE(mask ? "mask mode" : "material mode");
        // The first pass sets the mode the editor already has; the second one builds the mask
        // rows. The old rows are then deleted so that the label lists hold one page.
        editor.setPaintingMask(mask);
        flushDeletions();
        // A line is skipped when it is flagged for the other mode. A line with neither flag
        // belongs to both pages, which is why the test asks for the other mode's flag and not for
        // its own.
        const std::uint8_t otherMode = mask ? kBrushMaterial : kBrushMask;
        QStringList titles, labels;
        std::vector<const BrushLine*> sliders;
        for (const BrushLine& line : kBrushPage) {
            if (line.flags & otherMode)
                continue;
            if (line.control == BrushControl::Section)
                titles.append(BrushSettingsWidget::tr(line.text));
            // Lines without a field, or with a field that has no label, give no row label and so
            // are left out of the expected list.
            if (line.field && line.field->label)
                labels.append(paramLabel(line.field->label));
            if (line.control == BrushControl::Slider || line.control == BrushControl::Turn)
                sliders.push_back(&line);
        }
        EXPECT_EQ(sectionTitles(editor), titles);
        EXPECT_EQ(test::rowLabels(&editor), labels);
        // With no sliders collected the loop below would pass without testing anything.
        ASSERT_FALSE(sliders.empty());
        for (const BrushLine* line : sliders) {
            const QString label = paramLabel(line->field->label);
            SCOPED_TRACE(label.toStdString());
            QWidget* control = row<QWidget>(editor, label);
            ASSERT_TRUE(control);
            auto* s = qobject_cast<ParamSlider*>(control);
            // A row with a dial holds its slider inside a container, so the control found by its
            // label is not the slider itself.
            if (!s)
                s = control->findChild<ParamSlider*>(); // the dial's pair
            ASSERT_TRUE(s);
            // Such a row shows a stored v as 2v - 1, so a stored range of 0 to 1 becomes -1 to 1
            // and the stored middle 0.5 reads 0.
            const bool aroundZero = line->flags & kBrushAroundZero;
            const ParamRange& range = line->field->range;
            const bool blocked = s->blockSignals(true);
            s->setValue(-1e9);
            EXPECT_DOUBLE_EQ(s->value(), aroundZero ? 2.0 * range.minimum - 1.0 : range.minimum);
            s->setValue(1e9);
            EXPECT_DOUBLE_EQ(s->value(), aroundZero ? 2.0 * range.maximum - 1.0 : range.maximum);
            s->blockSignals(blocked);
        }
    }
}

TEST(BrushSettingsWidgetTest, OnlyTipsThatCanTurnShowTheRotationRows)
{
    // A reference needs a number after "alpha/" or "image/" to count as a tip that turns, so the
    // bare prefixes do not. Neither does a procedural name the page doesn't know, such as the
    // star.
    const struct
    {
        const char* tip;
        bool turns;
    } cases[] = {{"procedural/circle", false}, {"procedural/square", true}, {"procedural/hexagon", true},
                 {"alpha/", false},            {"alpha/7", true},           {"image/3", true},
                 {"image/", false},            {"procedural/star", false}};
    auto project = projectWith({ChannelKind::BaseColor});
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        project->brush.stampRef = c.tip;
        editor.rebuild();
        // The dial is searched for by type, so one left over from the previous case must be gone
        // before a tip that does not turn is checked.
        flushDeletions();
        EXPECT_EQ(test::rowLabels(&editor).contains(QStringLiteral("Rotation")), c.turns);
        EXPECT_EQ(test::rowLabels(&editor).contains(QStringLiteral("Rotation Scatter")), c.turns);
        EXPECT_EQ(editor.findChild<AngleDial*>() != nullptr, c.turns);
    }
}

TEST(BrushSettingsWidgetTest, TheDialAndTheSliderFollowEachOtherWithOneWrite)
{
    auto project = projectWith({ChannelKind::BaseColor});
    // This tip can turn; with a round one there would be no dial to find.
    project->brush.stampRef = "alpha/2";
    project->brush.rotation = 30.0f;
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    // The clicks below aim at edges of the controls, so the page needs a real size and layout
    // first.
    editor.resize(300, 900);
    editor.show();
    AngleDial* dial = editor.findChild<AngleDial*>();
    ASSERT_TRUE(dial);
    // The dial and its slider share a parent, which sets this slider apart from the others on the
    // page.
    ParamSlider* turn = dial->parentWidget()->findChild<ParamSlider*>();
    ASSERT_TRUE(turn);
    EXPECT_EQ(dial->value(), 30.0f);
    EXPECT_EQ(turn->value(), 30.0);

    // A press on the dial's right edge turns it to 90: one write, the slider follows silently.
    QSignalSpy sliderChanged(turn, &ParamSlider::valueChanged);
    // The middle of the right edge is a quarter turn. The slider has to follow without
    // valueChanged, or it would write the brush a second time with its own reading.
    test::clickAt(dial, QPointF(dial->width(), dial->height() / 2.0));
    EXPECT_EQ(project->brush.rotation, 90.0f);
    EXPECT_EQ(turn->value(), 90.0);
    EXPECT_EQ(sliderChanged.size(), 0);

    // The slider's end, 360, shows the dial at 0.
    test::clickAt(turn, QPointF(turn->width(), turn->height() / 2.0));
    // The brush keeps 360 although the dial reads the same angle as 0. If the dial reported while
    // it follows, its 0 would overwrite the slider's value.
    EXPECT_EQ(project->brush.rotation, 360.0f);
    EXPECT_EQ(dial->value(), 0.0f);
}

TEST(BrushSettingsWidgetTest, SwatchesShowTheColourAsSixHexDigits)
{
    // Channels are clamped to 0 to 1, then rounded to the nearest of 255 steps: 0.5 is 127.5 and
    // becomes 80 in hex, 0.998 is 254.49 and becomes fe, and 0.00196 is just under 0.5 and becomes
    // 00. Alpha is left out, so a fully transparent black still shows as solid black.
    const struct
    {
        std::array<float, 4> colour;
        const char* text;
    } cases[] = {{{1.0f, 0.5f, 0.0f, 0.3f}, "#ff8000"},
                 {{-0.2f, 1.2f, 0.5f, 1.0f}, "#00ff80"},
                 {{0.0f, 0.0f, 0.0f, 0.0f}, "#000000"},
                 {{1.0f / 255.0f, 0.998f, 0.00196f, 1.0f}, "#01fe00"}};
    auto project = projectWith({ChannelKind::BaseColor, ChannelKind::Emissive});
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both colours get the same value, as the two swatches must format it alike.
        project->brush.color = c.colour;
        project->brush.emissive = c.colour;
        editor.rebuild();
        flushDeletions();
        EXPECT_EQ(swatchRow(editor, QStringLiteral("Base Color"))->color(), QColor(c.text));
        EXPECT_EQ(swatchRow(editor, QStringLiteral("Emissive"))->color(), QColor(c.text));
    }
}

TEST(BrushSettingsWidgetTest, ScatterBoxesShowStoredValuesClampedAndWriteOnlyWhenPicked)
{
    auto project = projectWith({ChannelKind::BaseColor});
    // Both numbers lie outside the entries of their boxes, one above and one below, so the boxes
    // show the last and the first entry.
    project->brush.scatterAxis = 7;
    project->brush.scatterDistribution = -3;
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    editor.show();
    auto* axis = row<QComboBox>(editor, QStringLiteral("  Pos. Axis"));
    auto* distribution = row<QComboBox>(editor, QStringLiteral("  Pos. Distribution"));
    ASSERT_TRUE(axis && distribution);
    EXPECT_EQ(axis->currentText(), QStringLiteral("Y only"));
    EXPECT_EQ(distribution->currentText(), QStringLiteral("Uniform"));
    // Filling the boxes again must not store the clamped index: 7 and -3 are still in the brush
    // afterwards.
    editor.rebuild();
    EXPECT_EQ(project->brush.scatterAxis, 7);
    EXPECT_EQ(project->brush.scatterDistribution, -3);

    flushDeletions();
    // Looked up again after the rebuild, so the test does not depend on whether the boxes were
    // kept or replaced.
    axis = row<QComboBox>(editor, QStringLiteral("  Pos. Axis"));
    distribution = row<QComboBox>(editor, QStringLiteral("  Pos. Distribution"));
    // The keys step from the entry shown and not from the stored number: up from entry 2 gives 1,
    // and down from entry 0 gives 1. This is the first write to either field.
    QTest::keyClick(axis, Qt::Key_Up);
    QTest::keyClick(distribution, Qt::Key_Down);
    EXPECT_EQ(project->brush.scatterAxis, 1);
    EXPECT_EQ(project->brush.scatterDistribution, 1);
}

TEST(BrushSettingsWidgetTest, TheChannelGridHasTwoBoxesARowAndTheBoxesChooseTheChannelMask)
{
    const std::vector<ChannelKind> all = {ChannelKind::BaseColor, ChannelKind::Roughness,
                                          ChannelKind::Metallic,  ChannelKind::Normal,
                                          ChannelKind::Height,    ChannelKind::Emissive,
                                          ChannelKind::Opacity,   ChannelKind::AmbientOcclusion};
    // Takes the first one, two and so on up to all eight kinds, so that both even and odd counts
    // are laid out.
    for (std::size_t count = 1; count <= all.size(); ++count) {
        SCOPED_TRACE(count);
        const std::vector<ChannelKind> kinds(all.begin(), all.begin() + std::ptrdiff_t(count));
        auto project = projectWith(kinds);
        project->brush.channelMask = {ChannelKind::Roughness};
        PanelContext editorContext;
        BrushSettingsWidget editor(editorContext);
        editor.setProject(project.get());
        const QList<QCheckBox*> boxes = editor.findChildren<QCheckBox*>();
        // The count also shows that the channel boxes are the only check boxes on the page in this
        // mode.
        ASSERT_EQ(std::size_t(boxes.size()), count);
        auto* grid = qobject_cast<QGridLayout*>(boxes.front()->parentWidget()->layout());
        ASSERT_TRUE(grid);
        // Rounds up, so three boxes need two rows. The last one, index 2, then sits at row 1,
        // column 0.
        EXPECT_EQ(grid->rowCount(), int((count + 1) / 2));
        const int last = int(count) - 1;
        ASSERT_TRUE(grid->itemAtPosition(last / 2, last % 2));
        QCheckBox* lastBox = qobject_cast<QCheckBox*>(grid->itemAtPosition(last / 2, last % 2)->widget());
        ASSERT_TRUE(lastBox);
        EXPECT_EQ(lastBox->text().toStdString(), project->textureSets[0].channels.back().name);
        if (count % 2 == 1) {
            EXPECT_FALSE(grid->itemAtPosition(last / 2, 1)) << "the last box stands alone";
        }

        // Ticking every box adds every kind of the set; clearing them all takes them out again. A
        // kind the set lacks (Roughness of the one-channel set) is another set's choice and stays.
        std::set<ChannelKind> expected = {ChannelKind::Roughness};
        std::set<ChannelKind> cleared = {ChannelKind::Roughness};
        for (int i = 0; i < int(count); ++i) {
            auto* box = qobject_cast<QCheckBox*>(grid->itemAtPosition(i / 2, i % 2)->widget());
            // Boxes start from the brush's mask, so Roughness alone is ticked. Ticking it once
            // more changes nothing, and its kind stays in the mask.
            EXPECT_EQ(box->isChecked(), kinds[std::size_t(i)] == ChannelKind::Roughness);
            box->setChecked(true);
            expected.insert(kinds[std::size_t(i)]);
            cleared.erase(kinds[std::size_t(i)]);
        }
        EXPECT_EQ(project->brush.channelMask, expected);
        for (QCheckBox* box : boxes)
            box->setChecked(false);
        EXPECT_EQ(project->brush.channelMask, cleared);
    }
}

// Base Color, Roughness and Metallic show even for a set that lacks them or has no channels. The
// other material rows appear when the set has their channel.
TEST(BrushSettingsWidgetTest, MaterialRowsFollowTheSetsChannelsAndHeightIsShownAroundZero)
{
    const struct
    {
        std::vector<ChannelKind> kinds;
        QStringList rows;
    } cases[] = {
        {{ChannelKind::BaseColor}, {"Base Color", "Roughness", "Metallic"}},
        {{ChannelKind::Emissive, ChannelKind::AmbientOcclusion},
         {"Base Color", "Roughness", "Metallic", "Emissive", "AO"}},
        {{ChannelKind::Opacity, ChannelKind::Height}, {"Base Color", "Roughness", "Metallic", "Opacity (chan)", "Height"}},
        {{}, {"Base Color", "Roughness", "Metallic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.join(',').toStdString());
        auto project = projectWith(c.kinds);
        PanelContext editorContext;
        BrushSettingsWidget editor(editorContext);
        editor.setProject(project.get());
        const QStringList labels = test::rowLabels(&editor);
        // Cuts off the brush and scatter rows above, which are the same in these cases.
        EXPECT_EQ(labels.mid(labels.indexOf(QStringLiteral("Base Color"))), c.rows);
    }

    auto project = projectWith({ChannelKind::Height});
    // A stored 0.75 shows as 2 * 0.75 - 1 = 0.5. Writing goes the other way, (shown + 1) / 2: -0.5
    // is stored as 0.25 and 1 as 1.
    project->brush.heightValue = 0.75f;
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    ParamSlider* height = slider(editor, "Height");
    EXPECT_EQ(height->value(), 0.5);
    height->setValue(-0.5);
    EXPECT_FLOAT_EQ(project->brush.heightValue, 0.25f);
    height->setValue(1.0);
    EXPECT_FLOAT_EQ(project->brush.heightValue, 1.0f);
    slider(editor, "Roughness")->setValue(0.8);
    slider(editor, "Metallic")->setValue(0.3);
    EXPECT_FLOAT_EQ(project->brush.roughness, 0.8f);
    EXPECT_FLOAT_EQ(project->brush.metallic, 0.3f);
}

TEST(BrushSettingsWidgetTest, MaskModeEditsTheMaskValueAndAnUnchangedModeKeepsTheWidgets)
{
    auto project = projectWith({ChannelKind::BaseColor});
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    // The slider's address tells whether the rows were rebuilt: the same pointer means they were
    // kept. The pointer is compared and not used once the mode has changed.
    ParamSlider* size = slider(editor, "Size");
    editor.setPaintingMask(false);
    EXPECT_EQ(slider(editor, "Size"), size);

    editor.setPaintingMask(true);
    // Deletions are not flushed before this check. A slider that was already freed could hand its
    // address to the new one, and the two would then look the same.
    EXPECT_NE(slider(editor, "Size"), size);
    EXPECT_EQ(sectionTitles(editor), (QStringList{"Paint Brush", "Scatter", "Mask Value", "Alpha"}));
    size = slider(editor, "Size");
    editor.setPaintingMask(true);
    EXPECT_EQ(slider(editor, "Size"), size);
    // The channel boxes belong to the material page, so a mask stroke offers none.
    EXPECT_TRUE(editor.findChildren<QCheckBox*>().isEmpty());
    slider(editor, "Value")->setValue(0.2);
    EXPECT_FLOAT_EQ(project->brush.maskValue, 0.2f);
}

TEST(BrushSettingsWidgetTest, WithoutAProjectTheDefaultsShowAndNothingOpensOrWrites)
{
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    int dialogs = 0;
    // Takes the place of the colour dialog and counts how often it is asked for. It returns a
    // valid colour, so an opened dialog would not pass for a cancelled one.
    editor.pickColor = [&](const QColor&, QWidget*, const QString&) {
        ++dialogs;
        return QColor(Qt::red);
    };
    // Without a project the scatter section and the channel grid are missing, while the material
    // rows stay with default values.
    EXPECT_EQ(sectionTitles(editor), (QStringList{"Paint Brush", "Material", "Alpha"}));
    EXPECT_EQ(test::rowLabels(&editor),
              (QStringList{"Size", "Hardness", "Opacity", "Flow", "Spacing", "Base Color", "Roughness", "Metallic"}));
    const struct
    {
        const char* label;
        double value;
    } defaults[] = {{"Size", 38},   {"Hardness", 0.65}, {"Opacity", 1},      {"Flow", 0.75},
                    {"Spacing", 0.15}, {"Roughness", 0.45}, {"Metallic", 0.05}};
    // The defaults pass through float, so 0.65 does not come back as exactly the same double.
    for (const auto& d : defaults)
        EXPECT_NEAR(slider(editor, d.label)->value(), d.value, 1e-6) << d.label;
    auto* swatch = swatchRow(editor, QStringLiteral("Base Color"));
    ASSERT_TRUE(swatch);
    EXPECT_EQ(swatch->color(), QColor("#b85e3a"));
    editor.show();
    QTest::mouseClick(swatch, Qt::LeftButton);
    // The press can leave the opening of the dialog to a later event, so the queue is run before
    // the count is read. Otherwise the 0 would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs, 0);
    slider(editor, "Size")->setValue(100); // nowhere to write, nothing happens
    editor.setPaintingMask(true);
    EXPECT_EQ(slider(editor, "Value")->value(), 1.0);
}

TEST(BrushSettingsWidgetTest, BrushEditsAddNoUndoStepAndSendNoNotice)
{
    auto project = projectWith({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Emissive,
                                ChannelKind::Height, ChannelKind::Opacity, ChannelKind::AmbientOcclusion});
    project->setReady(true);
    project->brush.stampRef = "procedural/hexagon";
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    // Answers at once in place of the dialog, with three different numbers so that swapped colour
    // channels would show.
    editor.pickColor = [](const QColor&, QWidget*, const QString&) { return QColor(12, 34, 56); };
    editor.setProject(project.get());
    editor.show();
    std::vector<std::unique_ptr<QSignalSpy>> notices;
    const QMetaObject& meta = DocumentNotifier::staticMetaObject;
    // Starting at methodOffset() skips the signals inherited from QObject, so the spies watch the
    // notifier's own signals.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            notices.push_back(std::make_unique<QSignalSpy>(project->notifier.get(), meta.method(i)));
    }
    // Guards the loop above: with no spies the checks at the end would pass by themselves. The
    // number has to follow when the notifier gains or loses a signal.
    ASSERT_EQ(notices.size(), 11u);

    // Moves each slider by 0.5, downwards when it is above 0.5 and upwards otherwise, so it
    // doesn't stall at an end: 1 goes to 0.5 and 0.45 to 0.95.
    for (ParamSlider* s : editor.findChildren<ParamSlider*>())
        s->setValue(s->value() + 0.5 * (s->value() > 0.5 ? -1 : 1));
    for (QCheckBox* box : editor.findChildren<QCheckBox*>())
        box->toggle();
    for (QComboBox* combo : editor.findChildren<QComboBox*>())
        QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(row<QFrame>(editor, QStringLiteral("Base Color")), Qt::LeftButton);
    QTest::mouseClick(row<QFrame>(editor, QStringLiteral("Emissive")), Qt::LeftButton);
    // Lets the colour picks started by the two clicks finish before the colours are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(project->brush.color, (std::array<float, 4>{12 / 255.0f, 34 / 255.0f, 56 / 255.0f, 1.0f}));
    EXPECT_EQ(project->brush.emissive, project->brush.color);

    // Brush settings are not part of the document's history. The colour checks above show that the
    // edits did arrive, so an empty undo list and silent spies are not the result of nothing
    // having happened.
    EXPECT_TRUE(project->undoStack.undoCommands.empty());
    for (const auto& spy : notices)
        EXPECT_EQ(spy->size(), 0) << spy->signal().toStdString();
}

TEST(BrushSettingsWidgetTest, APickedColourGoesToTheProjectItWasOpenedForOnly)
{
    auto first = projectWith({ChannelKind::BaseColor});
    auto second = projectWith({ChannelKind::BaseColor});
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(first.get());
    // The project is replaced while the dialog is open.
    editor.pickColor = [&](const QColor& initial, QWidget*, const QString& title) {
        EXPECT_EQ(title, QStringLiteral("Base Color"));
        EXPECT_EQ(initial, QColor(255, 255, 255));
        editor.setProject(second.get());
        return QColor(0, 0, 255);
    };
    editor.openColorPicker();
    // The blue went to neither brush: the first project is no longer shown, and the second is not
    // the one the dialog was opened for.
    EXPECT_EQ(first->brush.color, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(second->brush.color, (std::array<float, 4>{1, 1, 1, 1}));

    // A cancelled dialog changes nothing; a refresh under the dialog restyles the new swatch.
    editor.pickColor = [](const QColor&, QWidget*, const QString&) { return QColor(); };
    editor.openColorPicker();
    EXPECT_EQ(second->brush.color, (std::array<float, 4>{1, 1, 1, 1}));
    // Here the project stays the same and only the page is refreshed, so the pick still counts and
    // red is stored.
    editor.pickColor = [&](const QColor&, QWidget*, const QString&) {
        editor.rebuild();
        return QColor(255, 0, 0);
    };
    editor.openColorPicker();
    EXPECT_EQ(second->brush.color, (std::array<float, 4>{1, 0, 0, 1}));
    flushDeletions();
    EXPECT_EQ(swatchRow(editor, QStringLiteral("Base Color"))->color(), QColor("#ff0000"));
}

// The swatch's colour dialog runs a modal loop in which the panels can be rebuilt, and the rebuild's
// deferred deletion then runs inside that loop. The press that opened the dialog must have finished
// with the swatch before. (Under the sanitizer build a press handled after the callback fails here.)
TEST(BrushSettingsWidgetTest, ASwatchDeletedInsideItsOwnDialogIsNotUsedAfterwards)
{
    auto project = projectWith({ChannelKind::BaseColor});
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    editor.show();
    int dialogs = 0;
    // Imitates a modal dialog with a nested event loop. The first timer changes the set and
    // rebuilds from inside that loop. The second one quits it a turn later, which gives the
    // deferred deletion of the old swatch its chance to run while the dialog is still open.
    editor.pickColor = [&](const QColor&, QWidget*, const QString&) {
        ++dialogs;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            // Another set of channels: other rows.
            project->activeTextureSet()->channels.push_back(makeDefaultChannel(ChannelKind::Roughness));
            editor.rebuild();
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
        loop.exec();
        return QColor(0, 255, 0);
    };
    // QPointer turns null when the widget is destroyed, so the test can ask about the swatch
    // afterwards without touching freed memory.
    QPointer<QFrame> swatch = row<QFrame>(editor, QStringLiteral("Base Color"));
    ASSERT_TRUE(swatch);
    QTest::mouseClick(swatch, Qt::LeftButton);
    // The count rises before the nested loop starts, but the condition is read again only when the
    // callback has returned, so the pick is complete once the wait ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 2000));
    EXPECT_FALSE(swatch) << "the rebuild inside the dialog's loop deleted the swatch";
    // The pick arrives although the swatch that asked for it is gone, since the project is still
    // the one the dialog was opened for. The new swatch shows it too.
    EXPECT_EQ(project->brush.color, (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(swatchRow(editor, QStringLiteral("Base Color"))->color(), QColor("#00ff00"));
}

// A rebuild keeps the rows while the page wants the same ones and shows the brush in them in place
// (sizes, flows, scatter, the channels a stroke paints, the colours, values set by keys or gestures
// in the view); another mode, tip rotation or set of channels builds them again. After every change
// the page equals one built fresh over the project.
TEST(BrushSettingsWidgetTest, ARebuildKeepsItsRowsAndMatchesAFreshEditor)
{
    auto project = projectWith({ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Emissive,
                                ChannelKind::Height});
    project->brush.stampRef = "procedural/square";
    PanelContext editorContext;
    BrushSettingsWidget editor(editorContext);
    editor.setProject(project.get());
    editor.resize(320, 900);
    editor.show();
    Brush& brush = project->brush;
    // The kept flag says whether the editor must still have the very same widgets after the change
    // and the rebuild.
    struct Change
    {
        const char* what;
        std::function<void()> apply;
        bool kept;
    };
    // The changes build on each other and their order matters: the mask value is edited while the
    // mask page is up, and the round tip follows the square one, so its rotation rows have to go.
    const Change changes[] = {
        {"nothing", [] {}, true},
        {"size, flow and rotation",
         [&] {
             brush.sizePixels = 120.0f;
             brush.flow = 0.3f;
             brush.rotation = 45.0f;
         },
         true},
        {"scatter axis and distribution",
         [&] {
             brush.scatterAxis = 2;
             brush.scatterDistribution = 1;
         },
         true},
        {"a channel left out", [&] { brush.channelMask.erase(ChannelKind::Roughness); }, true},
        {"the colours",
         [&] {
             brush.color = {1.0f, 0.0f, 0.0f, 1.0f};
             brush.emissive = {0.0f, 0.0f, 1.0f, 1.0f};
         },
         true},
        {"the height", [&] { brush.heightValue = 0.75f; }, true},
        {"mask mode", [&] { editor.setPaintingMask(true); }, false},
        {"the mask value", [&] { brush.maskValue = 0.25f; }, true},
        {"back to the material", [&] { editor.setPaintingMask(false); }, false},
        {"a round tip, which does not turn", [&] { brush.stampRef = "procedural/round"; }, false},
        {"another channel in the set",
         [&] { project->activeTextureSet()->channels.push_back(makeDefaultChannel(ChannelKind::Metallic)); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Taken before the change is applied, because setPaintingMask() already replaces the rows
        // by itself. Comparing after the explicit rebuild covers both.
        const QList<QWidget*> before = editor.findChildren<QWidget*>();
        change.apply();
        editor.rebuild();
        // Compares the widgets by address and in order. This comes before the flush, while
        // replaced widgets still hold their memory, so a new widget cannot pass for an old one.
        EXPECT_EQ(editor.findChildren<QWidget*>() == before, change.kept);
        flushDeletions();

        PanelContext freshContext;
        // Built from nothing with the same mode, project and size, so any difference in the
        // descriptions comes from a row that was kept but not brought up to date.
        BrushSettingsWidget fresh(freshContext);
        fresh.setPaintingMask(editor.paintingMask());
        fresh.setProject(project.get());
        fresh.resize(320, 900);
        fresh.show();
        // Lets pending layout work finish in both editors, so that they are described in a settled
        // state.
        QApplication::processEvents();
        const std::string shown = test::described(editor);
        const std::string built = test::described(fresh);
        // The rows; the window's own line holds the minimum size a top-level window keeps from before.
        EXPECT_EQ(shown.substr(shown.find('\n')), built.substr(built.find('\n')));
    }
}
