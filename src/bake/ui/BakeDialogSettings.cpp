// The bake window's middle column: the common settings page and one page per mesh map. Almost every
// control writes one field of the session's bake settings and pushes them to the renderer at once
// (live, without undo, not saved); the output size is the window's own, the ID source an undo step
// on the active set, and the high-poly row changes the project's assignment.
#include "bake/ui/BakeDialog.h"

#include "bake/ui/MiniBakeViewport.h"
#include "commands/MeshMapSettingCommands.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "panels/kit/ColumnScrollArea.h"
#include "panels/kit/FieldWidth.h"
#include "panels/kit/ParamSlider.h"
#include "render/BakeSettings.h"
#include "session/DocumentSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <variant>

namespace tsln {

namespace {

using Settings = render::BakeSettings;

// The settings a fresh renderer starts with: what the controls show without a session and what the
// Restore defaults buttons write back.
const Settings kDefaults{};

// The pages read this reference while they are being built; their signal handlers fetch the
// settings again through editSettings, so they do not depend on it later.
const Settings& shownSettings(const DocumentSession* session)
{
    return session ? session->bakeSettings() : kDefaults;
}

// The one difference for a map page is the left-aligned labels; margins and spacing are shared
// with the common page.
QFormLayout* pageForm(QWidget* page, bool mapBody)
{
    auto* form = new QFormLayout(page);
    form->setContentsMargins(14, 8, 14, 8);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(6);
    if (mapBody)
        form->setLabelAlignment(Qt::AlignLeft);
    return form;
}

QLabel* rowLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    return label;
}

// A note that does not wrap asks for its full text width, so `wrap` is turned off just for short
// texts.
QLabel* noteLabel(const QString& text, bool wrap = true)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 10px;"));
    label->setWordWrap(wrap);
    return label;
}

// The row of a bake setting in its table; every member has one.
template <typename T>
const ParamField<Settings>& settingsRow(T Settings::* member)
{
    const ParamTable<Settings> table = kParamTable<Settings>;
    for (const ParamField<Settings>& row : table) {
        // std::get_if first filters on the member's type, then the pointer comparison picks the
        // field. aoRays and thicknessRays are both int members, so the type alone would not tell
        // them apart.
        if (const auto* m = std::get_if<T Settings::*>(&row.member); m && *m == member)
            return row;
    }
    // Reached when a member has no row in the table. A debug build stops here; with assertions off
    // the caller gets the first row, with that row's label and range.
    Q_ASSERT(false);
    return table[0];
}

// A row's label as the window shows it.
QString settingsLabel(const ParamField<Settings>& row)
{
    // The lookup happens at run time in the BakeDialog context; a label without a translation
    // there shows as written in the table.
    return BakeDialog::tr(row.label);
}

// A row's tooltip as the window shows it.
QString settingsTooltip(const ParamField<Settings>& row)
{
    return BakeDialog::tr(row.tooltip);
}

// A slider over the row's range, showing values at its step.
template <typename T>
ParamSlider* slider(const char* name, T Settings::* member, double value)
{
    const ParamField<Settings>& row = settingsRow(member);
    auto* s = new ParamSlider;
    s->setObjectName(QString::fromLatin1(name));
    // Range and format come from the table row, so a changed limit there reaches the control
    // without an edit here. The value is set before the caller connects a handler, so building a
    // page writes nothing to the settings.
    s->setRange(row.range.minimum, row.range.maximum);
    s->setFormat(paramFormat(row.range));
    s->setValue(value);
    return s;
}

// Builds a spin box for a ray count, with the limits of the setting's table row. The arrows step
// by 16, but a typed value need not be a multiple of it.
QSpinBox* raysSpin(const char* name, int Settings::* member, int value)
{
    const ParamField<Settings>& row = settingsRow(member);
    auto* spin = new QSpinBox;
    spin->setObjectName(QString::fromLatin1(name));
    // The range has to come before the value: a new QSpinBox spans 0 to 99 and would cut a value
    // of 128 down to 99.
    spin->setRange(int(row.range.minimum), int(row.range.maximum));
    spin->setSingleStep(16);
    spin->setValue(value);
    return spin;
}

