/*
 * Checks the #include lines of a source tree against a text table of which folder may include
 * which. Parsing the table also works out, once, everything each folder reaches, so that a later
 * query is a plain lookup. The scan maps each file and each quoted include to a table folder by
 * longest prefix, then asks about the folder edge and after that about the header's own line.
 * Cycles are no parse error: they are found by a separate search over the direct edges.
 */
#include "IncludeLayering.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <functional>

namespace tsln::test {

// Names are checked only after the last line is read, so a folder may be used above its own line.
// `error` is written on failure alone; pass an empty string to tell the outcomes apart.
LayerTable LayerTable::parse(const QString& text, QString* error)
{
    LayerTable table;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].section('#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        // Refuses a line without a colon (-1) and one with nothing before it (0).
        if (colon <= 0) {
            *error = QStringLiteral("line %1: expected \"folder: folders it includes\"").arg(i + 1);
            return {};
        }
        const QString folder = line.left(colon).trimmed();
        // Header lines stay out of m_direct, so a header is no folder to contains(). "*" means
        // nothing special here: a folder that may include everything must still be listed by name.
        if (folder.endsWith(QLatin1String(".h"))) {
            const QStringList readers = line.mid(colon + 1).split(' ', Qt::SkipEmptyParts);
            table.m_headerReaders[folder].insert(readers.begin(), readers.end());
            continue;
        }
        QStringList& deps = table.m_direct[folder];
        for (QString dep : line.mid(colon + 1).split(' ', Qt::SkipEmptyParts)) {
            // "(renderer)" is stored as renderer in both maps, so the edge counts for its own
            // folder and for cycle(). "()" is left as it is and fails the name check below.
            if (dep.startsWith('(') && dep.endsWith(')') && dep.size() > 2) {
                dep = dep.mid(1, dep.size() - 2);
                table.m_own[folder].insert(dep);
            }
            deps.push_back(dep);
        }
    }
    for (const auto& [folder, deps] : table.m_direct)
        for (const QString& dep : deps)
            if (dep != "*" && !table.contains(dep)) {
                *error = QStringLiteral("%1 names %2, which has no line of its own").arg(folder, dep);
                return {};
            }
    for (const auto& [header, readers] : table.m_headerReaders)
        for (const QString& reader : readers)
            if (!table.contains(reader)) {
                *error = QStringLiteral("%1 names %2, which has no line of its own").arg(header, reader);
                return {};
            }
    // A folder reaches its own edges and, through each, what that folder passes on: its edges that
    // are not its own alone, and so on down.
    for (const auto& [folder, deps] : table.m_direct) {
        std::set<QString>& reach = table.m_reach[folder];
        std::set<QString> walked;
        // Starts from all the folder's edges, its own included; bracketed ones are dropped only
        // further down. With "viewport: (renderer) render", "render: mesh" and "panels: viewport",
        // panels reaches viewport, render and mesh but not renderer.
        std::vector<QString> todo(deps.begin(), deps.end());
        while (!todo.empty()) {
            const QString next = todo.back();
            todo.pop_back();
            if (next == "*") {
                for (const auto& entry : table.m_direct)
                    reach.insert(entry.first);
                continue;
            }
            reach.insert(next);
            // Without this a cyclic table, which gets this far, would keep the walk going for
            // ever.
            if (!walked.insert(next).second)
                continue;
            const std::set<QString>& own = table.m_own[next];
            for (const QString& dep : table.m_direct[next])
                if (!own.count(dep))
                    todo.push_back(dep);
        }
    }
    return table;
}

bool LayerTable::allows(const QString& from, const QString& to) const
{
    if (from == to)
        return true;
    const auto it = m_reach.find(from);
    return it != m_reach.end() && it->second.count(to) != 0;
}

bool LayerTable::allowsHeader(const QString& from, const QString& header) const
{
    // Being the header's own folder gives no right by itself: it has to be on the line like the
    // others.
    const auto it = m_headerReaders.find(header);
    return it == m_headerReaders.end() || it->second.count(from) != 0;
}

