#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

namespace tsln::test {

// The allowed-edges table between source folders, read from its text form ("folder: dep dep"). A dep
// in brackets, "(dep)", is the folder's own: it may include dep, but folders that include it do not
// inherit that edge. A line that names a header ("folder/File.h: folder folder") lists the only
// folders whose code may include that header, whatever the folder edges allow.
class LayerTable
{
public:
    // Empty with `error` filled when a line cannot be read or names a folder the table lacks.
    static LayerTable parse(const QString& text, QString* error);

    bool contains(const QString& folder) const { return m_direct.count(folder) != 0; }
    const std::map<QString, QStringList>& directEdges() const { return m_direct; }
    // True when code of `from` may include headers of `to`: the same folder, or `to` reached through
    // the table's edges (a folder's bracketed edges are not passed on to the folders above it).
    bool allows(const QString& from, const QString& to) const;
    // True when code of `from` may include `header` ("folder/File.h") by the header lines: always
    // for a header no line names.
    bool allowsHeader(const QString& from, const QString& header) const;
    // The table folder a path below src/ belongs to: the longest table folder that is a prefix of
    // the path's folder; empty when none is.
    QString folderOf(const QString& relativePath) const;
    // A cycle through the table's edges, as the folders along it; empty when there is none.
    QStringList cycle() const;

private:
    std::map<QString, QStringList> m_direct;
    std::map<QString, std::set<QString>> m_own; // the bracketed edges of each folder
    std::map<QString, std::set<QString>> m_reach;
    std::map<QString, std::set<QString>> m_headerReaders; // header -> the only folders including it
};

struct LayerViolation
{
    QString file; // relative to the source root, e.g. "src/bake/X.h"
    int line = 0;
    QString from;
    QString to;
    QString text() const;
};

// Reads every #include "x/..." of the .h and .cpp files below `srcDir` and returns the ones the
// table does not allow (by folder edges, and by header lines with the header as `to`), and (with `to` empty) every file whose folder is not in the table.
std::vector<LayerViolation> findLayerViolations(const QString& srcDir, const LayerTable& table);

// The folders named in a "set(TSLN_SOURCE_FOLDERS ...)" line of a CMake file's text.
QStringList sourceFolderOrder(const QString& cmakeText);

} // namespace tsln::test
