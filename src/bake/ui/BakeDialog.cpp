// The bake window's frame: header, left pane with the map list, footer, the hand-off of a bake to
// the session, its reports, the clearing of high-poly bakes and the preview pane.
#include "bake/ui/BakeDialog.h"

#include "bake/ui/MiniBakeViewport.h"
#include "commands/BakeCommand.h"
#include "model/BakedMap.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "panels/kit/WindowContext.h"
#include "session/DocumentSession.h"

#include <QCheckBox>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <utility>

namespace tsln {

namespace {

// The name stays untranslated source text, marked for the "BakeDialog" context and looked up when
// it is shown. The swatch is a piece of style sheet that ends in a semicolon, because
// buildLeftPane appends the border rules to it.
struct MapInfo
{
    const char* name;
    const char* swatch;
};

// Indexed by BakedMap.
constexpr std::array<MapInfo, 7> kMaps = {{
    {QT_TRANSLATE_NOOP("BakeDialog", "Normal"),
     "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #8a90ff,stop:1 #9090ff);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "World Normal"),
     "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #f99,stop:0.5 #9f9,stop:1 #99f);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "Ambient Occlusion"),
     "background: qradialgradient(cx:0.5,cy:0.5,radius:0.5,stop:0 #222,stop:1 #888);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "Curvature"),
     "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #ff8866,stop:0.5 #1a1a1a,stop:1 #66ddff);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "Position"),
     "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #f55,stop:0.5 #5f5,stop:1 #55f);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "Thickness"),
     "background: qradialgradient(cx:0.5,cy:0.5,radius:0.5,stop:0 #fff,stop:1 #444);"},
    {QT_TRANSLATE_NOOP("BakeDialog", "ID Map"),
     "background: qconicalgradient(cx:0.5,cy:0.5,angle:0,stop:0 #f55,stop:0.25 #5f5,stop:0.5 #55f,stop:0.75 "
     "#ff5,stop:1 #f55);"},
}};

// The two row styles differ in colour alone, so selecting a row does not change the width or
// height of its text.
const char* const kRowLabelStyle = "color: #d0d0d0; font-size: 12px; font-weight: 600;";
const char* const kCurrentRowLabelStyle = "color: #ff9933; font-size: 12px; font-weight: 600;";

// Looks the name up in the same context that kMaps marks it for; in another context the
// translation would not be found.
QString translatedMapName(int map)
{
    return BakeDialog::tr(BakeDialog::mapName(map));
}

// The bar has no parent yet: the layout it is added to adopts it, and the bar in turn adopts the
// label.
QWidget* headerBar(QLabel* label)
{
    auto* bar = new QWidget;
    bar->setStyleSheet(QStringLiteral("background: #2e2e2e; padding: 6px 12px;"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(label);
    layout->addStretch();
    return bar;
}

} // namespace

// Any number outside the table gives an empty string, so callers can pass a map index from a
// signal without checking it first.
const char* BakeDialog::mapName(int bakedMap)
{
    return bakedMap >= 0 && bakedMap < int(kMaps.size()) ? kMaps[size_t(bakedMap)].name : "";
}

QLabel* BakeDialog::sectionLabel(const QString& text)
{
    auto* label = new QLabel(text.toUpper());
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #d0d0d0; font-size: 10px; font-weight: bold; letter-spacing: 0.6px;"));
    return label;
}

// Builds the widgets first, then fills them, then connects the signals: the refresh calls and the
// signal handlers write to labels and lists that the build functions create.
BakeDialog::BakeDialog(WindowContext& context_, QWidget* parent)
    : QDialog(parent), context(context_), project(context_.project()), session(context_.session())
{
    setWindowTitle(tr("Bake Mesh Maps"));
    setModal(false);
    resize(1480, 900);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(buildHeader());

    // The middle pane makes the map check boxes the left pane lists.
    QWidget* middle = buildMiddlePane();
    // Building this pane also selects its first row, which runs onMapRowChanged, so settingsStack
    // and settingsTitle must exist by now as well.
    QWidget* left = buildLeftPane();
    // The one-pixel gaps between the panes show the body's colour; scoped, so the panes' own
    // children keep theirs.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("bakeBody"));
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QStringLiteral("QWidget#bakeBody { background: #0f0f0f; }"));
    auto* outer = new QHBoxLayout(body);
    auto* column = new QVBoxLayout;
    auto* panes = new QHBoxLayout;
    for (QBoxLayout* layout : {static_cast<QBoxLayout*>(outer), static_cast<QBoxLayout*>(column),
                               static_cast<QBoxLayout*>(panes)}) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(1);
    }
    panes->addWidget(left);
    panes->addWidget(middle);
    column->addLayout(panes, 1);
    column->addWidget(buildMatchingPanel());
    outer->addLayout(column);
    // The stretch factor gives extra window width to the preview, while the column of settings
    // keeps the width it asks for. Inside that column the panes take the extra height and the
    // matching panel does not.
    outer->addWidget(buildViewportPane(), 1);
    window->addWidget(body, 1);
    window->addWidget(buildFooter());

