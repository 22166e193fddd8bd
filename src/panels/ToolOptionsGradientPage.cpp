// The gradient page of the tool options bar: the colour ramp stop by stop, the preset list with
// the user's own presets, the gradient's type, blend and opacity, and Confirm and Cancel of the
// gradient placed in the view.
#include "panels/ToolOptionsBar.h"

#include "panels/PanelContext.h"
#include "panels/kit/ParamSlider.h"
#include "session/ViewControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace tsln {

namespace {

// Only addGradientStop applies this limit. A loaded preset may bring more stops, and the add
// button then does nothing until removals take the ramp below 8.
constexpr std::size_t kMaxStopsFromButtons = 8;
// The floor holds for removal and for loading: a preset with fewer stops is replaced by a black to
// white pair.
constexpr std::size_t kMinStops = 2;
const QSize kPresetIconSize(56, 14);

// The caller passes guarded pointers that turn null when a page rebuild destroys the button, so
// null is accepted. Alpha is not shown.
void styleSwatch(QPushButton* button, const GradientStop& stop)
{
    if (!button)
        return;
    button->setStyleSheet(QStringLiteral("background:%1; border:1px solid #222;")
                              .arg(swatchColor(stop.r, stop.g, stop.b).name(QColor::HexRgb)));
}

QPushButton* iconButton(const char* icon, const QString& tooltip, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setIcon(QIcon(QString::fromUtf8(icon)));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(24, 22);
    button->setToolTip(tooltip);
    return button;
}

} // namespace

