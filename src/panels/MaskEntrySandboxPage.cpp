// The sandbox shader page of MaskEntryEditor: a user's compute-shader file, its compile status, the
// sliders the file declares in comments, and a watch that recompiles the generator when the file is
// saved.
//
// A shader path travels inside projects and smart materials, which users download and receive. Such
// a path is never read, watched or compiled until the user confirms it in this run: a file chosen
// with Browse…, Reload, or a path typed into the field. Building the page or a refresh confirms
// nothing. The renderer keeps the confirmations (SandboxShaders::allowSandboxPath); without one the
// editor keeps its own.
#include "panels/MaskEntryEditor.h"

#include "commands/CommandFrame.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "panels/ParamRows.h"
#include "panels/kit/KeptRows.h"
#include "panels/kit/ParamSlider.h"
#include "render/SandboxShaderFile.h"
#include "render/SandboxShaders.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace tsln {

namespace {

constexpr int kSandboxRowLabelWidth = 80;
constexpr int kSandboxSlots = 8;
// A long compiler log shows this many lines in the status; the tooltip holds all of it.
constexpr int kSandboxStatusLines = 6;
constexpr int kSandboxStatusLineChars = 160;
// How long the status follows the renderer's log after a change: 30 reads, 100 ms apart.
constexpr int kSandboxStatusPollMs = 100;
constexpr int kSandboxStatusPollTicks = 30;

struct SandboxSlot
{
    QString label;
    double minimum = 0.0;
    double maximum = 1.0;
    bool declared = false;
};

const QRegularExpression& sandboxParamPattern()
{
    static const QRegularExpression pattern(
        QLatin1String(R"re(//\s*@param\s+P([0-7])\s+"([^"]*)"\s+([-0-9.]+)\s+([-0-9.]+))re"));
    return pattern;
}

double declaredBound(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// The slotTable a source declares; `declared` tells whether any declaration was found.
std::array<SandboxSlot, kSandboxSlots> sandboxSlots(const QByteArray& source, bool& declared)
{
    std::array<SandboxSlot, kSandboxSlots> slotTable;
    for (int i = 0; i < kSandboxSlots; ++i)
        slotTable[std::size_t(i)].label = QStringLiteral("P%1").arg(i);
    declared = false;
    const QString text = QString::fromUtf8(source);
    QRegularExpressionMatchIterator it = sandboxParamPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        SandboxSlot& slot = slotTable[std::size_t(match.captured(1).toInt())];
        slot.label = match.captured(2);
        slot.minimum = declaredBound(match.captured(3));
        slot.maximum = declaredBound(match.captured(4));
        slot.declared = true;
        declared = true;
    }
    return slotTable;
}

// A file the watcher may hold: a regular file the renderer would read (no FIFO, device or folder).
bool watchableShaderFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() <= render::sandboxfile::kMaxSourceBytes;
}

QString sandboxUtf8(const std::string& path)
{
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

// The status of a long log: its first lines, each cut short, and a mark where the rest was left out.
QString shortenedLog(const QString& log, bool& shortened)
{
    const QStringList lines = log.split(QLatin1Char('\n'));
    QStringList shown;
    shortened = lines.size() > kSandboxStatusLines;
    for (int i = 0; i < std::min(int(lines.size()), kSandboxStatusLines); ++i) {
        QString line = lines[i];
        if (line.size() > kSandboxStatusLineChars) {
            line = line.left(kSandboxStatusLineChars) + QStringLiteral("…");
            shortened = true;
        }
        shown.append(line);
    }
    if (lines.size() > kSandboxStatusLines)
        shown.append(QStringLiteral("…"));
    return shown.join(QLatin1Char('\n'));
}

// One user value of a sandbox entry as an undo step; a drag merges into one.
bool editSandboxSlot(PanelContext& context, const EntryRef& ref, int slot, float value)
{
    Project* project = context.admitEdit() ? context.project() : nullptr;
    const MaskEntry* entry = findEntry(project, ref);
    const auto* params = entry ? std::get_if<GenSandboxParams>(&entry->params) : nullptr;
    if (!params || std::isnan(value) || params->p[std::size_t(slot)] == value)
        return false;
    CommandViewport* view = context.commandView();
    auto setter = [project, view, ref, slot](float v) {
        MaskEntry* found = findEntry(project, ref);
        auto* now = found ? std::get_if<GenSandboxParams>(&found->params) : nullptr;
        if (!now)
            return;
        now->p[std::size_t(slot)] = v;
        markBoth(view, ref.setIndex);
    };
    project->undoStack.push(std::make_unique<ScalarEditCommand>(
        "Edit Sandbox Param", fieldMergeKey(MergeRecord::EntrySandbox, entryMergeTarget(ref), slot),
        params->p[std::size_t(slot)], value, std::move(setter), nullptr));
    return true;
}

// The sliders of a sandbox page: those the file at `path` declares once it is confirmed, else P0..P7.
std::array<SandboxSlot, kSandboxSlots> sandboxSlotsOf(const std::string& path, bool confirmed, bool& declared)
{
    // The declarations of a confirmed file, read through the bounded reader only.
    QByteArray source;
    if (confirmed) {
        QString error;
        if (!render::sandboxfile::readSource(path, source, error))
            source.clear();
    }
    return sandboxSlots(source, declared);
}

} // namespace

QByteArray MaskEntryEditor::sandboxInputs(const MaskEntry& entry) const
{
    const auto* params = std::get_if<GenSandboxParams>(&entry.params);
    const std::string path = params ? params->shaderPath : std::string();
    const bool confirmed = shaderPathConfirmed(path);
    bool declared = false;
    const std::array<SandboxSlot, kSandboxSlots> slotTable = sandboxSlotsOf(path, confirmed, declared);
    QByteArray inputs = confirmed ? "confirmed\n" : "unconfirmed\n";
    for (const SandboxSlot& slot : slotTable) {
        if (declared && !slot.declared)
            continue;
        inputs += slot.label.toUtf8() + '\0' + QByteArray::number(slot.minimum, 'g', 17) + '\0' +
                  QByteArray::number(slot.maximum, 'g', 17) + '\n';
    }
    return inputs;
}

render::SandboxShaders* MaskEntryEditor::sandboxShaders() const
{
    return context ? context->sandboxShaders() : nullptr;
}

bool MaskEntryEditor::shaderPathConfirmed(const std::string& path) const
{
    if (path.empty())
        return false;
    if (const render::SandboxShaders* renderer = sandboxShaders())
        return renderer->sandboxPathAllowed(path);
    return confirmedShaders.contains(render::sandboxfile::identityPath(path));
}

void MaskEntryEditor::buildSandboxPage(QVBoxLayout* page, const MaskEntry& entry)
{
    const auto* params = std::get_if<GenSandboxParams>(&entry.params);
    const std::string path = params ? params->shaderPath : std::string();
    const bool confirmed = shaderPathConfirmed(path);

    page->addWidget(makeSectionTitle(tr("Sandbox shader")));
    auto* fileRow = new QWidget;
    auto* fileLayout = new QHBoxLayout(fileRow);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->setSpacing(6);
    auto* field = new QLineEdit;
    field->setPlaceholderText(tr("path to a .comp shader"));
    if (params)
        field->setText(sandboxUtf8(path));
    auto* browse = new QPushButton(tr("Browse…"));
    browse->setCursor(Qt::PointingHandCursor);
    auto* reload = new QPushButton(tr("Reload"));
    reload->setCursor(Qt::PointingHandCursor);
    fileLayout->addWidget(field, 1);
    fileLayout->addWidget(browse);
    fileLayout->addWidget(reload);
    page->addWidget(makeLabelledRow(paramLabel(tableRow<&GenSandboxParams::shaderPath>().label), fileRow,
                                    kSandboxRowLabelWidth));

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("sandboxStatus"));
    // The log comes from the user's file and compiler: never read as markup.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    page->addWidget(status);
    sandboxStatus = status;
    showSandboxStatus();
    // The status follows the renderer's log.
    follow([this](const MaskEntry&) { showSandboxStatus(); });

    // Only a path the user typed counts: focus passing through an unchanged field confirms nothing.
    connect(field, &QLineEdit::editingFinished, this, [this, field] {
        if (!field->isModified())
            return;
        field->setModified(false);
        confirmShaderPath(field->text(), false);
    });
    connect(browse, &QPushButton::clicked, this, [this, field] {
        if (!chooseShaderFile)
            return;
        const QString chosen = chooseShaderFile(this, tr("Choose sandbox shader"), field->text(),
                                                tr("Compute shaders (*.comp *.glsl);;All files (*)"));
        if (chosen.isEmpty())
            return;
        field->setText(chosen);
        confirmShaderPath(chosen, false);
    });
    connect(reload, &QPushButton::clicked, this, [this, field] { confirmShaderPath(field->text(), true); });

    bool declared = false;
    const std::array<SandboxSlot, kSandboxSlots> slotTable = sandboxSlotsOf(path, confirmed, declared);

    page->addWidget(makeSectionTitle(tr("Parameters")));
    // Every value follows in place, also one that no slider shows.
    follow([](const MaskEntry&) {},
           [](MaskEntry& e) {
               if (auto* now = std::get_if<GenSandboxParams>(&e.params))
                   now->p = {};
           });
    for (int i = 0; i < kSandboxSlots; ++i) {
        const SandboxSlot& slot = slotTable[std::size_t(i)];
        if (declared && !slot.declared)
            continue;
        // A declared range given the wrong way round is still a range.
        const ParamRange range{std::min(slot.minimum, slot.maximum), std::max(slot.minimum, slot.maximum), 0.01};
        ParamSlider* slider = makeParamSlider(range, params ? double(params->p[std::size_t(i)]) : 0.5);
        page->addWidget(makeLabelledRow(slot.label, slider, kSandboxRowLabelWidth));
        follow([slider, i](const MaskEntry& e) {
            if (const auto* now = std::get_if<GenSandboxParams>(&e.params)) {
                const bool blocked = slider->blockSignals(true);
                slider->setValue(double(now->p[std::size_t(i)]));
                slider->blockSignals(blocked);
            }
        });
        wireSlider(slider, [this, i](double v) {
            if (context)
                editSandboxSlot(*context, ref, i, float(v));
        });
    }

    const ParamField<GenSandboxParams>& invertRow = tableRow<&GenSandboxParams::invert>();
    auto* invert = new QCheckBox;
    invert->setChecked(params && params->invert);
    page->addWidget(makeLabelledRow(paramLabel(invertRow.label), invert, kSandboxRowLabelWidth));
    followField(invert, invertRow, [](QCheckBox& box, double v) { box.setChecked(v >= 0.5); });
    connect(invert, &QCheckBox::toggled, this, [this, &invertRow](bool on) {
        if (!context)
            return;
        closeMergeWindow();
        editEntryParam(*context, ref, invertRow, on ? 1.0 : 0.0, "Toggle Invert");
        closeMergeWindow();
    });

    page->addWidget(makeNoteLabel(
        tr("Live shader sandbox. Browse to a self-contained .comp; edit + save and it auto-reloads on the mesh. Binds "
           "Curvature/AO/WSN/worldPos; reads P0..P7 as params[0..1]. Name a slider with a comment: // @param P0 "
           "\"Contrast\" 0.0 1.0")));

    if (!shaderWatcher) {
        shaderWatcher = new QFileSystemWatcher(this);
        connect(shaderWatcher, &QFileSystemWatcher::fileChanged, this, &MaskEntryEditor::shaderFileChanged);
    }
    watchShaderFile(confirmed ? path : std::string());
}

void MaskEntryEditor::watchShaderFile(const std::string& path)
{
    if (!shaderWatcher)
        return;
    if (const QStringList held = shaderWatcher->files(); !held.isEmpty())
        shaderWatcher->removePaths(held);
    const QString file = sandboxUtf8(path);
    if (!path.empty() && shaderPathConfirmed(path) && watchableShaderFile(file))
        shaderWatcher->addPath(file);
}

void MaskEntryEditor::confirmShaderPath(const QString& text, bool reload)
{
    MaskEntry* entry = context && context->admitEdit() ? targetEntry() : nullptr;
    auto* params = entry ? std::get_if<GenSandboxParams>(&entry->params) : nullptr;
    if (!params)
        return;
    const std::string path = text.toStdString();
    render::SandboxShaders* renderer = sandboxShaders();
    // The confirmation comes first: what is stored next may be compiled at the next frame.
    if (!path.empty()) {
        confirmedShaders.insert(render::sandboxfile::identityPath(path));
        if (renderer)
            renderer->allowSandboxPath(path);
    }
    // Written without an undo step.
    params->shaderPath = path;
    markSandboxChanged();
    if (reload && renderer) {
        renderer->invalidateSandbox(path);
        markSandboxChanged();
    }
    showSandboxStatus();
    followSandboxLog();
}

void MaskEntryEditor::shaderFileChanged(const QString& file)
{
    const std::string path = file.toStdString();
    // An editor that saves by writing a new file and renaming it over the old one drops the watch.
    if (shaderWatcher && !shaderWatcher->files().contains(file) && shaderPathConfirmed(path) &&
        watchableShaderFile(file))
        shaderWatcher->addPath(file);
    if (render::SandboxShaders* renderer = sandboxShaders())
        renderer->invalidateSandbox(path);
    markSandboxChanged();
    followSandboxLog();
}

void MaskEntryEditor::markSandboxChanged()
{
    CommandViewport* view = context ? context->commandView() : nullptr;
    if (!view)
        return;
    // A file may be shared by generators of several sets.
    view->mark(bothMarks(-1));
}

void MaskEntryEditor::showSandboxStatus()
{
    QLabel* status = sandboxStatus;
    if (!status)
        return;
    const MaskEntry* entry = targetEntry();
    const auto* params = entry ? std::get_if<GenSandboxParams>(&entry->params) : nullptr;
    const render::SandboxShaders* renderer = sandboxShaders();
    status->setToolTip(QString());
    if (params && renderer && !params->shaderPath.empty() && !shaderPathConfirmed(params->shaderPath)) {
        status->setText(tr("Waiting for confirmation: this shader came with a document and is not read or compiled "
                           "until you confirm it. Press Reload to confirm and compile it."));
        setLookProperty(*status, "state", QStringLiteral("waiting"));
        return;
    }
    const QString log = params && renderer ? renderer->sandboxLog(params->shaderPath) : QString();
    if (log.isEmpty()) {
        status->setText(tr("Not compiled yet — pick a shader, then nudge any value."));
        setLookProperty(*status, "state", QStringLiteral("none"));
    } else if (log == QLatin1String("OK")) {
        status->setText(tr("✓ Compiled OK"));
        setLookProperty(*status, "state", QStringLiteral("ok"));
    } else {
        bool shortened = false;
        status->setText(shortenedLog(log, shortened));
        setLookProperty(*status, "state", QStringLiteral("error"));
        // A tooltip guesses markup: the log goes in escaped.
        status->setToolTip(Qt::convertFromPlainText(log, Qt::WhiteSpacePre));
    }
}

void MaskEntryEditor::followSandboxLog()
{
    QLabel* status = sandboxStatus;
    if (!status || !sandboxShaders())
        return;
    // The file is compiled when a frame evaluates the generator, which the view schedules itself
    // (and a test draws off-screen): read the log again for a short while instead of waiting for
    // one particular frame. The timer goes with the page.
    auto* poll = status->findChild<QTimer*>(QStringLiteral("sandboxStatusPoll"));
    if (!poll) {
        poll = new QTimer(status);
        poll->setObjectName(QStringLiteral("sandboxStatusPoll"));
        poll->setInterval(kSandboxStatusPollMs);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            showSandboxStatus();
            const int left = poll->property("ticksLeft").toInt() - 1;
            poll->setProperty("ticksLeft", left);
            if (left <= 0)
                poll->stop();
        });
    }
    poll->setProperty("ticksLeft", kSandboxStatusPollTicks);
    poll->start();
}

} // namespace tsln