    refreshSubtitle();
    refreshIdSourceCombo();
    connectSession();
    connectNotifier();
    context.addObserver(this, this);
}

BakeDialog::~BakeDialog() = default;

QWidget* BakeDialog::buildHeader()
{
    auto* header = new QFrame;
    // Scoped to the frame: a border rule without a selector would draw a line in every child.
    header->setObjectName(QStringLiteral("bakeHeader"));
    header->setStyleSheet(QStringLiteral("QFrame#bakeHeader { background: #2e2e2e; border-bottom: 1px solid #0f0f0f; }"));
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 12, 20, 12);
    auto* title = new QLabel(tr("Bake Mesh Maps"));
    title->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 14px; font-weight: 600;"));
    subtitleLabel = new QLabel;
    subtitleLabel->setObjectName(QStringLiteral("bakeSubtitle"));
    // Set names come from files: never read as markup.
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 11px; margin-left: 12px;"));
    layout->addWidget(title);
    layout->addWidget(subtitleLabel);
    layout->addStretch();
    return header;
}

// Row 0 of the map list is the common settings, and row n is the map kBakeOrder[n - 1]. The pages
// of settingsStack have to follow the same order, because onMapRowChanged uses the row number as
// page index.
QWidget* BakeDialog::buildLeftPane()
{
    auto* pane = new QWidget;
    pane->setStyleSheet(QStringLiteral("background: #252525;"));
    pane->setFixedWidth(320);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerBar(sectionLabel(tr("Texture Sets"))));

    auto* sets = new QWidget;
    setsLayout = new QVBoxLayout(sets);
    setsLayout->setContentsMargins(14, 8, 14, 8);
    setsLayout->setSpacing(2);
    setsHint = new QLabel(tr("Checked sets all get baked sequentially when Bake fires. Uncheck a set to skip it."));
    setsHint->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 10px;"));
    setsHint->setWordWrap(true);
    setsLayout->addWidget(setsHint);
    // Called once setsLayout and the hint are in place, as the set rows go into that layout.
    rebuildTextureSetsSection();
    layout->addWidget(sets);

    layout->addWidget(headerBar(sectionLabel(tr("Mesh maps"))));
    mapList = new QListWidget;
    mapList->setObjectName(QStringLiteral("bakeMapList"));
    mapList->setFrameShape(QFrame::NoFrame);
    mapList->setStyleSheet(QStringLiteral("QListWidget { background: #1e1e1e; border: none; outline: 0; }"
                                          "QListWidget::item { border-bottom: 1px solid #1c1c1c; }"
                                          "QListWidget::item:hover { background: #2a2a2a; }"
                                          "QListWidget::item:selected { background: #4a3320; }"));
    layout->addWidget(mapList, 1);

    // Adds one row to the map list: a leading widget, a colour swatch unless it is null, and the
    // name. The list item carries no text of its own; the row widget is laid over it.
    auto addRow = [this](QWidget* lead, QFrame* swatch, const QString& text) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("bakeRow"));
        row->setStyleSheet(QStringLiteral("QWidget#bakeRow { background: transparent; }"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 0, 10, 0);
        h->setSpacing(9);
        h->addWidget(lead);
        if (swatch)
            h->addWidget(swatch);
        auto* label = new QLabel(text);
        label->setStyleSheet(QString::fromLatin1(kRowLabelStyle));
        // Lets clicks on the text fall through to the list, so that they select the row. The check
        // box of a map row is not made transparent and still takes its own clicks.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(label, 1);
        auto* item = new QListWidgetItem(mapList);
        // An item does not take its height from the widget set on it, so the height is given here.
        item->setSizeHint(QSize(0, 34));
        mapList->setItemWidget(item, row);
        // The item is already in the list, so count() - 1 is its row. onMapRowChanged finds the
        // label again by this name.
        label->setObjectName(QStringLiteral("bakeRowLabel%1").arg(mapList->count() - 1));
    };
    auto* gear = new QLabel(QStringLiteral("\u2699"));
    gear->setStyleSheet(QStringLiteral("color:#999; font-size:13px;"));
    gear->setAttribute(Qt::WA_TransparentForMouseEvents);
    addRow(gear, nullptr, tr("Common Settings"));
    for (int map : kBakeOrder) {
        auto* swatch = new QFrame;
        swatch->setFixedSize(18, 18);
        swatch->setStyleSheet(QString::fromLatin1(kMaps[size_t(map)].swatch) +
                              QStringLiteral(" border: 1px solid #353535; border-radius: 2px;"));
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The check box made by the middle pane moves into this row; mapRows keeps pointing to it,
        // so onBake and applyEditingLock reach it there.
        addRow(mapRows[size_t(map)].enabled, swatch, translatedMapName(map));
    }
    // Connected before the first selection, so that setCurrentRow(0) already brings up the
    // matching page, title and highlight.
    connect(mapList, &QListWidget::currentRowChanged, this, &BakeDialog::onMapRowChanged);
    mapList->setCurrentRow(0);
    return pane;
}

