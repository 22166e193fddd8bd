// The Channels tab (which channels a send writes, each file's suffix, the normal's Y convention) and
// the GLOBAL SETTINGS group (the live-link folder and the file format).
#include "link/ui/TessalinkWindow.h"

#include "link/LinkSettings.h"
#include "shelf/AssetLibrary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstddef>

namespace tsln::link {

namespace {

using LinkField = ParamField<LinkSettings>;

// Finds the table row that describes one LinkSettings member, picked at compile time by its member
// pointer. The result is dereferenced directly, so a member named here needs a row in that table.
template <auto Member>
const LinkField& linkField()
{
    return *paramField<Member>();
}

// Translates in TessalinkWindow's context, so these free functions share the translations of the
// class's own tr() calls.
QString linkLabel(const LinkField& f)
{
    return TessalinkWindow::tr(f.label);
}

// A combo box offering a choice row's names; `translated` says how many of them (from the first)
// pass through the translation.
QComboBox* linkChoiceCombo(const LinkField& f, const LinkSettings& settings, int translated)
{
    auto* combo = new QComboBox;
    for (int i = 0; i < int(f.names.size()); ++i)
        combo->addItem(i < translated ? TessalinkWindow::tr(f.names[i]) : QString::fromLatin1(f.names[i]));
    // The stored value serves directly as the item index, so the row's names must stand in the
    // order of the enum's values. settings() turns the index back into a value in the same way.
    combo->setCurrentIndex(int(paramValue(f, settings)));
    return combo;
}

QDoubleSpinBox* linkRealSpin(const LinkField& f, const LinkSettings& settings, int decimals)
{
    auto* spin = new QDoubleSpinBox;
    // Decimals come first because the spin box rounds its limits and value to the decimals in
    // force: at the default of two, 0.004 would become 0.00. The range must also precede the
    // value, which would otherwise be clamped to the default range of 0 to 99.99.
    spin->setDecimals(decimals);
    spin->setRange(f.range.minimum, f.range.maximum);
    spin->setSingleStep(f.range.step);
    spin->setValue(paramValue(f, settings));
    return spin;
}

// Passed as `translated` so that the index test holds for each name in a list of up to 65536.
constexpr int kAllNames = 1 << 16;

} // namespace

// Builds the folder, format, size and padding editors and leaves their pointers in `ui`. It has to
// run before settings() or setSettings(), which go straight to those widgets.
QWidget* TessalinkWindow::buildSettingsSection()
{
    auto* group = new QGroupBox(tr("GLOBAL SETTINGS"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(6);

    // The folder exists from the first showing on, so an add-on can be pointed at it.
    LinkSettings start;
    start.folder = QDir::cleanPath(util::portableWritableRoot() + QStringLiteral("/tessalink_temp"));
    QDir().mkpath(start.folder);

    // Adds a labelled line to the group and hands it back, so that the caller can append editors.
    // The common width of 70 makes the first editor of each line start in the same column.
    const auto row = [layout](const LinkField& f, int width) {
        auto* line = new QHBoxLayout;
        auto* text = new QLabel(linkLabel(f));
        text->setFixedWidth(width);
        line->addWidget(text);
        layout->addLayout(line);
        return line;
    };
    const auto fixedLabel = [](const LinkField& f, int width) {
        auto* text = new QLabel(linkLabel(f));
        text->setFixedWidth(width);
        return text;
    };

    QHBoxLayout* pathRow = row(linkField<&LinkSettings::folder>(), 70);
    ui.pathEdit = new QLineEdit(start.folder);
    // Read-only, so the folder is changed through onBrowseFolder() or setSettings() instead of by
    // typing.
    ui.pathEdit->setReadOnly(true);
    auto* browse = new QToolButton;
    browse->setText(QStringLiteral("…"));
    auto* open = new QToolButton;
    open->setText(tr("Open"));
    pathRow->addWidget(ui.pathEdit, 1);
    pathRow->addWidget(browse);
    pathRow->addWidget(open);

    // The file formats, depths and square sizes are fixed texts.
    QHBoxLayout* formatRow = row(linkField<&LinkSettings::format>(), 70);
    ui.formatCombo = linkChoiceCombo(linkField<&LinkSettings::format>(), start, 0);
    ui.depthCombo = linkChoiceCombo(linkField<&LinkSettings::depth>(), start, 0);
    formatRow->addWidget(ui.formatCombo, 1);
    formatRow->addWidget(fixedLabel(linkField<&LinkSettings::depth>(), 40));
    formatRow->addWidget(ui.depthCombo, 1);

    QHBoxLayout* sizeRow = row(linkField<&LinkSettings::outputSize>(), 70);
    // Only the first name is translated. onSend() parses the visible text of this combo:
    // "1024x1024" gives 1024, while text that does not start with a number counts as 0, the
    // project's own size.
    ui.outputSizeCombo = linkChoiceCombo(linkField<&LinkSettings::outputSize>(), start, 1);
    sizeRow->addWidget(ui.outputSizeCombo, 1);

    const LinkField& dilation = linkField<&LinkSettings::dilation>();
    QHBoxLayout* paddingRow = row(linkField<&LinkSettings::padding>(), 70);
    ui.paddingCombo = linkChoiceCombo(linkField<&LinkSettings::padding>(), start, kAllNames);
    ui.dilationSpin = new QSpinBox;
    ui.dilationSpin->setRange(int(dilation.range.minimum), int(dilation.range.maximum));
    ui.dilationSpin->setValue(int(paramValue(dilation, start)));
    // Set by hand because the connection made below reacts to index changes only and would miss
    // the starting state.
    ui.dilationSpin->setEnabled(paddingTakesDilation(start.padding));
    paddingRow->addWidget(ui.paddingCombo, 1);
    paddingRow->addWidget(fixedLabel(dilation, 60));
    paddingRow->addWidget(ui.dilationSpin);

    connect(browse, &QToolButton::clicked, this, [this] { onBrowseFolder(); });
    connect(open, &QToolButton::clicked, this, [this] { onOpenFolder(); });
    // Casting the index to LinkPadding again relies on item order matching the enum. The signal
    // also fires for changes made by setSettings(), so the dilation box follows loaded settings
    // too.
    connect(ui.paddingCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { ui.dilationSpin->setEnabled(paddingTakesDilation(LinkPadding(index))); });
    return group;
}

void TessalinkWindow::onBrowseFolder()
{
    // With no chooser installed the result is an empty string, the same as a cancelled dialog, and
    // the current folder stays.
    const QString folder = chooseFolder ? chooseFolder(this, tr("Select export folder"), ui.pathEdit->text()) : QString();
    if (!folder.isEmpty())
        ui.pathEdit->setText(QDir::cleanPath(folder));
}

void TessalinkWindow::onOpenFolder()
{
    const QString folder = ui.pathEdit->text();
    if (folder.isEmpty())
        return;
    // The folder may not exist at this point: it can have been deleted since the group was built,
    // or set through setSettings(), which creates nothing.
    QDir().mkpath(folder);
    if (openUrl)
        openUrl(QUrl::fromLocalFile(folder));
}

// Creates the rows in the order of kLinkChannelRows. settings() and setSettings() depend on that
// order, since they pair channelRows[i] with channels[i] by position and not by key.
QWidget* TessalinkWindow::buildChannelsTab()
{
    QVBoxLayout* layout = nullptr;
    // makeScrollTab() has to fill in `layout` before the lambda below copies the pointer.
    QWidget* tab = makeScrollTab(layout);
    const auto group = [layout](const QString& title) {
        auto* box = new QGroupBox(title);
        auto* rows = new QVBoxLayout(box);
        rows->setSpacing(3);
        layout->addWidget(box);
        return rows;
    };
    QVBoxLayout* main = group(tr("MAIN"));
    QVBoxLayout* optional = nullptr;
    const LinkSettings start;
    for (std::size_t i = 0; i < kLinkChannelCount; ++i) {
        const LinkChannelRow& channel = kLinkChannelRows[i];
        // The group is made when the first optional channel turns up, so a table without one shows
        // no empty box.
        if (channel.optional && !optional)
            optional = group(tr("OPTIONAL"));
        buildChannelRow(channel.optional ? optional : main, channel, start.channels[i], start);
    }
    layout->addStretch(1);
    return tab;
}

// Builds one channel's widgets and appends them to channelRows. Editors that the channel does not
// offer stay null in the row, and settings() and setSettings() use exactly that to tell which
// options a row carries.
void TessalinkWindow::buildChannelRow(QVBoxLayout* layout, const LinkChannelRow& channel, const LinkChannel& state,
                                      const LinkSettings& settings)
{
    ChannelRow row;
    row.key = QString::fromLatin1(channel.key);
    auto* widget = new QWidget;
    auto* lines = new QVBoxLayout(widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);

    auto* first = new QHBoxLayout;
    row.check = new QCheckBox(tr(channel.label));
    row.check->setMinimumWidth(100);
    row.check->setChecked(state.send);
    row.suffixEdit = new QLineEdit(state.suffix);
    row.suffixEdit->setEnabled(state.send);
    first->addWidget(row.check);
    first->addWidget(row.suffixEdit, 1);
    lines->addLayout(first);

    if (channel.options != LinkChannelOptions::None) {
        row.options = new QWidget;
        auto* options = new QHBoxLayout(row.options);
        // The left margin of 103 starts the options just past the check box, whose minimum width
        // is 100.
        options->setContentsMargins(103, 0, 0, 0);
        options->setSpacing(3);
        const auto labelled = [options](const LinkField& f, QWidget* editor) {
            options->addWidget(new QLabel(linkLabel(f)));
            options->addWidget(editor);
        };
        switch (channel.options) {
        case LinkChannelOptions::NormalFormat:
            row.normalFormatCombo = linkChoiceCombo(linkField<&LinkSettings::normalFormat>(), settings, kAllNames);
            labelled(linkField<&LinkSettings::normalFormat>(), row.normalFormatCombo);
            break;
        case LinkChannelOptions::Height:
            // The scale shows a third decimal, so that small scales read as they are.
            row.scaleSpin = linkRealSpin(linkField<&LinkSettings::heightScale>(), settings, 3);
            labelled(linkField<&LinkSettings::heightScale>(), row.scaleSpin);
            row.midSpin = linkRealSpin(linkField<&LinkSettings::heightMid>(), settings, 2);
            labelled(linkField<&LinkSettings::heightMid>(), row.midSpin);
            break;
        case LinkChannelOptions::Emission:
            row.emissionSpin = linkRealSpin(linkField<&LinkSettings::emission>(), settings, 2);
            labelled(linkField<&LinkSettings::emission>(), row.emissionSpin);
            break;
        case LinkChannelOptions::None:
            break;
        }
        options->addStretch(1);
        row.options->setVisible(state.send);
        lines->addWidget(row.options);
    }

    // The lambda takes copies of the pointers because `row` is a local that is gone by the time
    // the box is toggled. `optionLine` is null for a channel without options, hence the test
    // inside.
    QLineEdit* suffix = row.suffixEdit;
    QWidget* optionLine = row.options;
    connect(row.check, &QCheckBox::toggled, this, [suffix, optionLine](bool on) {
        suffix->setEnabled(on);
        if (optionLine)
            optionLine->setVisible(on);
    });
    layout->addWidget(widget);
    channelRows.push_back(row);
}

// Collects the widgets' state into a fresh LinkSettings, so a member without an editor here keeps
// its default. If the channel rows are not built yet, the loop does not run and the channels keep
// their defaults as well.
LinkSettings TessalinkWindow::settings() const
{
    LinkSettings s;
    for (std::size_t i = 0; i < channelRows.size() && i < kLinkChannelCount; ++i) {
        const ChannelRow& row = channelRows[i];
        // The suffix is read even while its editor is disabled, so an unchecked channel keeps its
        // text. It is taken as typed; onSend() trims it and puts the channel key in place of an
        // empty one.
        s.channels[i] = {row.check->isChecked(), row.suffixEdit->text()};
        if (row.normalFormatCombo)
            setParamValue(linkField<&LinkSettings::normalFormat>(), s, row.normalFormatCombo->currentIndex());
        if (row.scaleSpin)
            setParamValue(linkField<&LinkSettings::heightScale>(), s, row.scaleSpin->value());
        if (row.midSpin)
            setParamValue(linkField<&LinkSettings::heightMid>(), s, row.midSpin->value());
        if (row.emissionSpin)
            setParamValue(linkField<&LinkSettings::emission>(), s, row.emissionSpin->value());
    }
    s.folder = ui.pathEdit->text();
    setParamValue(linkField<&LinkSettings::format>(), s, ui.formatCombo->currentIndex());
    setParamValue(linkField<&LinkSettings::depth>(), s, ui.depthCombo->currentIndex());
    setParamValue(linkField<&LinkSettings::outputSize>(), s, ui.outputSizeCombo->currentIndex());
    setParamValue(linkField<&LinkSettings::padding>(), s, ui.paddingCombo->currentIndex());
    setParamValue(linkField<&LinkSettings::dilation>(), s, ui.dilationSpin->value());
    return s;
}

// Loads `s` into the widgets; the connected signals then enable the suffix editors and show or
// hide the option lines. Spin boxes clamp to their range and round to their decimals, so a later
// settings() can differ from `s`: an in-range height scale of 0.12345 comes back as 0.123.
void TessalinkWindow::setSettings(const LinkSettings& s)
{
    for (std::size_t i = 0; i < channelRows.size() && i < kLinkChannelCount; ++i) {
        const ChannelRow& row = channelRows[i];
        row.check->setChecked(s.channels[i].send);
        row.suffixEdit->setText(s.channels[i].suffix);
        if (row.normalFormatCombo)
            row.normalFormatCombo->setCurrentIndex(int(s.normalFormat));
        if (row.scaleSpin)
            row.scaleSpin->setValue(s.heightScale);
        if (row.midSpin)
            row.midSpin->setValue(s.heightMid);
        if (row.emissionSpin)
            row.emissionSpin->setValue(s.emission);
    }
    // Shown as given, without cleaning the path or creating the folder; onSend() does both before
    // it writes.
    ui.pathEdit->setText(s.folder);
    ui.formatCombo->setCurrentIndex(int(s.format));
    ui.depthCombo->setCurrentIndex(int(s.depth));
    ui.outputSizeCombo->setCurrentIndex(int(s.outputSize));
    ui.paddingCombo->setCurrentIndex(int(s.padding));
    ui.dilationSpin->setValue(s.dilation);
}

} // namespace tsln::link
