/*
 * Routes Qt messages to standard error, a log file and an on-screen console, and records an
 * unhandled exception before aborting. The file handle, its path and the registered console are
 * process-wide and share one recursive mutex. For each message the handler makes sure the file is
 * open, writes the line, then queues it to the console. The widget registers at the end of its
 * constructor and withdraws in its destructor, so logging also works with no console.
 */
#include "DevConsole.h"

#include "PrivateLogFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <unistd.h>

namespace tsln {

namespace {

constexpr const char* kLogFileName = "nerovia_tessaline.log";

// Guards the log file (opening, writing, closing) and the console registration. Recursive, because
// a message issued while the file is being opened or a console call is being posted comes back
// into the handler on the same thread.
std::recursive_mutex& channelMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::FILE* g_logFile = nullptr;
QString g_logFilePath;
// True while ensureLogFile() is choosing and opening a file. A message issued by that work
// re-enters the handler on the same thread, and this flag keeps it from starting a second open.
bool g_openingLogFile = false;
DevConsole* g_console = nullptr; // the registered console; read and changed under channelMutex()

QByteArray isoNow()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).toLocal8Bit();
}

// The temporary folder's log lives in a folder of the user's own, or failing that in a file with a
// unique name, so that nobody else can plant a link under the name it is written to.
std::FILE* openTemporaryLogFile()
{
    const std::string temp = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                 .absolutePath()
                                 .toLocal8Bit()
                                 .toStdString();
    std::string error;
    // The effective user id gives each user a separate folder: id 1000 yields
    // nerovia_tessaline-1000.
    const std::string folder =
        ensurePrivateFolder(temp, "nerovia_tessaline-" + std::to_string(geteuid()), &error);
    if (!folder.empty()) {
        const std::string path = folder + "/" + kLogFileName;
        g_logFilePath = QString::fromLocal8Bit(path.c_str());
        if (std::FILE* file = openPrivateLogFile(path, &error))
            return file;
    }
    std::string path;
    std::FILE* file = openUniqueLogFile(temp, "nerovia_tessaline", ".log", &path, &error);
    if (file)
        g_logFilePath = QString::fromLocal8Bit(path.c_str());
    return file;
}

// Opens the log file unless one is open; the caller holds channelMutex().
void ensureLogFile()
{
    if (g_logFile || g_openingLogFile)
        return;
    g_openingLogFile = true;
    // applicationDirPath() needs an application object. Without one, as when install() runs first
    // at start-up, the working directory is used instead.
    const QString folder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    g_logFilePath = QDir(folder).filePath(QString::fromLatin1(kLogFileName));
    std::string error;
    if (std::FILE* file = openPrivateLogFile(g_logFilePath.toLocal8Bit().toStdString(), &error)) {
        std::fprintf(file, "=== nerovia_tessaline log %s ===\n", isoNow().constData());
        std::fprintf(file, "=== log file path: %s ===\n", g_logFilePath.toLocal8Bit().constData());
        std::fflush(file);
        g_logFile = file;
    } else if (std::FILE* temp = openTemporaryLogFile()) {
        std::fprintf(temp, "=== nerovia_tessaline log (TEMP fallback) %s ===\n", isoNow().constData());
        std::fflush(temp);
        g_logFile = temp;
    }
    // Cleared after a failure too: g_logFile is then still null, so the next message tries both
    // places again.
    g_openingLogFile = false;
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* tag = logLevelTag(type);
    const QByteArray text = message.toUtf8();
    // Written before the lock is taken, so the message reaches standard error even while another
    // thread holds the lock or when no file could be opened.
    std::fprintf(stderr, "[%s] %s\n", tag, text.constData());
    std::fflush(stderr);

    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    ensureLogFile();
    if (g_logFile) {
        const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLocal8Bit();
        std::fprintf(g_logFile, "%s [%s] %s\n", time.constData(), tag, text.constData());
        // Flushed per message, so lines logged before a crash are not lost in the stream's buffer.
        std::fflush(g_logFile);
    }
    // Posted under the lock: the console cannot be withdrawn and destroyed meanwhile, and a call
    // still queued when it is destroyed is dropped with it.
    if (DevConsole* console = g_console) {
        // Messages may come from any thread but widgets belong to the GUI thread, so the call is
        // queued. Queuing on the GUI thread as well keeps a message issued during log() from
        // re-entering it.
        const int level = static_cast<int>(type);
        QMetaObject::invokeMethod(
            console, [console, level, message] { console->log(level, message); }, Qt::QueuedConnection);
    }
}