// Builds fresh controls from the gradient members, which is how the ramp and settings outlive a
// page rebuild. Starting values are set before the signals are connected, so building the page
// pushes nothing to the view.
QWidget* ToolOptionsBar::buildGradientSection()
{
    // Null only until newPage fills it in through its reference parameter.
    QHBoxLayout* layout = nullptr;
    QWidget* page = newPage(layout);

    layout->addWidget(new QLabel(tr("Gradient"), page));
    layout->addWidget(new QLabel(tr("Preset"), page));
    presetCombo = new QComboBox(page);
    presetCombo->setIconSize(kPresetIconSize);
    presetCombo->setMinimumWidth(150);
    presetCombo->setToolTip(tr("Load a gradient preset"));
    // Every page build replaces the user list here, so code that opens a dialog must look its
    // preset up again afterwards. It has to run before rebuildPresetCombo, which copies the list
    // into the combo.
    userPresets = gradientpresets::loadUser();
    // QComboBox emits activated only for a choice made by the user, so the setCurrentIndex calls
    // elsewhere in this page move the selection without loading a preset over the ramp.
    connect(presetCombo.data(), &QComboBox::activated, this, &ToolOptionsBar::onPresetActivated);
    layout->addWidget(presetCombo);

    QPushButton* save = iconButton(":/icons/add.png", tr("Save the current ramp as a preset"), page);
    connect(save, &QPushButton::clicked, this, &ToolOptionsBar::saveCurrentAsPreset);
    layout->addWidget(save);
    deletePresetButton = iconButton(":/icons/remove.png", tr("Delete the selected user preset"), page);
    deletePresetButton->setEnabled(false);
    connect(deletePresetButton.data(), &QPushButton::clicked, this, &ToolOptionsBar::deleteSelectedPreset);
    layout->addWidget(deletePresetButton);
    rebuildPresetCombo();
    layout->addSpacing(10);

    auto* type = new QComboBox(page);
    type->addItems({tr("Linear"), tr("Radial"), tr("Reflected")});
    type->setItemData(
        2, tr("Reflected — the start point is the centre; the ramp mirrors out both directions (a beam)."),
        Qt::ToolTipRole);
    // An index out of range would leave the combo without a selection, hence the clamp; the member
    // itself is not altered.
    type->setCurrentIndex(std::clamp(gradientType, 0, type->count() - 1));
    connect(type, &QComboBox::currentIndexChanged, this, [this](int index) {
        gradientType = index;
        pushGradientSettings();
    });
    layout->addWidget(type);

    layout->addWidget(new QLabel(tr("Blend"), page));
    auto* blend = new QComboBox(page);
    blend->addItems({tr("Normal"), tr("Multiply"), tr("Screen"), tr("Overlay"), tr("Add"), tr("Subtract"),
                     tr("Darken"), tr("Lighten")});
    blend->setCurrentIndex(std::clamp(gradientBlend, 0, blend->count() - 1));
    connect(blend, &QComboBox::currentIndexChanged, this, [this](int index) {
        gradientBlend = index;
        pushGradientSettings();
    });
    layout->addWidget(blend);

    layout->addWidget(new QLabel(tr("Opacity"), page));
    auto* opacity = new ParamSlider(page);
    opacity->setRange(0.0, 1.0);
    opacity->setFormat(QStringLiteral("%.2f"));
    opacity->setFixedWidth(90);
    opacity->blockSignals(true);
    opacity->setValue(gradientOpacity);
    opacity->blockSignals(false);
    connect(opacity, &ParamSlider::valueChanged, this, [this](double v) {
        gradientOpacity = float(v);
        pushGradientSettings();
    });
    layout->addWidget(opacity);

    layout->addWidget(new QLabel(tr("Stops"), page));
    // The swatches get a host of their own so that rebuildGradientSwatches can empty its layout
    // without touching the neighbouring controls.
    swatchHost = new QWidget(page);
    swatchLayout = new QHBoxLayout(swatchHost);
    swatchLayout->setContentsMargins(0, 0, 0, 0);
    swatchLayout->setSpacing(3);
    layout->addWidget(swatchHost);
    QPushButton* add = iconButton(":/icons/add.png", tr("Add a colour stop"), page);
    connect(add, &QPushButton::clicked, this, &ToolOptionsBar::addGradientStop);
    layout->addWidget(add);
    QPushButton* remove = iconButton(":/icons/remove.png", tr("Remove the last colour stop"), page);
    connect(remove, &QPushButton::clicked, this, &ToolOptionsBar::removeGradientStop);
    layout->addWidget(remove);
    // Needs swatchLayout from above; without it the call returns at once.
    rebuildGradientSwatches();
    layout->addSpacing(14);

    auto* confirm = new QPushButton(tr("Confirm"), page);
    confirm->setToolTip(tr("Bake the gradient into the active channel  (Enter)"));
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The view is looked up at each click, and the context pointer turns null if the context
        // is destroyed, so a late click does nothing.
        if (ViewControls* view = context ? context->view() : nullptr)
            view->confirmGradient();
    });
    layout->addWidget(confirm);
    auto* cancel = new QPushButton(tr("Cancel"), page);
    cancel->setToolTip(tr("Discard the gradient preview  (Esc)"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (ViewControls* view = context ? context->view() : nullptr)
            view->cancelGradient();
    });
    layout->addWidget(cancel);
    layout->addStretch();
    return page;
}

void ToolOptionsBar::pushGradientSettings()
{
    if (ViewControls* view = context ? context->view() : nullptr)
        view->setGradientSettings(gradientType, gradientBlend, gradientOpacity);
}

void ToolOptionsBar::pushGradientRamp()
{
    ViewControls* view = context ? context->view() : nullptr;
    if (!view)
        return;
    const std::size_t n = gradientStops.size();
    // Four stops land at 0, 1/3, 2/3 and 1. A single stop goes to 0, which avoids dividing by
    // zero. Positions are computed only when there is a view, so until then stored values may be
    // uneven.
    for (std::size_t i = 0; i < n; ++i)
        gradientStops[i].pos = n > 1 ? float(i) / float(n - 1) : 0.0f;
    view->setGradientRamp(gradientStops);
}