// Shows the settings page of the selected row and highlights its name. Row 3, for example, opens
// page 3 under the title of the map kBakeOrder[2].
void BakeDialog::onMapRowChanged(int row)
{
    // Qt reports -1 when no row is current; that would index outside kBakeOrder below.
    if (row < 0)
        return;
    settingsStack->setCurrentIndex(row);
    settingsTitle->setText(row == 0 ? tr("Common Settings") : translatedMapName(kBakeOrder[size_t(row - 1)]));
    // Restyles the whole list, since the signal does not say which row was current before.
    for (int r = 0; r < mapList->count(); ++r) {
        if (auto* label = mapList->findChild<QLabel*>(QStringLiteral("bakeRowLabel%1").arg(r)))
            label->setStyleSheet(QString::fromLatin1(r == row ? kCurrentRowLabelStyle : kRowLabelStyle));
    }
}

// The progress bar and the Cancel button start hidden; enterFooter shows them once a bake is
// handed off and hides them again when it returns to Idle.
QWidget* BakeDialog::buildFooter()
{
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("bakeFooter"));
    footer->setStyleSheet(QStringLiteral("QFrame#bakeFooter { background: #2e2e2e; border-top: 1px solid #0f0f0f; }"));
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(20, 12, 20, 12);
    statusLabel = new QLabel(tr("Ready."));
    statusLabel->setObjectName(QStringLiteral("bakeStatus"));
    // Loader errors and file names are shown as they are.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setStyleSheet(QStringLiteral("color: #6a6a6a; font-size: 11px;"));
    layout->addWidget(statusLabel, 1);
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("bakeProgress"));
    progressBar->setFixedWidth(160);
    progressBar->setTextVisible(true);
    progressBar->hide();
    layout->addWidget(progressBar);
    auto* close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(close);
    bakeButton = new QPushButton(tr("Bake"));
    bakeButton->setObjectName(QStringLiteral("bakeButton"));
    bakeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #cc6e1a; color: #fff; border: 1px solid #ff9933;  padding: 6px 20px; "
        "font-weight: 600; border-radius: 3px; }QPushButton:hover { background: #ff9933; }"
        "QPushButton:disabled { background: #444; color: #888; border-color: #555; }"));
    connect(bakeButton, &QPushButton::clicked, this, &BakeDialog::onBake);
    layout->addWidget(bakeButton);
    cancelButton = new QPushButton(tr("Cancel"));
    cancelButton->setObjectName(QStringLiteral("bakeCancel"));
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #3a3a3a; color: #ddd; border: 1px solid #555;  padding: 6px 20px; "
        "font-weight: 600; border-radius: 3px; }QPushButton:hover { background: #4a4a4a; }"));
    cancelButton->hide();
    connect(cancelButton, &QPushButton::clicked, this, &BakeDialog::onCancel);
    layout->addWidget(cancelButton);
    return footer;
}

