#pragma once

// Where the window thread's time goes while a piece of work runs: an application that times every
// event it delivers from the event loop (the outermost ones; what they send inside counts in them),
// summed by receiver class and event type, the 3D view's paints (its frames) on their own, and
// every widget's paints (inside a window's update) by widget class.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsln::bench {

class TimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    struct Cost
    {
        int count = 0;
        double ms = 0;
        double longestMs = 0;
    };

    // From now, events are timed (and what was timed before is dropped); `view` is the widget whose
    // paints count as frames.
    void startTiming(QObject* view)
    {
        m_view = view;
        m_costs.clear();
        m_paints.clear();
        m_frames = Cost{};
        m_timing = true;
        m_clock.start();
    }
    void stopTiming() { m_timing = false; m_elapsedMs = double(m_clock.nsecsElapsed()) / 1e6; }
    const Cost& frames() const { return m_frames; }

    // The `top` costliest kinds of event, and the frames.
    void print(const char* what, int top = 3) const
    {
        std::vector<std::pair<std::string, Cost>> sorted(m_costs.begin(), m_costs.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
        std::printf("    %s: %.0f ms; 3D view frames %d, %.0f ms (mean %.1f, longest %.1f)\n", what, m_elapsedMs,
                    m_frames.count, m_frames.ms, m_frames.count ? m_frames.ms / m_frames.count : 0.0,
                    m_frames.longestMs);
        for (int i = 0; i < top && i < int(sorted.size()); ++i)
            std::printf("      %-44s %6d events %9.1f ms (longest %7.1f)\n", sorted[size_t(i)].first.c_str(),
                        sorted[size_t(i)].second.count, sorted[size_t(i)].second.ms, sorted[size_t(i)].second.longestMs);
        std::vector<std::pair<std::string, Cost>> paints(m_paints.begin(), m_paints.end());
        std::sort(paints.begin(), paints.end(),
                  [](const auto& a, const auto& b) { return a.second.longestMs > b.second.longestMs; });
        for (int i = 0; i < top && i < int(paints.size()); ++i)
            std::printf("      paint of %-35s %6d paints %9.1f ms (longest %7.1f)\n",
                        paints[size_t(i)].first.c_str(), paints[size_t(i)].second.count,
                        paints[size_t(i)].second.ms, paints[size_t(i)].second.longestMs);
        std::fflush(stdout);
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_timing)
            return QApplication::notify(receiver, event);
        const bool outer = m_depth == 0;
        const bool paint = event->type() == QEvent::Paint;
        const bool frame = receiver == m_view && paint;
        QElapsedTimer clock;
        if (outer || paint)
            clock.start();
        std::string key;
        if (outer) {
            key = receiver->metaObject()->className();
            key += '/';
            const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
            key += type ? type : std::to_string(int(event->type()));
            if (!receiver->objectName().isEmpty())
                key += " " + receiver->objectName().toStdString();
        }
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        if (outer || paint) {
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            if (outer)
                add(m_costs[key], ms);
            if (frame)
                add(m_frames, ms);
            // Each widget's own paint: its children are sent paints of their own.
            if (paint)
                add(m_paints[receiver->metaObject()->className()], ms);
        }

        return result;
    }

private:
    static void add(Cost& cost, double ms)
    {
        ++cost.count;
        cost.ms += ms;
        cost.longestMs = std::max(cost.longestMs, ms);
    }

    QObject* m_view = nullptr;
    bool m_timing = false;
    int m_depth = 0;
    std::map<std::string, Cost> m_costs;
    std::map<std::string, Cost> m_paints;
    Cost m_frames;
    QElapsedTimer m_clock;
    double m_elapsedMs = 0;
};

} // namespace tsln::bench
