#pragma once

#include <QString>
#include <QStringList>

// The asset library is a set of plain folders: the primary root (writable; imports, saved files
// and the thumbnail cache go there) and the additional roots of the settings, which are only ever
// read. Nothing indexes it: every consumer lists the folders when it rebuilds. The settings are
// read afresh at every call, so a change in the preferences counts from the next call.

namespace util {

// The per-process writable root: the program's folder (or its AppImage's folder) when a file can
// be created there, else the application data folder (created), else the home folder. Worked out
// once per process; later calls return the first answer.
QString portableWritableRoot();

// The choice itself, for every input given: `appImage` is the APPIMAGE variable's value, `appDir`
// the program's folder, `dataLocation` the application data folder (may be empty), `home` the
// home folder. Probes the candidate with a temporary file that is removed again at once; may
// create the fallback folder.
QString choosePortableRoot(const QString& appImage, const QString& appDir, const QString& dataLocation,
                           const QString& home);

} // namespace util

namespace AssetLibrary {

// The category folder names callers pass.
inline constexpr char kAlphas[] = "Alphas";
inline constexpr char kTextures[] = "Textures";
inline constexpr char kSmartMaterials[] = "Smart Materials";

// `library/path` exactly as stored, else the portable root joined with "TSL library". Never
// created here.
QString primaryRoot();
// The primary root, then each non-empty `library/extraPaths` entry not already listed (exact
// comparison, no normalisation, no existence test).
QStringList allRoots();
// The existing `category` folders of every root, in root order, without repeats. Creates nothing.
QStringList categoryDirsForScan(const QString& category);
// The primary root's `category` folder, created with its parents; empty when it cannot exist.
QString categoryDir(const QString& category);

} // namespace AssetLibrary
