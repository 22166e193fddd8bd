#pragma once

#include <array>
#include <vector>

namespace tsln {

// Whether a stroke of the 3D viewport is in progress and where its last dab was, on the screen and
// on the mesh surface.
struct Stroke
{
    using ScreenPos = std::array<float, 2>; // widget pixels
    using SurfacePos = std::array<float, 3>; // world space

    struct Dab
    {
        ScreenPos screen{};
        SurfacePos surface{};
    };

    // More dabs than this from one sample means a degenerate step; the rest of the segment is
    // dropped rather than allocating without bound.
    static constexpr std::size_t kMaxDabsPerSample = 65536;

    ScreenPos lastScreen{};
    SurfacePos lastSurface{};
    bool active = false;

    void begin(const ScreenPos& screen, const SurfacePos& surface);
    void setLast(const ScreenPos& screen, const SurfacePos& surface);
    void end(); // keeps the last position

    Dab firstDab(const ScreenPos& screen, const SurfacePos& surface);
    // Dabs every a * b screen pixels along the straight line from the last dab to this sample;
    // the remainder is not carried over.
    std::vector<Dab> addSample(const ScreenPos& screen, const SurfacePos& surface, float a, float b);
};

} // namespace tsln
