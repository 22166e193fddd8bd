#pragma once

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

// What the export benchmarks share: their channel images, seeded noise or painted-like content,
// and their clock.
namespace tsln::bench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An N x N RGBA image: seeded noise when `noisy`, else broad gradients with a soft wave and a
// little grain, as a painted channel.
inline QImage contentImage(int N, unsigned seed, bool noisy)
{
    QImage image(N, N, QImage::Format_RGBA8888);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255);
    std::uniform_int_distribution<int> grain(0, 3);
    const double fx = 1.0 + seed % 5, fy = 2.0 + seed % 3;
    for (int y = 0; y < N; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < N; ++x) {
            for (int c = 0; c < 4; ++c) {
                if (noisy) {
                    row[4 * x + c] = static_cast<uchar>(any(rng));
                } else {
                    const double v = 127.0 + 60.0 * double(x) / N + 40.0 * double(y) / N +
                                     20.0 * std::sin(fx * x * 6.283 / N + c) * std::cos(fy * y * 6.283 / N);
                    row[4 * x + c] = static_cast<uchar>(std::clamp(int(v) + grain(rng), 0, 255));
                }
            }
        }
    }
    return image;
}

} // namespace tsln::bench
