#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QStatusBar;

namespace tsln {

class PanelContext;

// The document's long work besides a bake (the layers' rebuild after Create or Open, masks, a
// composite) in the status bar while it runs: a message of its own, shown whenever the bar shows no
// other (a timed message of the window keeps its time, and the work's shows once it is gone), and
// taken away when the work ends. It hears of the work through the panel context, whichever session
// the context has.
class LongWorkStatus final : public QObject
{
public:
    LongWorkStatus(QStatusBar* bar, PanelContext& context, QObject* parent = nullptr);

private:
    void onProgress(int kind, qint64 done, qint64 total);
    void onEnded();
    void showIfFree();

    QPointer<QStatusBar> m_bar;
    QString m_text;  // what the work says now; empty while none runs
    QString m_shown; // the message this put up last
};

} // namespace tsln