// A combo box of two items whose data are false and true.
QComboBox* switchCombo(const char* name, const QString& off, const QString& on, bool value)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    // False stays at index 0 and true at index 1. The handlers read the item data, while this
    // function and the occlusion page's restore button set the index directly, so the two must
    // agree.
    combo->addItem(off, false);
    combo->addItem(on, true);
    combo->setCurrentIndex(value ? 1 : 0);
    return combo;
}

// Wraps a settings page so that it can scroll. The area takes ownership of the body, and pointers
// to the body kept elsewhere are valid only as long as the area lives.
QScrollArea* scrollPage(QWidget* body)
{
    auto* area = new ColumnScrollArea;
    area->setWidget(body);
    area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    return area;
}

QPushButton* restoreButton(const char* name)
{
    auto* button = new QPushButton(BakeDialog::tr("Restore defaults"));
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The fields of the two ray-counting bakes, which share one page layout.
struct OcclusionPage
{
    // The rest of each object name is fixed in buildOcclusionBody, so the prefix alone keeps the
    // two pages' controls apart.
    const char* prefix; // object names of the controls: prefix + "Rays", ...
    int Settings::* rays;
    float Settings::* maxDistance;
    float Settings::* minOccluderDistance;
    float Settings::* spread;
    bool Settings::* ignoreBackfaces;
    // Held as a number, not a bool: the page compares it with 0 and writes back 1 or 0.
    std::uint8_t Settings::* selfOcclusion;
};

// The values are in the order of the struct's members. The three float members share one type, so
// swapping two of them would still compile and tie a slider to the wrong field.
constexpr OcclusionPage kAoPage{"ao",
                                &Settings::aoRays,
                                &Settings::aoMaxDistance,
                                &Settings::aoMinOccluderDistance,
                                &Settings::aoSpreadDegrees,
                                &Settings::aoIgnoreBackfaces,
                                &Settings::aoSelfOcclusion};
constexpr OcclusionPage kThicknessPage{"thickness",
                                       &Settings::thicknessRays,
                                       &Settings::thicknessMaxDistance,
                                       &Settings::thicknessMinOccluderDistance,
                                       &Settings::thicknessSpreadDegrees,
                                       &Settings::thicknessIgnoreBackfaces,
                                       &Settings::thicknessSelfOcclusion};

// Joins "ao" and "Rays" to "aoRays". Callers pass constData() of the temporary straight into a
// helper, which is valid until that call returns; the helper copies the text, and the pointer must
// not be stored.
QByteArray controlName(const char* prefix, const char* field)
{
    return QByteArray(prefix) + field;
}

// Writes through `edit` into the session's settings and hands them to the renderer; nothing
// without a session or a project.
template <typename Edit>
void editSettings(DocumentSession* session, const Project* project, Edit edit)
{
    if (!session || !project)
        return;
    // The whole struct is copied, changed and set again, so an edit to one field keeps the others
    // as the session has them now. There is no test for a real change: each call hands the
    // settings over, even when the value is the same.
    Settings settings = session->bakeSettings();
    edit(settings);
    session->setBakeSettings(settings);
}

} // namespace

