#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace tsln {

// The "Dev Console" panel and the process-wide diagnostics channel behind it: one Qt message
// handler writes every message to standard error, to the log file "nerovia_tessaline.log" (emptied
// at each start) and to the console registered last, and a terminate handler records an unhandled
// exception in the log file before the process aborts.
class DevConsole : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 5000;
    static constexpr int kMinimumWidth = 240;
    static constexpr int kMinimumHeight = 120;

    explicit DevConsole(QWidget* parent = nullptr);
    ~DevConsole() override;

    // Installs the message and terminate handlers and opens the log file. Called once, first thing
    // in main, before the application object exists.
    static void install();

    // The log file's full path as last chosen; empty before any attempt.
    static QString logFilePath();

    // Appends one coloured line with the level's tag; the message shows literally (no markup).
    void log(int level, const QString& message);

public slots:
    void clear();

private:
    QPlainTextEdit* textView = nullptr;
};

// Tag and console colour of a Qt message type ("???" and "#aaa" for unknown values).
const char* logLevelTag(int level);
const char* logLevelColor(int level);

} // namespace tsln
