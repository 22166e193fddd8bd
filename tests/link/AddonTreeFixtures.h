#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace tsln::test {

// Writes `bytes` to `path`, creating the missing parent folders. Returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// Every entry under `root` by its relative path: a file maps to its bytes, a folder to "<dir>", a
// symbolic link to "<link> " + its target and anything else to "<special>". Links are never
// followed; hidden entries are included.
std::map<QString, QByteArray> snapshotTree(const QString& root);

// A fake application layout under `root`: the executable's folder "bin" and, when `candidate` is 0..3,
// a shipped add-on "<candidate folder>/<addonFolder>/tessalink" holding one file. Returns the
// application folder.
QString makeFakeApp(const QString& root, const QString& addonFolder, int candidate);

} // namespace tsln::test
