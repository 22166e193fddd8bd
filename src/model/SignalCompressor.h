#pragma once

#include <QObject>

#include <cstdint>

class QTimer;

namespace tsln {

// Folds a burst of start() requests into few `triggered` emissions over one single-shot timer.
// Debounce: one emission an interval after the last request of a burst.
// Throttle: one emission at the first request, then at most one per interval while requests keep
// coming, and one trailing emission for requests that arrived inside the last window.
class SignalCompressor : public QObject
{
    Q_OBJECT

public:
    enum class Mode : std::int32_t { Debounce = 0, Throttle = 1 };

    SignalCompressor(int intervalMs, Mode mode, QObject* parent = nullptr);

    void start();
    void stop(); // drops a pending trailing emission
    bool isActive() const;
    void setInterval(int intervalMs);

signals:
    void triggered();

private slots:
    void onTimeout();

private:
    QTimer* timer = nullptr; // child of this object
    Mode mode;
    std::int32_t intervalMs = 1; // never below 1
    bool pending = false; // throttle: a request arrived inside the open window
};

} // namespace tsln