// ---------------------------------------------------------------------------------------------
// Project and session

void BakeDialog::setProject(Project* project_)
{
    if (project_ != project) {
        // Loads, hand-offs and runs of the old project must not reach the new one (nor a destroyed
        // one at the same address): a new load generation drops every result in flight.
        ++hpGeneration;
        handOff.reset();
        // The footer told of the old project's bakes; the new one has none yet.
        enterFooter(Footer::Idle);
        setStatus(QString());
        project = project_;
        connectNotifier();
    }
    // Forgotten even when the project pointer is the same, since reread may come after its content
    // changed. The next hand-off then gives the high-poly mesh to the renderer again.
    handedHighPoly.reset();
    rebuildTextureSetsSection();
    highPolyPathEdit->setText(project ? QString::fromStdString(project->highPolyPath) : QString());
    refreshMiniViewportMeshes();
    refreshSubtitle();
    refreshIdSourceCombo();
}

// Passing the same project is useful too: setProject skips the reset of loads and footer, but
// still reads the sets, the high-poly path and the meshes anew.
void BakeDialog::reread()
{
    setProject(context.project());
}

void BakeDialog::projectReplaced()
{
    close();
}

bool BakeDialog::mayEdit() const
{
    return context.canEdit();
}

// Runs once, from the constructor, because the session stays the same for the dialog's life. The
// project can change, so its notifier is connected separately in connectNotifier.
void BakeDialog::connectSession()
{
    if (!session)
        return;
    connect(session, &DocumentSession::bakeFinished, this, &BakeDialog::onBakeFinished);
    connect(session, &DocumentSession::bakeProgress, this, &BakeDialog::onBakeProgress);
    // A mesh handed before the renderer existed was dropped: the next Bake hands it again.
    connect(session, &DocumentSession::rendererCreated, this, [this] { handedHighPoly.reset(); });
}

// May be called repeatedly: the stored connections are cut first, so a former project's signals no
// longer reach the dialog and no slot runs twice for one signal.
void BakeDialog::connectNotifier()
{
    for (const QMetaObject::Connection& c : notifierConnections)
        disconnect(c);
    notifierConnections.clear();
    if (!project || !project->notifier)
        return;
    DocumentNotifier* notifier = project->notifier.get();
    notifierConnections.push_back(connect(notifier, &DocumentNotifier::activeSetChanged, this, [this] {
        refreshSubtitle();
        refreshIdSourceCombo();
    }));
    // The ID source list is refreshed for a change of the ID map alone; other maps do not touch
    // it.
    notifierConnections.push_back(connect(notifier, &DocumentNotifier::bakeStateChanged, this, [this](int, int map) {
        if (map == int(BakedMap::MaterialID))
            refreshIdSourceCombo();
    }));
}

void BakeDialog::refreshSubtitle()
{
    const TextureSet* set = project ? project->activeTextureSet() : nullptr;
    subtitleLabel->setText(set ? QStringLiteral("%1 · %2×%2").arg(QString::fromStdString(set->name)).arg(set->resolution)
                               : QString());
}

// Brings the window up to date with what changed while it was hidden. The set rows are rebuilt
// only when they differ from the project's. The high-poly load starts here, so the mesh may
// already be there when Bake is pressed.
void BakeDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refreshMatchPanel();
    if (!project)
        return;
    if (setRowsDiffer())
        rebuildTextureSetsSection();
    refreshMiniViewportMeshes();
    refreshSubtitle();
    refreshIdSourceCombo();
    startHighPolyLoadAsync();
}