// Builds the title bar and the stack of pages. Page 0 is the common page, and the map pages follow
// in kBakeOrder, so a map's page is its place in that order plus one, while mapRows is indexed by
// the map's own number.
QWidget* BakeDialog::buildMiddlePane()
{
    auto* pane = new QWidget;
    pane->setStyleSheet(QStringLiteral("background: #252525;"));
    // 360 px, or as wide as the widest settings page: a page is never cut at the pane's edge.
    pane->setMinimumWidth(360);
    pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget;
    bar->setStyleSheet(QStringLiteral("background: #2e2e2e; padding: 6px 12px;"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    // Matches the stack's first page, which is the one shown after building.
    settingsTitle = sectionLabel(tr("Common Settings"));
    settingsTitle->setObjectName(QStringLiteral("bakeSettingsTitle"));
    barLayout->addWidget(settingsTitle);
    barLayout->addStretch();
    layout->addWidget(bar);

    settingsStack = new QStackedWidget;
    settingsStack->setObjectName(QStringLiteral("bakeSettingsStack"));
    commonBody = buildCommonBody();
    settingsStack->addWidget(scrollPage(commonBody));
    for (int map : kBakeOrder) {
        // The check box gets no parent or layout here; it is reached through mapRows. It starts
        // checked, so a map takes part in the bake until it is unticked.
        auto* enabled = new QCheckBox;
        enabled->setObjectName(QStringLiteral("bakeMapEnabled%1").arg(map));
        enabled->setChecked(true);
        mapRows[size_t(map)].enabled = enabled;
        // The row keeps the bare page, not the scroll area around it, which is what the stack
        // holds.
        mapRows[size_t(map)].body = buildBodyForMap(map);
        settingsStack->addWidget(scrollPage(mapRows[size_t(map)].body));
    }
    layout->addWidget(settingsStack, 1);
    return pane;
}

// Builds the page of settings that are not tied to one map. The controls are filled before their
// handlers are connected, so opening the window does not push settings. The handlers read session
// and project through `this` when they fire, not the values of build time.
QWidget* BakeDialog::buildCommonBody()
{
    const Settings& s = shownSettings(session);
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, false);

    auto* highRow = new QWidget;
    auto* highLayout = new QHBoxLayout(highRow);
    highLayout->setContentsMargins(0, 0, 0, 0);
    highLayout->setSpacing(4);
    highPolyPathEdit = new QLineEdit;
    highPolyPathEdit->setObjectName(QStringLiteral("highPolyPath"));
    // The path is for display; it changes through the Browse and clear buttons, not by typing.
    highPolyPathEdit->setReadOnly(true);
    highPolyPathEdit->setPlaceholderText(tr("(none — self-bake)"));
    highPolyPathEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #1e1e1e; color: #d0d0d0; border: 1px solid "
                                                   "#353535;  padding: 3px 6px; border-radius: 2px; font-size: 10px; }"));
    highPolyPathEdit->setMinimumWidth(fieldWidthFor(highPolyPathEdit, kFieldCharacters));
    // An empty path leaves the placeholder visible, which says that the mesh is baked from itself.
    if (project && !project->highPolyPath.empty())
        highPolyPathEdit->setText(QString::fromStdString(project->highPolyPath));
    auto* browse = new QPushButton(tr("Browse"));
    browse->setObjectName(QStringLiteral("highPolyBrowse"));
    auto* clear = new QPushButton(QStringLiteral("×"));
    clear->setObjectName(QStringLiteral("highPolyClear"));
    clear->setFixedWidth(24);
    clear->setProperty("glyph", true);
    clear->setToolTip(tr("Clear high-poly assignment"));
    highLayout->addWidget(highPolyPathEdit, 1);
    highLayout->addWidget(browse);
    highLayout->addWidget(clear);
    connect(browse, &QPushButton::clicked, this, &BakeDialog::browseHighPoly);
    connect(clear, &QPushButton::clicked, this, &BakeDialog::clearHighPoly);
    form->addRow(tr("High-poly mesh"), highRow);

    QComboBox* match = switchCombo("matchByMeshName", tr("Always"), tr("By mesh name"), s.matchByMeshName != 0);
    match->setToolTip(settingsTooltip(settingsRow(&Settings::matchByMeshName)));
    // The handler takes the item's bool and stores it as 1 or 0, since the setting is a number.
    connect(match, &QComboBox::currentIndexChanged, this, [this, match] {
        editSettings(session, project, [&](Settings& e) { e.matchByMeshName = match->currentData().toBool() ? 1 : 0; });
    });
    form->addRow(tr("Match by mesh name"), match);

    QComboBox* backfaces =
        switchCombo("normalIgnoreBackfaces", tr("Never"), tr("Always"), s.normalIgnoreBackfaces != 0);
    backfaces->setToolTip(settingsTooltip(settingsRow(&Settings::normalIgnoreBackfaces)));
    connect(backfaces, &QComboBox::currentIndexChanged, this, [this, backfaces] {
        editSettings(session, project,
                     [&](Settings& e) { e.normalIgnoreBackfaces = backfaces->currentData().toBool() ? 1 : 0; });
    });
    form->addRow(tr("Ignore backfaces (Normal)"), backfaces);

    // The text goes in through the constructor, before textChanged is connected. This matters
    // because onSuffixEdited reads all three edits, and the later ones are not assigned yet while
    // the first is being made.
    auto suffixEdit = [this](const char* name, const std::string& text) {
        auto* edit = new QLineEdit(QString::fromStdString(text));
        edit->setObjectName(QString::fromLatin1(name));
        connect(edit, &QLineEdit::textChanged, this, &BakeDialog::onSuffixEdited);
        return edit;
    };
    lowSuffixEdit = suffixEdit("lowSuffix", s.lowPolySuffix);
    highSuffixEdit = suffixEdit("highSuffix", s.highPolySuffix);
    ignoreSuffixEdit = suffixEdit("ignoreSuffix", s.ignoreBackfaceSuffix);
    form->addRow(tr("Low poly suffix"), lowSuffixEdit);
    form->addRow(tr("High poly suffix"), highSuffixEdit);
    form->addRow(tr("Ignore backface suffix"), ignoreSuffixEdit);

    ParamSlider* cage = slider("cageOffset", &Settings::cageOffset, s.cageOffset);
    // The preview is told separately from the settings, so its cage follows the slider even when
    // editSettings returns early for want of a session or project.
    connect(cage, &ParamSlider::valueChanged, this, [this](double v) {
        editSettings(session, project, [&](Settings& e) { e.cageOffset = float(v); });
        if (preview)
            preview->setCageOffset(float(v));
    });
    form->addRow(settingsLabel(settingsRow(&Settings::cageOffset)), cage);
    form->addRow(noteLabel(tr("Cage offset is a fraction of the AABB diagonal. Drives every ray-casting bake (Normal, "
                              "AO, Thickness). Larger = catches more high-poly detail; too large can pull rays "
                              "through neighbouring geometry.")));
    form->addRow(tr("Anti-aliasing"),
                 noteLabel(tr("Anti-aliasing is set per map (see each map's panel). Default: only the Normal map "
                              "supersamples (2×) — it needs it and is cheap to supersample. AO / Thickness are "
                              "expensive and forgiving, so they stay Off for speed; Position / ID don't benefit.")));

    auto* size = new QComboBox;
    size->setObjectName(QStringLiteral("outputSize"));
    // The item data is the edge length, with -1 for keeping each set's own resolution. The choice
    // goes to bakeSize alone and does not touch the session's settings.
    size->addItem(tr("Use per-set"), -1);
    for (int edge : {256, 512, 1024, 2048, 4096})
        size->addItem(tr("%1 × %1").arg(edge), edge);
    connect(size, &QComboBox::currentIndexChanged, this, [this, size] { bakeSize = size->currentData().toInt(); });
    form->addRow(tr("Output size"), size);
    form->addRow(noteLabel(tr("Resizes every checked texture set to this size before baking. 'Use per-set' keeps "
                              "each set's stored resolution.")));
    return page;
}

