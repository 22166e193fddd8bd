/*
 * Builds the file names of exported textures from templates and checks where the finished paths
 * lead. Names are cleaned before they replace tokens, so a separator inside a mesh or material
 * name cannot add a folder level, while separators written in the template itself are kept. The
 * folder check works on the path text alone and does not look at the disk.
 */
#include "export/ExportFileNames.h"

#include <QDir>

#include <array>

namespace tsln::ExportFileNames {

QString cleanTokenValue(const QString& value)
{
    // These two contain no character the loop below replaces, yet as a path component they would
    // mean a folder.
    if (value == QLatin1String(".") || value == QLatin1String(".."))
        return QStringLiteral("_");
    QString cleaned = value;
    for (QChar& c : cleaned) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return cleaned;
}

QString expandTokens(const QString& pattern, const QString& meshName, const QString& setName,
                     const QString& channel, int N)
{
    // An empty name takes its fallback before cleaning, so the result is not empty.
    auto orDefault = [](const QString& v, const char* fallback) {
        return cleanTokenValue(v.isEmpty() ? QString::fromLatin1(fallback) : v);
    };
    const QString set = orDefault(setName, "set");
    // "$textureSet" before "$set": neither is a prefix of the other, but the longer token is
    // looked for first so the order of the table never matters.
    const std::array<std::pair<QLatin1String, QString>, 5> tokens = {{
        {QLatin1String("$mesh"), orDefault(meshName, "mesh")},
        {QLatin1String("$textureSet"), set},
        {QLatin1String("$set"), set},
        {QLatin1String("$channel"), orDefault(channel, "ch")},
        {QLatin1String("$resolution"), QString::number(N)},
    }};
    QString out;
    out.reserve(pattern.size() + 32);
    qsizetype i = 0;
    // Only the pattern is scanned, not the output: with mesh "$set" and set "A", "$mesh_$set"
    // gives "$set_A".
    while (i < pattern.size()) {
        bool replaced = false;
        if (pattern[i] == QLatin1Char('$')) {
            for (const auto& [token, value] : tokens) {
                if (QStringView(pattern).mid(i).startsWith(token)) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        // Ordinary characters land here, and so does a '$' that starts no known token; both are
        // copied as they are.
        if (!replaced)
            out += pattern[i++];
    }
    return out;
}

QString extensionFor(ExportFormat format)
{
    switch (format) {
    case ExportFormat::PNG: return QStringLiteral("png");
    case ExportFormat::TIFF: return QStringLiteral("tif");
    case ExportFormat::JPEG: return QStringLiteral("jpg");
    case ExportFormat::BMP: return QStringLiteral("bmp");
    case ExportFormat::WebP: return QStringLiteral("webp");
    case ExportFormat::TGA: return QStringLiteral("tga");
    case ExportFormat::EXR: return QStringLiteral("exr");
    }
    return QStringLiteral("png");
}

QString channelToken(const QString& stem)
{
    // "T_Rock_BC" has its last underscore at 6 and gives "BC"; "T_Rock_" would leave nothing after
    // it, so the whole stem is returned.
    const qsizetype underscore = stem.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0 || underscore == stem.size() - 1)
        return stem;
    return stem.mid(underscore + 1);
}

bool isInsideFolder(const QString& path, const QString& folder)
{
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    // A relative path is joined to the folder; an absolute one stays as it is and has to pass the
    // prefix test below. The ".." test comes before cleanPath, which would resolve such components
    // away.
    const QString absolute = QDir(base).absoluteFilePath(path);
    // Any ".." component, even one that would come back inside, is refused: a template never
    // needs one.
    if (absolute.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return false;
    const QString clean = QDir::cleanPath(absolute);
    // The trailing slash keeps "/out2/a.png" from passing as inside "/out", and also refuses the
    // folder itself. A root folder already ends with one, so none is added.
    return clean.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

} // namespace tsln::ExportFileNames