void BakeDialog::setStatus(const QString& text)
{
    statusLabel->setText(text);
}

// ---------------------------------------------------------------------------------------------
// Footer

void BakeDialog::enterFooter(Footer state)
{
    // Stored before anything else, because applyEditingLock at the end decides by footerState.
    footerState = state;
    switch (state) {
    case Footer::Idle:
        progressBar->hide();
        cancelButton->hide();
        bakeButton->setEnabled(true);
        break;
    // Loading the high-poly mesh and baking look alike: Bake is locked and Cancel offered. Cancel
    // is enabled explicitly, since an earlier cancelled run left it disabled.
    case Footer::Loading:
    case Footer::Baking:
        bakeButton->setEnabled(false);
        cancelButton->setEnabled(true);
        cancelButton->show();
        // A range of 0 to 0 makes Qt show a busy indicator. It stays until onBakeProgress knows
        // the number of maps and sets a real range.
        progressBar->setRange(0, 0);
        progressBar->setValue(0);
        progressBar->show();
        break;
    // Disabling the button stops a second cancel. The bar stays visible and Bake stays locked, as
    // Baking left them, until the run reports its end.
    case Footer::Cancelling:
        cancelButton->setEnabled(false);
        break;
    }
    applyEditingLock();
}

// Map choices, settings and set rows can be changed in Idle only, so the window keeps showing what
// the current hand-off was started with.
void BakeDialog::applyEditingLock()
{
    const bool editable = footerState == Footer::Idle;
    for (const MapRow& row : mapRows) {
        // A map row can lack a check box or a settings body, hence the null checks.
        if (row.enabled)
            row.enabled->setEnabled(editable);
        if (row.body)
            row.body->setEnabled(editable);
    }
    if (commonBody)
        commonBody->setEnabled(editable);
    for (const SetRow& row : setRows)
        row.check->setEnabled(editable);
}

// Takes down what is checked, then makes sure the high-poly mesh is loaded before continueHandOff
// sends the requests. The function can return with the hand-off still waiting; the end of the load
// then carries it on.
void BakeDialog::onBake()
{
    if (!session || !project || footerState != Footer::Idle)
        return;
    if (context.projectBusy()) {
        setStatus(tr("A project is being saved or opened — bake once it has finished."));
        return;
    }
    // A copy of the choices made at the click. Bit m of the mask stands for map m, so Normal (0)
    // and Ambient Occlusion (2) give 1 + 4 = 5.
    HandOff next;
    for (int m = 0; m < int(mapRows.size()); ++m) {
        if (mapRows[size_t(m)].enabled && mapRows[size_t(m)].enabled->isChecked())
            next.mask |= 1u << m;
    }
    if (next.mask == 0) {
        setStatus(tr("Nothing selected."));
        return;
    }
    // Sets are kept by index, not by pointer; continueHandOff checks the indices again after the
    // wait.
    for (int i = 0; i < int(setRows.size()); ++i) {
        if (setRows[size_t(i)].check->isChecked())
            next.sets.push_back(i);
    }
    if (next.sets.empty()) {
        setStatus(tr("No texture sets selected."));
        return;
    }
    next.size = bakeSize;
    handOff = std::move(next);
    // Entered before a load starts, so the controls are locked during the wait and another click
    // on Bake returns at the first check.
    enterFooter(Footer::Loading);

    // The high-poly mesh goes to the renderer before the first request; a load runs in the
    // background and the hand-off goes on when it ends.
    if (!project->highPolyMesh && !project->highPolyPath.empty()) {
        // With no load under way, one is started and its report resumes the hand-off. With one
        // still running, as after the window was shown, that load is awaited instead of starting a
        // second.
        if (!highPolyLoadPending()) {
            startHighPolyLoadAsync();
            return;
        }
        if (!hpWatcher->isFinished()) {
            setStatus(tr("Loading high-poly…"));
            return;
        }
        // Finished, but its report has not arrived yet.
        applyHighPolyLoad(hpWatcher->result());
    }
    // Reached at once when the mesh is already loaded or the project names no high-poly file.
    continueHandOff();
}

