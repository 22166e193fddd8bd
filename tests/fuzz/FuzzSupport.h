#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: a Qt application, a scratch folder for readers that take a file,
// and a check that ends the run with a message libFuzzer keeps beside the input that broke it.
namespace tsln::fuzz {

// A reader broke its promise: the message goes to stderr and the run ends as a crash, so that
// libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s %s\n", what, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

inline void check(bool condition, const char* what, const QString& detail = {})
{
    if (!condition)
        fail(what, detail);
}

// One Qt application per process (image plugins, settings, sockets), on the offscreen platform. It
// is never destroyed: libFuzzer ends the process from within a run, before the static objects
// (folders, servers) that Qt would have to outlive.
inline void startApplication()
{
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tsln_fuzz";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    // The readers warn about every damaged input: millions of lines that would slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication::setOrganizationName(QStringLiteral("TessalineFuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("TessalineFuzz"));
}

// A folder of its own for the process; the reader's input is written into it under a given name
// and must be the only thing in it once the reader is done, unchanged.
class Scratch
{
public:
    Scratch() { check(m_dir.isValid(), "scratch folder"); }

    QString put(const QString& name, const uint8_t* data, size_t size)
    {
        clear();
        m_name = name;
        m_bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        QFile file(path(name));
        check(file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size(), "write the input");
        return file.fileName();
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The reader wrote nothing beside its input and left the input as it was.
    void expectUntouched() const
    {
        const QStringList entries = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        check(entries == QStringList{m_name}, "the reader wrote beside its input", entries.join(' '));
        QFile file(path(m_name));
        check(file.open(QIODevice::ReadOnly) && file.readAll() == m_bytes, "the reader changed its input");
    }

    void clear() const
    {
        QDir dir(m_dir.path());
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!QFile::remove(dir.filePath(entry)))
                QDir(dir.filePath(entry)).removeRecursively();
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QByteArray m_bytes;
};

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace tsln::fuzz