// Adds the row for one map's supersampling factor. `bakedMap` is the index into the settings'
// antiAliasing array, so it must be a valid map number; it also makes the object name unique
// between pages.
void BakeDialog::addAntiAliasingRow(QFormLayout* form, int bakedMap)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("antiAliasing%1").arg(bakedMap));
    combo->addItem(tr("Off (1×)"), 1);
    combo->addItem(tr("2×"), 2);
    combo->addItem(tr("4×"), 4);
    combo->addItem(tr("8×"), 8);
    // A factor no item has shows the first item and stays until the user picks one.
    combo->setCurrentIndex(std::max(0, combo->findData(shownSettings(session).antiAliasing[size_t(bakedMap)])));
    // Connected after the index is set, so showing the first item for an unlisted factor does not
    // overwrite the stored one.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, bakedMap] {
        editSettings(session, project, [&](Settings& e) { e.antiAliasing[size_t(bakedMap)] = combo->currentData().toInt(); });
    });
    form->addRow(rowLabel(tr("Anti-aliasing")), combo);
}

// Picks the page for a map number. AO and Thickness share one builder, which gets the number to
// tell them apart.
QWidget* BakeDialog::buildBodyForMap(int bakedMap)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a map is added. A map that breaks out of the switch gets the plain page below.
    switch (BakedMap(bakedMap)) {
    case BakedMap::Normal:
        return buildNormalBody();
    case BakedMap::AO:
    case BakedMap::Thickness:
        return buildOcclusionBody(bakedMap);
    case BakedMap::Curvature:
        return buildCurvatureBody();
    case BakedMap::MaterialID:
        return buildIdBody();
    case BakedMap::WorldNormal:
    case BakedMap::Position:
        break;
    }
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, true);
    addAntiAliasingRow(form, bakedMap);
    form->addRow(noteLabel(tr("No settings — derived from the mesh."), false));
    return page;
}

