// The Channels tab (which channels a send writes, each file's suffix, the normal's Y convention) and
// the GLOBAL SETTINGS group (the live-link folder and the file format).
#include "link/ui/TessalinkWindow.h"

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

namespace tsln::link {

QWidget* TessalinkWindow::buildSettingsSection()
{
    auto* group = new QGroupBox(tr("GLOBAL SETTINGS"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(6);

    // The folder exists from the first showing on, so an add-on can be pointed at it.
    const QString folder = QDir::cleanPath(util::portableWritableRoot() + QStringLiteral("/tessalink_temp"));
    QDir().mkpath(folder);

    const auto row = [layout](const QString& label, int width) {
        auto* line = new QHBoxLayout;
        auto* text = new QLabel(label);
        text->setFixedWidth(width);
        line->addWidget(text);
        layout->addLayout(line);
        return line;
    };

    QHBoxLayout* pathRow = row(tr("Path:"), 70);
    ui.pathEdit = new QLineEdit(folder);
    ui.pathEdit->setReadOnly(true);
    auto* browse = new QToolButton;
    browse->setText(QStringLiteral("…"));
    auto* open = new QToolButton;
    open->setText(tr("Open"));
    pathRow->addWidget(ui.pathEdit, 1);
    pathRow->addWidget(browse);
    pathRow->addWidget(open);

    QHBoxLayout* formatRow = row(tr("Format:"), 70);
    ui.formatCombo = new QComboBox;
    ui.formatCombo->addItems({QStringLiteral("png"), QStringLiteral("tga"), QStringLiteral("tiff"), QStringLiteral("jpeg")});
    auto* depthLabel = new QLabel(tr("Depth:"));
    depthLabel->setFixedWidth(40);
    ui.depthCombo = new QComboBox;
    ui.depthCombo->addItems({QStringLiteral("8"), QStringLiteral("16")});
    formatRow->addWidget(ui.formatCombo, 1);
    formatRow->addWidget(depthLabel);
    formatRow->addWidget(ui.depthCombo, 1);

    QHBoxLayout* sizeRow = row(tr("Size:"), 70);
    ui.outputSizeCombo = new QComboBox;
    ui.outputSizeCombo->addItem(tr("Use Project Size"));
    for (int n = 128; n <= 8192; n *= 2)
        ui.outputSizeCombo->addItem(QStringLiteral("%1x%1").arg(n));
    sizeRow->addWidget(ui.outputSizeCombo, 1);

    QHBoxLayout* paddingRow = row(tr("Padding:"), 70);
    ui.paddingCombo = new QComboBox;
    ui.paddingCombo->addItems({tr("passthrough"), tr("infinite"), tr("color"), tr("transparent"), tr("diffusion")});
    ui.paddingCombo->setCurrentIndex(1);
    auto* dilationLabel = new QLabel(tr("Dilation:"));
    dilationLabel->setFixedWidth(60);
    ui.dilationSpin = new QSpinBox;
    ui.dilationSpin->setRange(0, 256);
    ui.dilationSpin->setValue(16);
    ui.dilationSpin->setEnabled(false);
    paddingRow->addWidget(ui.paddingCombo, 1);
    paddingRow->addWidget(dilationLabel);
    paddingRow->addWidget(ui.dilationSpin);

    connect(browse, &QToolButton::clicked, this, [this] { onBrowseFolder(); });
    connect(open, &QToolButton::clicked, this, [this] { onOpenFolder(); });
    connect(ui.paddingCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { ui.dilationSpin->setEnabled(index > 1); });
    return group;
}

void TessalinkWindow::onBrowseFolder()
{
    const QString folder = chooseFolder ? chooseFolder(this, tr("Select export folder"), ui.pathEdit->text()) : QString();
    if (!folder.isEmpty())
        ui.pathEdit->setText(QDir::cleanPath(folder));
}

void TessalinkWindow::onOpenFolder()
{
    const QString folder = ui.pathEdit->text();
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    if (openUrl)
        openUrl(QUrl::fromLocalFile(folder));
}

QWidget* TessalinkWindow::buildChannelsTab()
{
    QVBoxLayout* layout = nullptr;
    QWidget* tab = makeScrollTab(layout);
    const auto group = [layout](const QString& title) {
        auto* box = new QGroupBox(title);
        auto* rows = new QVBoxLayout(box);
        rows->setSpacing(3);
        layout->addWidget(box);
        return rows;
    };
    QVBoxLayout* main = group(tr("MAIN"));
    buildChannelRow(main, QStringLiteral("basecolor"), tr("Base Color"), true, false, false, false);
    buildChannelRow(main, QStringLiteral("metallic"), tr("Metallic"), true, false, false, false);
    buildChannelRow(main, QStringLiteral("roughness"), tr("Roughness"), true, false, false, false);
    buildChannelRow(main, QStringLiteral("normal"), tr("Normal"), true, true, false, false);
    buildChannelRow(main, QStringLiteral("height"), tr("Height"), false, false, true, false);
    QVBoxLayout* optional = group(tr("OPTIONAL"));
    buildChannelRow(optional, QStringLiteral("emissive"), tr("Emissive"), false, false, false, true);
    buildChannelRow(optional, QStringLiteral("opacity"), tr("Opacity"), false, false, false, false);
    buildChannelRow(optional, QStringLiteral("ao"), tr("AO"), false, false, false, false);
    layout->addStretch(1);
    return tab;
}

void TessalinkWindow::buildChannelRow(QVBoxLayout* layout, const QString& key, const QString& label, bool checked,
                                      bool normalOptions, bool heightOptions, bool emissionOptions)
{
    ChannelRow row;
    row.key = key;
    auto* widget = new QWidget;
    auto* lines = new QVBoxLayout(widget);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);

    auto* first = new QHBoxLayout;
    row.check = new QCheckBox(label);
    row.check->setMinimumWidth(100);
    row.check->setChecked(checked);
    row.suffixEdit = new QLineEdit(key);
    row.suffixEdit->setEnabled(checked);
    first->addWidget(row.check);
    first->addWidget(row.suffixEdit, 1);
    lines->addLayout(first);

    if (normalOptions || heightOptions || emissionOptions) {
        row.options = new QWidget;
        auto* options = new QHBoxLayout(row.options);
        options->setContentsMargins(103, 0, 0, 0);
        options->setSpacing(3);
        if (normalOptions) {
            options->addWidget(new QLabel(tr("Format:")));
            row.normalFormatCombo = new QComboBox;
            row.normalFormatCombo->addItems({tr("OpenGL"), tr("DirectX")});
            options->addWidget(row.normalFormatCombo);
        }
        if (heightOptions) {
            options->addWidget(new QLabel(tr("Scale:")));
            row.scaleSpin = new QDoubleSpinBox;
            row.scaleSpin->setDecimals(3);
            row.scaleSpin->setSingleStep(0.01);
            row.scaleSpin->setValue(0.01);
            options->addWidget(row.scaleSpin);
            options->addWidget(new QLabel(tr("Mid:")));
            row.midSpin = new QDoubleSpinBox;
            row.midSpin->setSingleStep(0.1);
            row.midSpin->setValue(0.5);
            options->addWidget(row.midSpin);
        }
        if (emissionOptions) {
            options->addWidget(new QLabel(tr("Emission:")));
            row.emissionSpin = new QDoubleSpinBox;
            row.emissionSpin->setValue(1.0);
            options->addWidget(row.emissionSpin);
        }
        options->addStretch(1);
        row.options->setVisible(checked);
        lines->addWidget(row.options);
    }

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

} // namespace tsln::link
