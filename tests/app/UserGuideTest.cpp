// The user guide the build puts beside the program (Help › Documentation opens its index.html):
// every page and picture it names is there, it reaches for nothing outside its folder or on the
// network, it runs no scripts, and no picture lies unused.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The guide's text files (pages and style sheets), relative to its folder.
QStringList guideTextFiles(const QDir& docs)
{
    QStringList files;
    // The walk starts from the absolute path, so next() gives absolute paths and relativeFilePath
    // cuts them back to names such as style.css.
    QDirIterator it(docs.absolutePath(), {QStringLiteral("*.html"), QStringLiteral("*.css")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(docs.relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Every problem of the guide in `docsPath`, one line each; empty when it is sound.
QStringList userGuideProblems(const QString& docsPath)
{
    const QDir docs(docsPath);
    QStringList problems;
    // Without an index page the check ends here with that one line, and nothing else in the folder
    // is looked at.
    if (!QFileInfo(docs.filePath(QStringLiteral("index.html"))).isFile())
        return {QStringLiteral("no index.html in %1").arg(docsPath)};

    // href="…", src="…" (either quote) and CSS url(…).
    static const QRegularExpression reference(
        QStringLiteral(R"re((?:\b(?:href|src)\s*=\s*(?:"([^"]*)"|'([^']*)'))|(?:url\(\s*['"]?([^'")]*)['"]?\s*\)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression script(QStringLiteral(R"(<\s*script\b)"), QRegularExpression::CaseInsensitiveOption);
    // Searched for in the whole text and not just in the references, so an address written out as
    // plain prose is a problem too.
    static const QRegularExpression network(QStringLiteral(R"(\b(?:https?|ftp)://)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // A letter, then letters, digits, plus, dot or minus, then a colon: mailto:x matches,
    // images/a.png does not.
    static const QRegularExpression scheme(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9+.-]*:)"));

    // The closing slash keeps a sibling folder out: without it /x/guide2/a.png would pass as lying
    // inside /x/guide.
    const QString root = QDir::cleanPath(docs.absolutePath()) + QLatin1Char('/');
    QSet<QString> referenced;
    for (const QString& name : guideTextFiles(docs)) {
        QFile file(docs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            problems.append(QStringLiteral("%1: cannot be read").arg(name));
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        if (script.match(text).hasMatch())
            problems.append(QStringLiteral("%1: has a script").arg(name));
        if (network.match(text).hasMatch())
            problems.append(QStringLiteral("%1: names a network address").arg(name));
        // References resolve against the folder of the file that holds them, as in a browser, not
        // against the guide's root.
        const QString folder = QFileInfo(docs.filePath(name)).absolutePath();
        for (auto it = reference.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // One alternative of the pattern matches at a time and the other groups capture
            // nothing, so joining the three gives the one target found.
            QString target = match.captured(1) + match.captured(2) + match.captured(3);
            if (target.startsWith(QLatin1Char('#')))
                continue; // a place in the same page
            // Drops the anchor and then the query, so more.html?x=1#top is looked up as more.html.
            target = target.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            // A target that starts with two slashes names a host without a scheme, which the
            // network pattern does not see, so it is caught here along with mailto: and the like.
            if (target.isEmpty() || target.startsWith(QStringLiteral("//")) || scheme.match(target).hasMatch()) {
                problems.append(QStringLiteral("%1: \"%2\" is not a file of the guide").arg(name, target));
                continue;
            }
            const QString resolved = QDir::cleanPath(QDir(folder).filePath(target));
            if (!resolved.startsWith(root))
                problems.append(QStringLiteral("%1: \"%2\" lies outside the guide's folder").arg(name, target));
            else if (!QFileInfo(resolved).isFile())
                problems.append(QStringLiteral("%1: \"%2\" is missing").arg(name, target));
            else
                referenced.insert(resolved);
        }
    }

    QDirIterator images(docs.filePath(QStringLiteral("images")), QDir::Files, QDirIterator::Subdirectories);
    while (images.hasNext()) {
        // The set compares plain strings, so the path is cleaned the same way as the resolved
        // references were.
        const QString image = QDir::cleanPath(images.next());
        if (!referenced.contains(image))
            problems.append(QStringLiteral("%1 is not used by the guide").arg(docs.relativeFilePath(image)));
    }
    problems.sort();
    return problems;
}

// Copies every file under from to the same relative place under to, making parent folders as it
// goes. It stops at the first failure, and QFile::copy fails on a target that already exists.
bool copyGuideFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// True when the file took every byte. The file object closes on return, which flushes the text
// before userGuideProblems reads the page.
bool appendToGuideFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
}

const QString kBuiltUserGuide = QStringLiteral(TSLN_USER_GUIDE_DIR);

TEST(UserGuide, BesideTheBuiltProgramEveryReferenceResolvesAndEveryPictureIsUsed)
{
    ASSERT_TRUE(QFileInfo(QDir(kBuiltUserGuide).filePath(QStringLiteral("index.html"))).isFile())
        << "the build did not put the guide at " << kBuiltUserGuide.toStdString();
    EXPECT_EQ(userGuideProblems(kBuiltUserGuide).join(QLatin1Char('\n')).toStdString(), "");
    // The guide shows the window: at least one picture, and the page names it.
    EXPECT_FALSE(QDir(QDir(kBuiltUserGuide).filePath(QStringLiteral("images"))).entryList(QDir::Files).isEmpty());
}

// Each fault made in a copy of the built guide is found, and named.
TEST(UserGuide, FindsEachFaultMadeInACopy)
{
    const QStringList pictures = QDir(QDir(kBuiltUserGuide).filePath(QStringLiteral("images"))).entryList(QDir::Files);
    ASSERT_FALSE(pictures.isEmpty());
    // The expected line quotes the target as the guide writes it, so this picture has to be named
    // by a file at the guide's top level.
    const QString picture = QStringLiteral("images/") + pictures.first();

    struct GuideFault
    {
        const char* what;
        std::function<bool(const QDir&)> make;
        QString expected; // a part of the problem line
    };
    // Each entry makes one fault. The stray picture is a copy of the style sheet, because the
    // check goes by file names and never looks at picture data.
    const GuideFault faults[] = {
        {"a referenced picture removed", [&](const QDir& d) { return QFile::remove(d.filePath(picture)); },
         QStringLiteral("\"%1\" is missing").arg(picture)},
        {"an unused picture added",
         [](const QDir& d) { return QFile::copy(d.filePath(QStringLiteral("style.css")), d.filePath(QStringLiteral("images/stray.png"))); },
         QStringLiteral("images/stray.png is not used")},
        {"a script", [](const QDir& d) { return appendToGuideFile(d.filePath(QStringLiteral("index.html")), "<SCRIPT>x()</SCRIPT>"); },
         QStringLiteral("index.html: has a script")},
        {"a network link",
         [](const QDir& d) { return appendToGuideFile(d.filePath(QStringLiteral("index.html")), "<a href='https://example.org/'>x</a>"); },
         QStringLiteral("names a network address")},
        {"a style sheet reaching the network",
         [](const QDir& d) { return appendToGuideFile(d.filePath(QStringLiteral("style.css")), "body { background: url(//example.org/a.png); }"); },
         QStringLiteral("style.css: \"//example.org/a.png\" is not a file of the guide")},
        {"a page outside the folder",
         [](const QDir& d) { return appendToGuideFile(d.filePath(QStringLiteral("index.html")), "<a href=\"../README.md\">x</a>"); },
         QStringLiteral("\"../README.md\" lies outside")},
        {"a missing page with an anchor",
         [](const QDir& d) { return appendToGuideFile(d.filePath(QStringLiteral("index.html")), "<a href=\"more.html#top\">x</a>"); },
         QStringLiteral("\"more.html\" is missing")},
        {"no index page", [](const QDir& d) { return QFile::remove(d.filePath(QStringLiteral("index.html"))); },
         QStringLiteral("no index.html")},
    };
    for (const GuideFault& fault : faults) {
        // A fresh copy for each fault, deleted at the end of the round, so faults don't add up.
        QTemporaryDir copy;
        ASSERT_TRUE(copy.isValid());
        ASSERT_TRUE(copyGuideFolder(kBuiltUserGuide, copy.path())) << fault.what;
        // Shows that what is found afterwards comes from the fault just made.
        ASSERT_TRUE(userGuideProblems(copy.path()).isEmpty()) << fault.what << ": the copy is already faulty";
        ASSERT_TRUE(fault.make(QDir(copy.path()))) << fault.what;
        const QString problems = userGuideProblems(copy.path()).join(QLatin1Char('\n'));
        // Looks for a part and not for the whole text, since one fault can give several lines: the
        // network link is reported as a network address and also as not a file of the guide.
        EXPECT_TRUE(problems.contains(fault.expected)) << fault.what << ":\n" << problems.toStdString();
    }
}

} // namespace