// Builds the Normal page. Only anti-aliasing and the Y convention can be changed; the other three
// combo boxes are disabled, have no handler and just show what the bake uses.
QWidget* BakeDialog::buildNormalBody()
{
    const Settings& s = shownSettings(session);
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, true);
    addAntiAliasingRow(form, int(BakedMap::Normal));

    auto* space = new QComboBox;
    space->addItem(tr("Tangent"));
    space->setEnabled(false);
    space->setToolTip(tr("Object / world-space normal lands in v0.5+."));
    form->addRow(rowLabel(tr("Space")), space);

    auto* convention = new QComboBox;
    convention->setObjectName(QStringLiteral("normalYConvention"));
    convention->addItem(tr("OpenGL (Y+)"));
    convention->addItem(tr("DirectX (Y-)"));
    // A stored value other than 1 shows as OpenGL. The handler below writes the index itself as 0
    // or 1, so the order of the two items is the meaning of the setting.
    convention->setCurrentIndex(s.normalYConvention == 1 ? 1 : 0);
    connect(convention, &QComboBox::currentIndexChanged, this, [this](int index) {
        editSettings(session, project, [&](Settings& e) { e.normalYConvention = index == 1 ? 1 : 0; });
    });
    form->addRow(rowLabel(tr("Y convention")), convention);

    auto* tangents = new QComboBox;
    tangents->addItem(tr("Per-corner tangents (from the mesh import)"));
    tangents->setEnabled(false);
    tangents->setToolTip(tr("The tangents come from the mesh import; no other generator is offered yet."));
    form->addRow(rowLabel(tr("Tangent generator")), tangents);

    auto* depth = new QComboBox;
    // The first item added to an empty combo box becomes the current one, so the disabled box
    // shows 8-bit.
    depth->addItem(tr("8-bit"));
    depth->addItem(tr("16-bit"));
    depth->setEnabled(false);
    depth->setToolTip(tr("The Normal map is baked at 8 bits per channel; 16-bit baking is not offered yet."));
    form->addRow(rowLabel(tr("Bit depth")), depth);
    form->addRow(noteLabel(tr("Cage offset is in the Common section above. Without a high-poly assigned, the Normal "
                              "map is baked from the low-poly surface and comes out flat.")));
    return page;
}

