#include "model/SignalCompressor.h"

#include <QTimer>

namespace tsln {

SignalCompressor::SignalCompressor(int intervalMs, Mode mode, QObject* parent)
    : QObject(parent), timer(new QTimer(this)), mode(mode), intervalMs(intervalMs > 0 ? intervalMs : 1)
{
    timer->setSingleShot(true);
    timer->setInterval(this->intervalMs);
    connect(timer, &QTimer::timeout, this, &SignalCompressor::onTimeout);
}

void SignalCompressor::start()
{
    switch (mode) {
    case Mode::Debounce:
        timer->start(intervalMs);
        break;
    case Mode::Throttle:
        if (timer->isActive()) {
            pending = true;
            return;
        }
        // The window opens before the emission, so a listener that requests again from its slot
        // lands in the window instead of recursing into another immediate emission.
        pending = false;
        timer->start(intervalMs);
        emit triggered();
        break;
    }
}

void SignalCompressor::stop()
{
    timer->stop();
    pending = false;
}

bool SignalCompressor::isActive() const
{
    return timer->isActive();
}

void SignalCompressor::setInterval(int intervalMs)
{
    this->intervalMs = intervalMs > 0 ? intervalMs : 1;
    timer->setInterval(this->intervalMs);
}

void SignalCompressor::onTimeout()
{
    switch (mode) {
    case Mode::Debounce:
        emit triggered();
        break;
    case Mode::Throttle:
        if (pending) {
            pending = false;
            timer->start(intervalMs);
            emit triggered();
        }
        break;
    }
}

} // namespace tsln