// Second half of onBake, run directly or when the load ends. Without a waiting hand-off, as after
// a cancel during the load, it does nothing.
void BakeDialog::continueHandOff()
{
    if (!handOff)
        return;
    // Taken out and cleared before the work begins, so a further call cannot request the same bake
    // twice.
    const HandOff h = std::move(*handOff);
    handOff.reset();
    if (!session || !project) {
        enterFooter(Footer::Idle);
        return;
    }
    // A failed load goes on without a high-poly mesh: the bakers use the low poly.
    handHighPolyToRenderer();
    std::vector<int> sets;
    // The project may have lost sets during the load; an index past the end is dropped, as it
    // would name no set.
    for (int set : h.sets) {
        if (set < int(project->textureSets.size()))
            sets.push_back(set);
    }
    // The resolution is set on all sets before the first request, so a bake does not start at the
    // former size. A size of 0 leaves the resolution of the sets as it is.
    if (h.size > 0) {
        for (int set : sets)
            session->setBakeResolution(set, h.size);
    }
    const int n = int(sets.size());
    // Maps per set times sets: mask 5 has two bits, so with three sets 6 maps are asked for. The
    // cancel message uses this as its total.
    mapsAsked = std::popcount(h.mask) * n;
    // Read before the requests go out, so that maps kept from this run are counted from here.
    keptAtHandOff = session->bakeMapsKept();
    for (int set : sets)
        session->requestBake(set, h.mask);
    // No request was sent in this case, so no end of a run would bring the footer back; it returns
    // to Idle here.
    if (n == 0) {
        enterFooter(Footer::Idle);
        setStatus(tr("No texture sets selected."));
        return;
    }
    if (h.size > 0)
        // "²" is a digit to QString::arg: the size and its square mark go in as one argument.
        setStatus(tr("Baking %1 set(s) at %2… (this can take seconds for AO / Thickness)")
                      .arg(n)
                      .arg(QString::number(h.size) + QChar(0x00B2)));
    else if (n == 1)
        setStatus(tr("Baking 1 set… (this can take seconds for AO / Thickness)"));
    else
        setStatus(tr("Baking %1 sets… (this can take seconds for AO / Thickness)").arg(n));
    enterFooter(Footer::Baking);
}

// Cancelling acts by stage. While loading it is complete at once. While baking the session is told
// to stop, and the footer waits in Cancelling until onBakeFinished finds the run over.
void BakeDialog::onCancel()
{
    if (footerState == Footer::Loading) {
        // Nothing was requested yet: the hand-off is dropped and nothing changes.
        handOff.reset();
        enterFooter(Footer::Idle);
        setStatus(tr("Bake cancelled."));
        return;
    }
    if (footerState != Footer::Baking)
        return;
    if (session)
        session->cancelBake();
    enterFooter(Footer::Cancelling);
    setStatus(tr("Cancelling…"));
}

// Turns the session's progress into the bar and a line such as "Set 2/3 · Baking Normal — 4/9
// maps". The set part is left out for a single set, and the count when the total is 0.
void BakeDialog::onBakeProgress(int done, int total, int setOrdinal, int setCount, int curMapIdx)
{
    if (footerState == Footer::Loading)
        return;
    if (total > 0) {
        // Each map counts as many steps, the current one filled as far as it is drawn, so that the
        // bar moves while one map is drawn over many slices; at a map's end it stands where it
        // would stand by maps.
        const int maximum = total * kBarStepsPerMap;
        // The range is set when the total changes or the bar is still in its busy state, not on
        // every report.
        if (progressBar->maximum() != maximum)
            progressBar->setRange(0, maximum);
        // Once done equals total there is no current map, so the fraction counts as 0 and the bar
        // stands exactly at its maximum.
        const double within = session && done < total ? session->bakeMapFraction() : 0.0;
        // With 2 maps done and the third half drawn, the bar stands about two and a half maps in.
        // The cap keeps a fraction of 1.0 one step short of three, so the map is not shown as done
        // before it is counted.
        progressBar->setValue(done * kBarStepsPerMap + std::min(kBarStepsPerMap - 1, int(within * kBarStepsPerMap)));
    }
    progressBar->show();
    QString text;
    if (setCount > 1)
        text = QStringLiteral("Set %1/%2 · ").arg(setOrdinal).arg(setCount);
    // A map whose ray hierarchies are still being built waits for them before it is drawn.
    if (session && session->bakePreparing())
        text += tr("Preparing…");
    else if (unsigned(curMapIdx) < 7u)
        text += QStringLiteral("Baking %1").arg(QString::fromLatin1(mapName(curMapIdx)));
    else
        text += QStringLiteral("Baking…");
    if (total > 0)
        text += QStringLiteral(" — %1/%2 maps").arg(done).arg(total);
    setStatus(text);
}