// Builds the AO or the Thickness page from one layout. The OcclusionPage entry supplies the fields
// through member pointers, so a control added here appears on both pages unless it is tied to
// `ao`.
QWidget* BakeDialog::buildOcclusionBody(int bakedMap)
{
    // A map number other than AO's is taken as Thickness, so the caller must pass one of these
    // two; buildBodyForMap does.
    const bool ao = bakedMap == int(BakedMap::AO);
    const OcclusionPage& f = ao ? kAoPage : kThicknessPage;
    const Settings& s = shownSettings(session);
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, true);
    addAntiAliasingRow(form, bakedMap);

    QSpinBox* rays = raysSpin(controlName(f.prefix, "Rays").constData(), f.rays, s.*f.rays);
    // The handler copies the member pointer into `field`, since it runs long after this function's
    // locals are gone.
    connect(rays, &QSpinBox::valueChanged, this, [this, field = f.rays](int v) {
        editSettings(session, project, [&](Settings& e) { e.*field = v; });
    });
    form->addRow(rowLabel(settingsLabel(settingsRow(f.rays))), rays);
    if (ao) {
        auto* distribution = new QComboBox;
        distribution->addItem(tr("Cosine-weighted Hammersley (default)"));
        distribution->setEnabled(false);
        distribution->setToolTip(tr("Rays are spread by this distribution only; no other is offered yet."));
        form->addRow(rowLabel(tr("Distribution")), distribution);
    }
    // The outer lambda may capture by reference because it is called only while this function
    // runs. The inner one outlives it, so it takes `member` by value.
    auto floatSlider = [&](const char* field, float Settings::* member) {
        ParamSlider* control = slider(controlName(f.prefix, field).constData(), member, s.*member);
        connect(control, &ParamSlider::valueChanged, this, [this, member](double v) {
            editSettings(session, project, [&](Settings& e) { e.*member = float(v); });
        });
        return control;
    };
    ParamSlider* maxDistance = floatSlider("MaxDistance", f.maxDistance);
    form->addRow(rowLabel(settingsLabel(settingsRow(f.maxDistance))), maxDistance);
    ParamSlider* minOccluder = floatSlider("MinOccluderDistance", f.minOccluderDistance);
    form->addRow(rowLabel(settingsLabel(settingsRow(f.minOccluderDistance))), minOccluder);
    ParamSlider* spread = floatSlider("Spread", f.spread);
    form->addRow(rowLabel(settingsLabel(settingsRow(f.spread))), spread);

    auto* backfaces = new QCheckBox(settingsLabel(settingsRow(f.ignoreBackfaces)));
    backfaces->setObjectName(QString::fromLatin1(controlName(f.prefix, "IgnoreBackfaces")));
    backfaces->setChecked(s.*f.ignoreBackfaces);
    connect(backfaces, &QCheckBox::toggled, this, [this, field = f.ignoreBackfaces](bool on) {
        editSettings(session, project, [&](Settings& e) { e.*field = on; });
    });
    form->addRow(rowLabel(QString()), backfaces);

    QComboBox* self = switchCombo(controlName(f.prefix, "SelfOcclusion").constData(), tr("Always"),
                                  tr("Only same name"), s.*f.selfOcclusion != 0);
    self->setToolTip(settingsTooltip(settingsRow(f.selfOcclusion)));
    connect(self, &QComboBox::currentIndexChanged, this, [this, self, field = f.selfOcclusion] {
        // The int result of the condition is stored in a one-byte field, where 0 and 1 both fit.
        editSettings(session, project, [&](Settings& e) { e.*field = self->currentData().toBool() ? 1 : 0; });
    });
    form->addRow(rowLabel(settingsLabel(settingsRow(f.selfOcclusion))), self);
    form->addRow(noteLabel(ao ? tr("Max distance is a fraction of the mesh AABB diagonal. Spread angle narrows the "
                                   "sampling cone (180 = full hemisphere). Higher rays/texel = cleaner, slower.")
                              : tr("Rays go into the surface (along -normal). Brighter = thicker. Spread angle "
                                   "narrows the sampling cone (180 = full hemisphere).")));

    QPushButton* restore = restoreButton(controlName(f.prefix, "Restore").constData());
    // `f` is captured by value, which copies the prefix pointer and the member pointers. The
    // handler restores the fields named in OcclusionPage; the page's anti-aliasing factor is not
    // one of them and keeps its value.
    connect(restore, &QPushButton::clicked, this,
            [this, f, rays, maxDistance, minOccluder, spread, backfaces, self] {
                // The controls first, each through its own handler; then every field once more.
                rays->setValue(kDefaults.*f.rays);
                maxDistance->setValue(kDefaults.*f.maxDistance);
                minOccluder->setValue(kDefaults.*f.minOccluderDistance);
                spread->setValue(kDefaults.*f.spread);
                backfaces->setChecked(kDefaults.*f.ignoreBackfaces);
                self->setCurrentIndex(kDefaults.*f.selfOcclusion != 0 ? 1 : 0);
                // This second write is needed because a control stays silent when its value does
                // not change. If the spin box already shows the default while the session holds
                // another count, setValue emits nothing and only this write corrects the field.
                editSettings(session, project, [&](Settings& e) {
                    // The three distance and angle fields share the type float Settings::*, which
                    // lets one list cover them; the other fields differ in type and are written
                    // one by one.
                    for (auto member : {f.maxDistance, f.minOccluderDistance, f.spread})
                        e.*member = kDefaults.*member;
                    e.*f.rays = kDefaults.*f.rays;
                    e.*f.ignoreBackfaces = kDefaults.*f.ignoreBackfaces;
                    e.*f.selfOcclusion = kDefaults.*f.selfOcclusion;
                });
            });
    form->addRow(rowLabel(QString()), restore);
    return page;
}

