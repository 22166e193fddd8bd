/*
 * Turns the pointer samples of a stroke into evenly spaced dabs. The last dab's position is the
 * shared state: begin() or firstDab() sets it, and addSample() measures from it and advances it.
 * Only begin() makes the stroke active, and addSample() yields nothing without that.
 */
#include "model/Stroke.h"

#include <QtGlobal>

#include <cmath>

namespace tsln {

void Stroke::begin(const ScreenPos& screen, const SurfacePos& surface)
{
    lastScreen = screen;
    lastSurface = surface;
    active = true;
}

void Stroke::setLast(const ScreenPos& screen, const SurfacePos& surface)
{
    lastScreen = screen;
    lastSurface = surface;
}

void Stroke::end()
{
    active = false;
}

Stroke::Dab Stroke::firstDab(const ScreenPos& screen, const SurfacePos& surface)
{
    setLast(screen, surface);
    return Dab{screen, surface};
}

std::vector<Stroke::Dab> Stroke::addSample(const ScreenPos& screen, const SurfacePos& surface, float a,
                                           float b)
{
    std::vector<Dab> dabs;
    if (!active)
        return dabs;
    float step = a * b;
    // The negated test also catches a NaN product, besides zero and negative steps.
    if (!(step > 0.00001f))
        step = 0.00001f;
    const float dx = screen[0] - lastScreen[0];
    const float dy = screen[1] - lastScreen[1];
    const float d = std::sqrt(dx * dx + dy * dy);
    if (!(d >= step)) // also refuses a NaN distance
        return dabs;

    // The quotient is bounded before the cast, because converting a double too large for the
    // integer type is undefined.
    std::size_t n = static_cast<std::size_t>(std::min<double>(std::floor(d / step), 1e18));
    if (n > kMaxDabsPerSample) {
        qWarning("Stroke: a sample %.1f px away at a step of %g px would make %zu dabs; keeping %zu.",
                 d, step, n, kMaxDabsPerSample);
        n = kMaxDabsPerSample;
    }
    dabs.reserve(n);
    const ScreenPos fromScreen = lastScreen;
    const SurfacePos fromSurface = lastSurface;
    for (std::size_t k = 1; k <= n; ++k) {
        // At step 4 and distance 10, n is 2 and t is 0.4, then 0.8.
        const float t = static_cast<float>(k) * step / d;
        Dab dab;
        for (int i = 0; i < 2; ++i)
            dab.screen[i] = fromScreen[i] + t * (screen[i] - fromScreen[i]);
        for (int i = 0; i < 3; ++i)
            dab.surface[i] = fromSurface[i] + t * (surface[i] - fromSurface[i]);
        dabs.push_back(dab);
    }
    // The last dab, not the sample, becomes the new start: in that example the next distance is
    // measured from 8 pixels along.
    setLast(dabs.back().screen, dabs.back().surface);
    return dabs;
}

} // namespace tsln