void BakeDialog::onBakeFinished(std::uint32_t mask)
{
    // The hand-off writes its own status once the high-poly mesh is there.
    if (footerState == Footer::Loading)
        return;
    // Without a session nothing can still be running, so the run counts as over.
    const bool runOver = !session || session->bakeRunOver();
    if (footerState == Footer::Cancelling && runOver) {
        // What a cancelled run finished stays in the document; the rest was never begun.
        const std::uint64_t kept = session ? session->bakeMapsKept() - keptAtHandOff : 0;
        // bakeMapsKept is a running count, so the difference belongs to this run: 12 at the
        // hand-off and 15 now means 3 maps kept.
        if (kept == 0)
            setStatus(tr("Bake cancelled: no map changed."));
        else
            setStatus(tr("Bake cancelled: %1 of %2 maps kept.").arg(kept).arg(mapsAsked));
    } else if (mask == 0) {
        setStatus(tr("Bake did not run — check the Dev Console for the reason."));
    } else {
        QStringList names;
        // Undoes the packing of the mask: 5 has bits 0 and 2 set and lists Normal and Ambient
        // Occlusion.
        for (int m = 0; m < 7; ++m) {
            if (mask & (1u << m))
                names.append(translatedMapName(m));
        }
        setStatus(tr("Baked: %1").arg(names.join(QStringLiteral(", "))));
    }
    // The undo or redo of an earlier bake reports too; the footer waits for the end of this run.
    if (!runOver)
        return;
    enterFooter(Footer::Idle);
}

// ---------------------------------------------------------------------------------------------
// Clearing high-poly bakes

void BakeDialog::invalidateHighPolyBakes()
{
    if (!project)
        return;
    // The clearing can be undone only with a session, which captures the old texels. Without one
    // the slots are cleared directly and the command stays null.
    std::unique_ptr<BakeCommand> command;
    if (session) {
        command = std::make_unique<BakeCommand>();
        command->setTarget(session, project);
    }
    // Collected now and announced after the loops, so that listeners see the finished state and
    // not one with half the slots cleared.
    std::vector<std::pair<int, int>> cleared; // set, map
    for (int i = 0; i < int(project->textureSets.size()); ++i) {
        TextureSet& ts = project->textureSets[size_t(i)];
        for (int m : kHighPolyMaps) {
            // Other states are left alone, so the undo step and the signals name just the slots
            // that really change.
            if (ts.status[size_t(m)] != BakedMapStatus::Baked)
                continue;
            if (command) {
                BakeCommand::Entry entry;
                entry.setIndex = i;
                entry.map = m;
                // The raw texels of the maps stored above 8 bits, so undo gives back exactly these.
                entry.before = session->bakeUndoRecorder().captureSide(ts, i, m);
                // The order matters: the before side was captured above with the slot still baked,
                // and the after side is read below once status and link are cleared. Swapped, undo
                // would restore the cleared state.
                ts.status[size_t(m)] = BakedMapStatus::NotBaked;
                ts.linked[size_t(m)] = false;
                entry.after.state = BakeUndoRecorder::slotState(ts, m);
                entry.after.bakeResolution = ts.bakeResolution;
                command->addEntry(std::move(entry));
            } else {
                ts.status[size_t(m)] = BakedMapStatus::NotBaked;
                ts.linked[size_t(m)] = false;
            }
            cleared.emplace_back(i, m);
        }
    }
    // With no baked slot found, nothing is pushed, so the user gets no undo step without effect.
    if (command && !command->entries().empty()) {
        project->undoStack.push(std::move(command));
    }
    // Generators that read the cleared maps evaluate again.
    if (!cleared.empty() && session)
        session->mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    // Whoever shows the maps (the view-mode tabs, the shelf's bakes) learns it as from any slot change.
    if (project->isReady()) {
        for (const auto& [set, map] : cleared)
            emit project->notifier->bakeStateChanged(set, map);
    }
    // Sent even when no slot was cleared, unlike the signals per map above.
    emit bakeStatusInvalidated();
}