// Builds the Curvature page: the two bounds of the remap, the smoothing and a restore button. The
// handlers just store the values; as the notes tell the user, the map changes with the next bake.
QWidget* BakeDialog::buildCurvatureBody()
{
    const Settings& s = shownSettings(session);
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, true);
    addAntiAliasingRow(form, int(BakedMap::Curvature));

    ParamSlider* minimum = slider("curvatureMin", &Settings::curvatureMin, s.curvatureMin);
    connect(minimum, &ParamSlider::valueChanged, this, [this](double v) {
        editSettings(session, project, [&](Settings& e) { e.curvatureMin = float(v); });
    });
    form->addRow(rowLabel(settingsLabel(settingsRow(&Settings::curvatureMin))), minimum);
    ParamSlider* maximum = slider("curvatureMax", &Settings::curvatureMax, s.curvatureMax);
    connect(maximum, &ParamSlider::valueChanged, this, [this](double v) {
        editSettings(session, project, [&](Settings& e) { e.curvatureMax = float(v); });
    });
    form->addRow(rowLabel(settingsLabel(settingsRow(&Settings::curvatureMax))), maximum);
    form->addRow(noteLabel(tr("Remaps the raw curvature range [Min, Max] → [0, 1]. Wider bounds = softer / "
                              "lower-contrast; tighter = harder edges. Re-bake to apply.")));
    ParamSlider* smoothness = slider("curvatureSmoothness", &Settings::curvatureSmoothness, s.curvatureSmoothness);
    connect(smoothness, &ParamSlider::valueChanged, this, [this](double v) {
        // Whole smoothing passes; the slider keeps its fractional value.
        editSettings(session, project, [&](Settings& e) { e.curvatureSmoothness = int(std::floor(v + 0.5)); });
    });
    form->addRow(rowLabel(settingsLabel(settingsRow(&Settings::curvatureSmoothness))), smoothness);
    form->addRow(noteLabel(tr("Smooths the curvature on the mesh (seam-free). Higher = softer, more blended grooves. "
                              "Re-bake to apply.")));

    QPushButton* restore = restoreButton("curvatureRestore");
    connect(restore, &QPushButton::clicked, this, [this, minimum, maximum, smoothness] {
        minimum->setValue(kDefaults.curvatureMin);
        maximum->setValue(kDefaults.curvatureMax);
        smoothness->setValue(kDefaults.curvatureSmoothness);
        // Written once more after the sliders, for a field that differs from its default while its
        // slider already shows it. Smoothness also goes in directly here, without the rounding of
        // its handler.
        editSettings(session, project, [&](Settings& e) {
            e.curvatureMin = kDefaults.curvatureMin;
            e.curvatureMax = kDefaults.curvatureMax;
            e.curvatureSmoothness = kDefaults.curvatureSmoothness;
        });
    });
    form->addRow(rowLabel(QString()), restore);
    return page;
}