// Must run after every change in the number of stops, because each button keeps the index it was
// created with and swatches has to match gradientStops entry for entry.
void ToolOptionsBar::rebuildGradientSwatches()
{
    if (!swatchLayout)
        return;
    // takeAt hands over the layout item but not its widget, so both are disposed of here. The
    // button is hidden at once and deleted later, since it may still be inside its own click
    // handler while the colour dialog runs.
    while (QLayoutItem* item = swatchLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    swatches.clear();
    for (std::size_t i = 0; i < gradientStops.size(); ++i) {
        auto* button = new QPushButton(swatchHost);
        button->setFixedSize(28, 20);
        button->setToolTip(tr("Stop %1 — click to pick its colour").arg(i + 1));
        connect(button, &QPushButton::clicked, this, [this, i] { editGradientStop(int(i)); });
        styleSwatch(button, gradientStops[i]);
        swatchLayout->addWidget(button);
        swatches.emplace_back(button);
    }
}

void ToolOptionsBar::editGradientStop(int index)
{
    if (index < 0 || std::size_t(index) >= gradientStops.size())
        return;
    // Valid only up to the dialog: a change to the ramp during its loop can reallocate the vector,
    // so this reference is not used afterwards.
    const GradientStop& stop = gradientStops[std::size_t(index)];
    const QColor chosen = pickColor(swatchColor(stop.r, stop.g, stop.b), this, tr("Gradient Stop Colour"));
    // The dialog's loop may have changed the ramp or rebuilt the page: the stop is looked up again.
    if (!chosen.isValid() || std::size_t(index) >= gradientStops.size())
        return;
    GradientStop& edited = gradientStops[std::size_t(index)];
    edited.r = float(chosen.redF());
    edited.g = float(chosen.greenF());
    edited.b = float(chosen.blueF());
    // Picking a colour makes the stop opaque, whatever alpha it had before.
    edited.a = 1.0f;
    if (std::size_t(index) < swatches.size())
        styleSwatch(swatches[std::size_t(index)], edited);
    pushGradientRamp();
    markPresetCustom();
}

void ToolOptionsBar::addGradientStop()
{
    if (gradientStops.size() >= kMaxStopsFromButtons)
        return;
    // Appends mid-grey at position 1, the same place as the old last stop; pushGradientRamp then
    // spreads them, so 0, 1, 1 becomes 0, 0.5, 1.
    gradientStops.push_back({1.0f, 0.5f, 0.5f, 0.5f, 1.0f});
    rebuildGradientSwatches();
    pushGradientRamp();
    markPresetCustom();
}

void ToolOptionsBar::removeGradientStop()
{
    if (gradientStops.size() <= kMinStops)
        return;
    // The stop before the removed one becomes the end of the ramp: 0, 0.5, 1 shrinks to 0, 0.5 and
    // is respaced to 0, 1.
    gradientStops.pop_back();
    rebuildGradientSwatches();
    pushGradientRamp();
    markPresetCustom();
}

QPixmap ToolOptionsBar::presetIcon(const std::vector<GradientStop>& stops)
{
    QPixmap pixmap(kPresetIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QLinearGradient ramp(0, 0, kPresetIconSize.width(), 0);
    const std::size_t n = stops.size();
    for (std::size_t i = 0; i < n; ++i)
        ramp.setColorAt(n > 1 ? double(i) / double(n - 1) : 0.0, swatchColor(stops[i].r, stops[i].g, stops[i].b));
    painter.fillRect(pixmap.rect(), ramp);
    painter.setPen(QColor(0, 0, 0, 120));
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one pixel more than the given width and height, so a 55
    // × 13 rectangle keeps the outline inside the 56 × 14 picture.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}

// Sets the index mapping the other preset methods rely on: combo row i + 1 is allPresets[i], and
// user preset j is allPresets[builtinCount + j]. With 5 built-ins, row 7 is allPresets[6] and
// userPresets[1]. It ends on "Custom" with deletion disabled, so a caller that wants another row
// selects it afterwards.
void ToolOptionsBar::rebuildPresetCombo()
{
    if (!presetCombo)
        return;
    presetCombo->clear();
    allPresets = gradientpresets::builtins();
    builtinCount = int(allPresets.size());
    allPresets.insert(allPresets.end(), userPresets.begin(), userPresets.end());
    presetCombo->addItem(tr("Custom"));
    for (std::size_t i = 0; i < allPresets.size(); ++i) {
        const gradientpresets::GradientPreset& preset = allPresets[i];
        // The star is added to the row text only; lookups compare the plain preset name.
        const QString text = int(i) >= builtinCount ? preset.name + tr("  ★") : preset.name;
        presetCombo->addItem(QIcon(presetIcon(preset.stops)), text);
    }
    presetCombo->setCurrentIndex(0);
    if (deletePresetButton)
        deletePresetButton->setEnabled(false);
}

void ToolOptionsBar::onPresetActivated(int index)
{
    // "Custom" stands for the ramp as it is, so choosing it leaves the stops alone.
    if (index < 1) {
        if (deletePresetButton)
            deletePresetButton->setEnabled(false);
        return;
    }
    const std::size_t k = std::size_t(index - 1);
    if (k >= allPresets.size())
        return;
    // A copy, so later edits to the stops do not reach the preset.
    gradientStops = allPresets[k].stops;
    if (gradientStops.size() < kMinStops)
        gradientStops = {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
    rebuildGradientSwatches();
    pushGradientRamp();
    if (deletePresetButton)
        deletePresetButton->setEnabled(int(k) >= builtinCount);
}

// Writes the whole list at once. A failure does not roll userPresets back: the change stays in the
// list until the next load.
bool ToolOptionsBar::storeUserPresets(const QString& title)
{
    const QString path = gradientpresets::userFilePath();
    QString error;
    if (gradientpresets::saveUser(path, userPresets, &error))
        return true;
    warn(this, title,
         tr("The gradient presets file %1 could not be written, so the change was not saved.\n\n%2").arg(path, error));
    return false;
}

void ToolOptionsBar::saveCurrentAsPreset()
{
    const std::optional<QString> answer =
        askText(this, tr("Save Gradient Preset"), tr("Preset name:"), tr("My Gradient"));
    if (!answer)
        return;
    const QString name = answer->trimmed();
    if (name.isEmpty())
        return;
    // Looked up after the dialog: its loop may have reloaded the list.
    auto existing = std::find_if(userPresets.begin(), userPresets.end(),
                                 [&](const gradientpresets::GradientPreset& p) { return p.name == name; });
    if (existing != userPresets.end())
        existing->stops = gradientStops;
    else
        userPresets.push_back({name, gradientStops});
    storeUserPresets(tr("Save Gradient Preset"));
    rebuildPresetCombo();
    // Starts past the built-ins so that one with the same name is not selected instead of the
    // saved preset.
    for (std::size_t i = std::size_t(builtinCount); i < allPresets.size(); ++i) {
        if (allPresets[i].name != name)
            continue;
        if (presetCombo)
            presetCombo->setCurrentIndex(int(i) + 1);
        // Selecting from code does not run onPresetActivated, so the button is enabled by hand.
        if (deletePresetButton)
            deletePresetButton->setEnabled(true);
        break;
    }
}

void ToolOptionsBar::deleteSelectedPreset()
{
    if (!presetCombo)
        return;
    const int k = presetCombo->currentIndex() - 1;
    // Turns away "Custom", where k is -1, and the built-ins.
    if (k < builtinCount || k >= int(allPresets.size()))
        return;
    const std::size_t userIndex = std::size_t(k - builtinCount);
    // Copied before the question, because a reload during its loop replaces allPresets.
    const QString name = allPresets[std::size_t(k)].name;
    if (!askYesNo(this, tr("Delete Preset"), tr("Delete the preset \"%1\"?").arg(name)))
        return;
    // Looked up again after the question: its loop may have reloaded the list.
    std::size_t target = userIndex;
    // The remembered position is tried first, so among presets with equal names the selected one
    // goes; the search by name is for a list that has shifted.
    if (target >= userPresets.size() || userPresets[target].name != name) {
        const auto found = std::find_if(userPresets.begin(), userPresets.end(),
                                        [&](const gradientpresets::GradientPreset& p) { return p.name == name; });
        if (found == userPresets.end())
            return;
        target = std::size_t(found - userPresets.begin());
    }
    userPresets.erase(userPresets.begin() + std::ptrdiff_t(target));
    storeUserPresets(tr("Delete Preset"));
    rebuildPresetCombo();
}

// Called after each manual change to the stops, since the ramp no longer matches the preset shown.
// Moving to row 0 does not reload anything.
void ToolOptionsBar::markPresetCustom()
{
    if (!presetCombo)
        return;
    presetCombo->setCurrentIndex(0);
    if (deletePresetButton)
        deletePresetButton->setEnabled(false);
}

} // namespace tsln