QString LayerTable::folderOf(const QString& relativePath) const
{
    QString best;
    for (const auto& entry : m_direct) {
        const QString& folder = entry.first;
        // The added slash keeps "renderer/X.h" from matching the folder render.
        if (relativePath.startsWith(folder + '/') && folder.size() > best.size())
            best = folder;
    }
    return best;
}

QStringList LayerTable::cycle() const
{
    // Depth-first search over the direct edges ("*" reaches everything, so it is left out: a folder
    // that includes everything must simply have no one include it).
    std::map<QString, int> state; // 0 unseen, 1 on the path, 2 done
    QStringList path;
    QStringList found;
    std::function<bool(const QString&)> visit = [&](const QString& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const QString& dep : m_direct.at(folder)) {
            if (dep == "*")
                continue;
            if (state[dep] == 1) {
                // Cuts off the folders that only led into the loop and closes it with its first
                // folder: "mesh: model" and "model: mesh" give mesh, model, mesh.
                found = path.mid(path.indexOf(dep));
                found.push_back(dep);
                return true;
            }
            if (state[dep] == 0 && visit(dep))
                return true;
        }
        path.pop_back();
        // Nothing below this folder leads into a cycle, so meeting it again by another route needs
        // no second visit.
        state[folder] = 2;
        return false;
    };
    for (const auto& entry : m_direct)
        if (state[entry.first] == 0 && visit(entry.first))
            return found;
    // A folder that may include everything sits on top: no folder may include it.
    for (const auto& [folder, deps] : m_direct) {
        if (!deps.contains("*"))
            continue;
        for (const auto& [other, otherDeps] : m_direct)
            if (other != folder && otherDeps.contains(folder))
                return {other, folder, other};
    }
    return {};
}

QString LayerViolation::text() const
{
    if (to.isEmpty())
        return QStringLiteral("%1: folder %2 is not in the layer table").arg(file, from.isEmpty() ? "?" : from);
    return QStringLiteral("%1:%2: %3 -> %4 runs against the layers").arg(file).arg(line).arg(from, to);
}

std::vector<LayerViolation> findLayerViolations(const QString& srcDir, const LayerTable& table)
{
    // Group 1 is the whole path, group 2 its folder: "mesh/Mesh.h" and "mesh". Angle brackets and
    // names without a slash do not match.
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"(([^"]+)/[^"/]+)")re"));
    std::vector<LayerViolation> violations;
    const QDir root(srcDir);
    QDirIterator it(srcDir, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files.push_back(root.relativeFilePath(it.next()));
    // Directory order is not fixed; sorting gives the violations a stable order, which callers can
    // index.
    files.sort();
    const QString prefix = root.dirName() + '/';
    for (const QString& file : files) {
        const QString from = table.folderOf(file);
        if (from.isEmpty()) {
            violations.push_back({prefix + file, 0, QFileInfo(file).path(), {}});
            continue;
        }
        QFile f(root.filePath(file));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&f);
        for (int number = 1; !in.atEnd(); ++number) {
            const QRegularExpressionMatch m = include.match(in.readLine());
            if (!m.hasMatch())
                continue;
            // Only includes that name a source folder are edges; others (generated files, a third
            // party's "x/y.h") are not this check's business.
            const QString to = table.folderOf(m.captured(2) + "/x");
            // The header line is asked only when the folder edge passes, so one include yields at
            // most one violation.
            if (!to.isEmpty() && !table.allows(from, to))
                violations.push_back({prefix + file, number, from, to});
            else if (!table.allowsHeader(from, m.captured(1)))
                violations.push_back({prefix + file, number, from, m.captured(1)});
        }
    }
    return violations;
}

QStringList sourceFolderOrder(const QString& cmakeText)
{
    // The list may span several lines, since [^)] also matches a line break; simplified() then
    // turns each run of white space into one space.
    static const QRegularExpression set(QStringLiteral(R"(set\(\s*TSLN_SOURCE_FOLDERS\s+([^)]*)\))"));
    const QRegularExpressionMatch m = set.match(cmakeText);
    if (!m.hasMatch())
        return {};
    return m.captured(1).simplified().split(' ', Qt::SkipEmptyParts);
}

} // namespace tsln::test