// Builds the ID page. Its source belongs to a texture set and not to the bake settings, so the
// combo box is not filled from the session here: it shows the first item until
// refreshIdSourceCombo reads the active set.
QWidget* BakeDialog::buildIdBody()
{
    auto* page = new QWidget;
    QFormLayout* form = pageForm(page, true);
    addAntiAliasingRow(form, int(BakedMap::MaterialID));
    idSourceCombo = new QComboBox;
    idSourceCombo->setObjectName(QStringLiteral("idSource"));
    // The item's index is the value handed to the undo command, and refreshIdSourceCombo maps 1
    // back to the second item, so the two items must keep this order.
    idSourceCombo->addItem(tr("Vertex Color"));
    idSourceCombo->addItem(tr("Material ID (High-poly)"));
    // The label and tooltip come from the texture set's parameter table. The pointer is used
    // without a test, so idSource must keep its row there.
    const ParamField<TextureSet>* idSourceRow = paramField<&TextureSet::idSource>();
    idSourceCombo->setToolTip(tr(idSourceRow->tooltip));
    // Only a choice of the user's is an edit; refreshes set the index with signals blocked.
    connect(idSourceCombo, &QComboBox::activated, this, &BakeDialog::onIdSourceActivated);
    form->addRow(rowLabel(tr(idSourceRow->label)), idSourceCombo);
    form->addRow(noteLabel(tr("Bakes a flat ID map. Vertex Color uses the low-poly's vertex colours; Material ID "
                              "projects per-material colours from a loaded high-poly. Enabled by default — uncheck "
                              "the map to skip re-baking.")));
    return page;
}

// Runs on each change of one of the three suffix edits and writes all three together, so it needs
// all of them to exist.
void BakeDialog::onSuffixEdited()
{
    editSettings(session, project, [&](Settings& e) {
        e.lowPolySuffix = lowSuffixEdit->text().toUtf8().toStdString();
        e.highPolySuffix = highSuffixEdit->text().toUtf8().toStdString();
        e.ignoreBackfaceSuffix = ignoreSuffixEdit->text().toUtf8().toStdString();
    });
    // Called after the settings are written but not dependent on them: the panel takes the low and
    // high suffixes from the edits, so it updates even when editSettings did nothing.
    refreshMatchPanel();
}

void BakeDialog::onIdSourceActivated(int index)
{
    // The set that is active now: the user chose for what the window shows.
    if (!project || !project->activeTextureSet() || !mayEdit()) {
        // The combo box already shows the user's pick when this runs. On a refusal it is set back
        // to the active set's value, or to the first item without one, so it does not show a
        // choice that was not made.
        refreshIdSourceCombo();
        return;
    }
    const int set = project->activeTextureSetIndex;
    // The change goes through the project's undo stack rather than editSettings, which is what
    // makes it a step the user can take back. The stack takes ownership of the command.
    project->undoStack.push(std::make_unique<SetIdSourceCommand>(project, session, set, index));
}

// Shows the active set's ID source. A value other than 1, a missing project and a project without
// an active set all give the first item.
void BakeDialog::refreshIdSourceCombo()
{
    if (!idSourceCombo)
        return;
    const TextureSet* set = project ? project->activeTextureSet() : nullptr;
    // The blocker lasts to the end of the function, so the index change below it emits no signal
    // from the combo box.
    const QSignalBlocker blocker(idSourceCombo);
    idSourceCombo->setCurrentIndex(set && set->idSource == 1 ? 1 : 0);
}

} // namespace tsln