[[noreturn]] void terminateHandler()
{
    // Held until the abort, so another thread's message can neither write to the file while it is
    // being closed nor open it again afterwards.
    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    if (g_logFile) {
        std::fputs("\n*** std::terminate() called ***\n", g_logFile);
        // The pointer is null when terminate was called with no exception being handled; then the
        // line above is the whole record. Otherwise rethrowing it is how its type and text are
        // reached.
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                std::fprintf(g_logFile, "*** std::exception: %s ***\n", e.what());
            } catch (...) {
                std::fputs("*** non-std exception ***\n", g_logFile);
            }
        }
        std::fflush(g_logFile);
        std::fclose(g_logFile);
        g_logFile = nullptr;
    }
    std::abort();
}

} // namespace

// Cases go by name because the numeric values do not follow severity: QtInfoMsg is 4, above
// QtFatalMsg at 3.
const char* logLevelTag(int level)
{
    switch (level) {
    case QtDebugMsg: return "DBG";
    case QtWarningMsg: return "WRN";
    case QtCriticalMsg: return "CRT";
    case QtFatalMsg: return "FTL";
    case QtInfoMsg: return "INF";
    default: return "???";
    }
}

const char* logLevelColor(int level)
{
    switch (level) {
    case QtDebugMsg: return "#888";
    case QtWarningMsg: return "#ffaa33";
    case QtCriticalMsg: return "#ff6644";
    case QtFatalMsg: return "#ff3333";
    case QtInfoMsg: return "#9ec46a";
    default: return "#aaa";
    }
}

DevConsole::DevConsole(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("devConsoleDock"));
    setWindowTitle(tr("Dev Console"));

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("panelBg"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    auto* header = new QWidget(panel);
    header->setStyleSheet(QStringLiteral("background: #252525; border-bottom: 1px solid #0f0f0f;"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(6, 4, 6, 4);
    auto* clearButton = new QToolButton(header);
    clearButton->setText(tr("Clear"));
    clearButton->setToolTip(tr("Clear log"));
    connect(clearButton, &QToolButton::clicked, this, &DevConsole::clear);
    headerLayout->addWidget(clearButton);
    headerLayout->addStretch();
    panelLayout->addWidget(header);

    textView = new QPlainTextEdit(panel);
    textView->setReadOnly(true);
    // Past 5000 lines the view drops its oldest ones, which bounds its memory; the log file is not
    // trimmed.
    textView->setMaximumBlockCount(kMaxLines);
    textView->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #161616; color: #d0d0d0; "
                                           "font-family: monospace; font-size: 10px; border: none; }"));
    panelLayout->addWidget(textView, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    // The header and a few lines at least, floating or docked: never a bare title strip.
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    // Registration comes last, once textView exists, so the handler can only post to a fully built
    // console. A console made later replaces this one.
    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    g_console = this;
}

DevConsole::~DevConsole()
{
    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    // A later console may have taken over the registration, and destroying this one must not
    // withdraw it.
    if (g_console == this)
        g_console = nullptr;
}

void DevConsole::install()
{
    qInstallMessageHandler(messageHandler);
    std::set_terminate(terminateHandler);
    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    // Opened now rather than at the first message, because the terminate handler opens no file
    // itself and would have nowhere to record an early failure.
    ensureLogFile();
}

QString DevConsole::logFilePath()
{
    std::lock_guard<std::recursive_mutex> lock(channelMutex());
    return g_logFilePath;
}

void DevConsole::log(int level, const QString& message)
{
    if (!textView)
        return;
    // The multi-argument arg() fills all four places in one pass, so a message that itself
    // contains %1 keeps it as text instead of having it replaced by a later substitution.
    const QString line =
        QStringLiteral("<span style='color:#555'>%1</span> <span style='color:%2; font-weight:600'>%3</span> "
                       "<span style='color:#d0d0d0'>%4</span>")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                 QString::fromLatin1(logLevelColor(level)), QString::fromLatin1(logLevelTag(level)),
                 message.toHtmlEscaped());
    textView->appendHtml(line);
    textView->verticalScrollBar()->setValue(textView->verticalScrollBar()->maximum());
}

void DevConsole::clear()
{
    if (textView)
        textView->clear();
}

} // namespace tsln
