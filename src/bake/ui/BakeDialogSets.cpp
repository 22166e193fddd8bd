// The bake window's texture-set list and its matching panel: which sets a bake covers, and how the
// low-poly parts pair with the high-poly parts by name.
#include "bake/ui/BakeDialog.h"

#include "bake/MeshNameMatch.h"
#include "model/Project.h"
#include "session/DocumentSession.h"

#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tsln {

namespace {

// Copies the names in sub-mesh order. A null mesh gives an empty list, the same as a mesh without
// parts, so the summary in refreshMatchPanel tests the high-poly pointer itself to tell the two
// apart.
std::vector<std::string> subMeshNames(const Mesh* mesh)
{
    std::vector<std::string> names;
    if (!mesh)
        return names;
    names.reserve(mesh->subMeshes.size());
    for (const Mesh::SubMesh& sub : mesh->subMeshes)
        names.push_back(sub.name);
    return names;
}

// Whether the matching can find a base in `name`: the same test as the match's, where an empty
// suffix, an empty name and a name shorter than the suffix never hold it.
bool containsSuffix(const std::string& name, const std::string& suffix)
{
    // With the suffix "_low", the name "low" has three characters against four and gives false.
    return meshNameBase(name, suffix).has_value();
}

} // namespace

// Empties the layout and adds one row per texture set in project order, so setRows[i] lines up
// with project->textureSets[i], the index setRowsDiffer compares by. New rows start out checked,
// whatever the old ones showed. Without a project just the hint is left.
void BakeDialog::rebuildTextureSetsSection()
{
    if (!setsLayout)
        return;
    // The hint survives the rebuild; it goes back at the end.
    setsLayout->removeWidget(setsHint);
    // The hint leaves the layout before the loop below, which would otherwise find it there and
    // delete it along with the rows.
    setsHint->setParent(nullptr);
    // takeAt hands over the layout item but does not free the widget it holds, so both are
    // released here. deleteLater waits for the event loop, so a row whose signal is still being
    // handled is not destroyed in the middle of it.
    while (QLayoutItem* item = setsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The old entries refer to check boxes that are now due for deletion.
    setRows.clear();
    if (project) {
        for (const TextureSet& set : project->textureSets) {
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto* check = new QCheckBox;
            // The size is read before the push at the end of the loop, so the first row is
            // bakeSetCheck0 and the number equals the row's index in setRows.
            check->setObjectName(QStringLiteral("bakeSetCheck%1").arg(setRows.size()));
            check->setChecked(true);
            // Rows rebuilt while the footer is not idle come up disabled, so the choice of sets
            // cannot change during that time.
            check->setEnabled(footerState == Footer::Idle);
            auto* name = new QLabel(QString::fromStdString(set.name));
            // Material names come from files: never read as markup.
            name->setTextFormat(Qt::PlainText);
            name->setStyleSheet(QStringLiteral("color: #c8c8c8; font-size: 11px;"));
            layout->addWidget(check);
            layout->addWidget(name, 1);
            setsLayout->addWidget(row);
            setRows.push_back({check, set.name});
        }
    }
    setsLayout->addWidget(setsHint);
}

// Tells whether the rows still mirror the project's sets, by count and then by name at each
// position. Sets A, B reordered to B, A count as different; a change to something other than a
// name goes unnoticed. Without a project, leftover rows count as a difference.
bool BakeDialog::setRowsDiffer() const
{
    if (!project)
        return !setRows.empty();
    if (setRows.size() != project->textureSets.size())
        return true;
    for (size_t i = 0; i < setRows.size(); ++i) {
        if (setRows[i].name != project->textureSets[i].name)
            return true;
    }
    return false;
}

QWidget* BakeDialog::buildMatchingPanel()
{
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("bakeMatchPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#bakeMatchPanel { background: #1b1b1b; border-top: 1px solid #0f0f0f; }"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 8, 14, 10);
    layout->setSpacing(6);
    auto* title = new QLabel(tr("Matching by name"));
    title->setStyleSheet(QStringLiteral("color: #cfcfcf; font-weight: 600;"));
    layout->addWidget(title);
    matchSummary = new QLabel;
    matchSummary->setObjectName(QStringLiteral("matchSummary"));
    matchSummary->setTextFormat(Qt::PlainText);
    matchSummary->setWordWrap(true);
    layout->addWidget(matchSummary);
    matchTable = new QTableWidget(0, 2);
    matchTable->setObjectName(QStringLiteral("matchTable"));
    matchTable->setHorizontalHeaderLabels({tr("Low poly mesh"), tr("High poly mesh")});
    matchTable->horizontalHeader()->setStretchLastSection(true);
    matchTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    matchTable->verticalHeader()->hide();
    matchTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    matchTable->setSelectionMode(QAbstractItemView::NoSelection);
    matchTable->setStyleSheet(QStringLiteral(
        "QTableWidget { background: #1b1b1b; color: #cfcfcf;  gridline-color: #2e2e2e; border: 1px solid #0f0f0f; }"
        "QTableWidget::item { padding: 2px 6px; }QHeaderView::section { background: #cc6e1a; color: #1b1b1b;  "
        "font-weight: 600; border: none; padding: 4px 8px; }QTableCornerButton::section { background: #cc6e1a; "
        "border: none; }"));
    matchTable->setMinimumHeight(120);
    matchTable->setMaximumHeight(220);
    layout->addWidget(matchTable);
    // refreshMatchPanel returns early while the table or the summary is missing, so the first fill
    // has to come after both are created.
    refreshMatchPanel();
    return panel;
}

// Works the match out again from the current names and suffix texts and rewrites the table and the
// summary. Rows come in groups: pairs, unmatched low, unmatched high, then names without a suffix.
void BakeDialog::refreshMatchPanel()
{
    if (!matchTable || !matchSummary)
        return;
    const std::vector<std::string> lowNames = subMeshNames(session ? session->mesh().get() : nullptr);
    const Mesh* high = project ? project->highPolyMesh.get() : nullptr;
    const std::vector<std::string> highNames = subMeshNames(high);
    // The text is read from the edit rather than from the settings, so the panel follows typing
    // even when no settings can be written. The literal stands in while the edit does not exist.
    const std::string lowSuffix =
        lowSuffixEdit ? lowSuffixEdit->text().toUtf8().toStdString() : std::string("_low");
    const std::string highSuffix =
        highSuffixEdit ? highSuffixEdit->text().toUtf8().toStdString() : std::string("_high");
    const MeshNameMatch match = matchMeshNames(lowNames, highNames, lowSuffix, highSuffix);

    struct Row
    {
        QString low;
        QString high;
        QColor colour; // invalid: the table's own
    };
    std::vector<Row> rows;
    rows.reserve(lowNames.size() + highNames.size());
    const QColor red(0xe0, 0x6c, 0x6c);
    const QColor grey(0x90, 0x90, 0x90);
    // A low part with several high parts takes one row: high names "a" and "b" show as "a, b".
    for (const MeshNameMatch::Pair& pair : match.pairs) {
        QStringList highs;
        for (const std::string& name : pair.highNames)
            highs.append(QString::fromStdString(name));
        rows.push_back({QString::fromStdString(pair.lowName), highs.join(QStringLiteral(", ")), QColor()});
    }
    for (const std::string& name : match.unmatchedLow)
        rows.push_back({QString::fromStdString(name), tr("(no high match)"), red});
    for (const std::string& name : match.unmatchedHigh)
        rows.push_back({tr("(no low match)"), QString::fromStdString(name), red});
    // Names without a suffix are counted apart from the unmatched ones. If both suffix fields are
    // empty, 3 low and 4 high parts give 7 grey rows and a count of 7.
    int withoutSuffix = 0;
    for (const std::string& name : lowNames) {
        if (!containsSuffix(name, lowSuffix)) {
            rows.push_back({QString::fromStdString(name), tr("(no suffix)"), grey});
            ++withoutSuffix;
        }
    }
    for (const std::string& name : highNames) {
        if (!containsSuffix(name, highSuffix)) {
            rows.push_back({tr("(no suffix)"), QString::fromStdString(name), grey});
            ++withoutSuffix;
        }
    }

    // One pass with updates off: a suffix keystroke refills the whole table.
    matchTable->setUpdatesEnabled(false);
    matchTable->clearContents();
    // Cells can be placed only in rows that exist, so the count is set before the fill.
    matchTable->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        auto* low = new QTableWidgetItem(rows[size_t(r)].low);
        auto* highItem = new QTableWidgetItem(rows[size_t(r)].high);
        if (rows[size_t(r)].colour.isValid()) {
            low->setForeground(rows[size_t(r)].colour);
            highItem->setForeground(rows[size_t(r)].colour);
        }
        // The table takes ownership of both items. Sorting is off by default in QTableWidget and
        // is not turned on here, so row r stays row r while its second cell is set.
        matchTable->setItem(r, 0, low);
        matchTable->setItem(r, 1, highItem);
    }
    matchTable->setUpdatesEnabled(true);

    QString first = tr("Low: %1 part(s)").arg(lowNames.size());
    if (high)
        first += tr("  ·  High: %1 part(s)").arg(highNames.size());
    if (withoutSuffix > 0)
        first += tr("  ·  %1 without a suffix").arg(withoutSuffix);
    QString second;
    const size_t unmatched = match.unmatchedLow.size() + match.unmatchedHigh.size();
    // The order of the tests matters: without a high-poly mesh the low parts may all be unmatched,
    // yet the missing mesh is the message to show. One unmatched low and two unmatched high parts
    // warn about 3. Names without a suffix do not stop the ✓ line, which counts pairs, not high
    // parts.
    if (!high)
        second = tr("No high-poly mesh loaded.");
    else if (match.pairs.empty() && unmatched == 0)
        second = tr("No suffixed meshes found — check the suffixes above (e.g. your meshes may use -low / -high).");
    else if (unmatched > 0)
        second = tr("⚠ %1 mesh(es) have not matched.").arg(unmatched);
    else
        second = tr("✓ All %1 pair(s) matched.").arg(match.pairs.size());
    matchSummary->setText(first + QLatin1Char('\n') + second);
}

} // namespace tsln