// ---------------------------------------------------------------------------------------------
// Preview pane

QWidget* BakeDialog::buildViewportPane()
{
    auto* pane = new QWidget;
    pane->setMinimumSize(420, 0);
    pane->setStyleSheet(QStringLiteral("background: #161616;"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("previewToggleBar"));
    bar->setStyleSheet(QStringLiteral(
        "QFrame#previewToggleBar { background: rgba(0,0,0,0.55); border-bottom: 1px solid #0f0f0f; }"));
    auto* toggles = new QHBoxLayout(bar);
    toggles->setContentsMargins(8, 4, 8, 4);
    toggles->setSpacing(4);
    // Makes one checkable button in the colour of what it shows. The colour fills both places
    // marked %1 in the style, text and border, which apply while the button is checked.
    auto toggle = [toggles](const QString& text, const char* colour, bool checked, const char* name) {
        auto* button = new QPushButton(QStringLiteral("●  %1").arg(text));
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setChecked(checked);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,0.4); color: #999;  border: 1px "
                                             "solid rgba(255,255,255,0.06); padding: 3px 10px;  border-radius: 3px; "
                                             "font-size: 10px; }QPushButton:checked { color: %1; border-color: %1; }")
                                  .arg(QString::fromLatin1(colour)));
        toggles->addWidget(button);
        return button;
    };
    QPushButton* low = toggle(tr("Low-poly"), "#cccccc", true, "previewLowPoly");
    QPushButton* cage = toggle(tr("Cage"), "#4a90e2", true, "previewCage");
    QPushButton* high = toggle(tr("High-poly"), "#ff9933", true, "previewHighPoly");
    QPushButton* rays = toggle(tr("Rays"), "#ff9933", false, "previewRays");
    toggles->addStretch();
    layout->addWidget(bar);

    preview = new MiniBakeViewport(pane);
    preview->setMinimumSize(400, 300);
    preview->setFocusPolicy(Qt::WheelFocus);
    layout->addWidget(preview, 1);

    // Connected after the buttons got their first state, so setting that state does not reach the
    // preview; its visibility changes with the clicks that follow.
    connect(low, &QPushButton::toggled, this, [this](bool on) {
        if (preview)
            preview->setLowPolyVisible(on);
    });
    connect(cage, &QPushButton::toggled, this, [this](bool on) {
        if (preview)
            preview->setCageVisible(on);
    });
    connect(high, &QPushButton::toggled, this, [this](bool on) {
        if (!preview)
            return;
        // The mesh may not be loaded yet, so switching it on also asks for the load. Visibility is
        // set right away and does not wait for the result.
        if (on)
            startHighPolyLoadAsync();
        preview->setHighPolyVisible(on);
    });
    connect(rays, &QPushButton::toggled, this, [this](bool on) {
        if (preview)
            preview->setRaysVisible(on);
    });
    // The Rays button starts unchecked and sends no signal for it, so the preview is told here.
    preview->setRaysVisible(false);
    refreshMiniViewportMeshes();
    return pane;
}

// Hands the preview the current meshes and cage offset. Called whenever the project changes or the
// window is shown, and skipped while there is no preview.
void BakeDialog::refreshMiniViewportMeshes()
{
    if (!preview)
        return;
    // Low-poly mesh and cage offset come from the session; without one the preview keeps what it
    // has. The high-poly mesh comes from the project and is passed on in either case.
    if (session) {
        preview->setLowPolyMesh(session->mesh());
        preview->setCageOffset(session->bakeSettings().cageOffset);
    }
    preview->setHighPolyMesh(project ? project->highPolyMesh : nullptr);
}

} // namespace tsln
