// The shelf's Bakes tab over 8 texture sets with all 7 mesh maps filled at 2048 x 2048:
//   first show   a new panel, already showing the Bakes tab, from the project's arrival until the
//                page is built and painted: 56 read-backs, one per tile;
//   second show  a rebuild of the same page, which should take every thumbnail from its cache;
//   after bake   the rebuild after a bake of every map (every map's write stamp moved on, so the
//                view downscales and reads every thumbnail again).
// The tiles read 64 x 64 thumbnails the view downscales on the GPU. Reference in the same run: the
// 56 full read-backs through the viewport's bake-output hook alone, and with the CPU scale to the
// 64 x 64 pixmap the tab kept before.
// Each pass runs three times; the median is shown.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_ShelfBakesTab
#include "shelf/ui/ShelfBakesTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/FakeWindowContext.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include "LibraryImages.h"
#include "ViewportBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace tsln;

constexpr int kBakeSets = 8;
constexpr int kBakeSide = 2048;
constexpr int kRounds = 3;

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double secondsOf(const std::function<void()>& run)
{
    QElapsedTimer clock;
    clock.start();
    run();
    return double(clock.nsecsElapsed()) * 1e-9;
}

// A map's picture: a gradient, so that no upload is a constant.
QImage slotPicture(int set, int map)
{
    QImage image(kBakeSide, kBakeSide, QImage::Format_RGBA8888);
    for (int y = 0; y < kBakeSide; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < kBakeSide; ++x) {
            row[4 * x] = uchar(x * 255 / kBakeSide);
            row[4 * x + 1] = uchar(y * 255 / kBakeSide);
            row[4 * x + 2] = uchar(30 * map + 20 * set);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    tsln::setGlApplicationDefaults();
    QApplication app(argc, argv);
    bench::BenchLibrary library; // the other tabs list an empty library, not the user's
    auto project = std::make_unique<Project>();
    for (int set = 0; set < kBakeSets; ++set)
        project->textureSets.push_back(TextureSet::makeDefault("Set " + std::to_string(set + 1), 256));
    bench::BenchViewport viewport;
    viewport.session().setProject(project.get());
    viewport.setMesh(test::makeQuad());
    viewport.resize(640, 480);
    if (!bench::showAndSettle(viewport, 2, "ShelfBakesTabBench"))
        return 1;

    std::printf("Filling %d sets x %d mesh maps at %d x %d...\n", kBakeSets, kBakedMapCount, kBakeSide, kBakeSide);
    std::fflush(stdout);
    for (int set = 0; set < kBakeSets; ++set) {
        viewport.session().setBakeResolution(set, kBakeSide);
        for (int map = 0; map < kBakedMapCount; ++map) {
            viewport.session().assignMeshMapImage(set, map, slotPicture(set, map), 0, false);
            project->undoStack.clear(); // the steps' copies are not what is measured
        }
    }
    int reads = 0;
    const auto hook = viewport.session().readbacks.readBakeOutput;
    const auto thumbnailHook = viewport.session().readbacks.readBakeThumbnail;
    viewport.session().readbacks.readBakeOutput = [&](int set, int map) {
        ++reads;
        return hook(set, map);
    };
    viewport.session().readbacks.readBakeThumbnail = [&](int set, int map, int side) {
        ++reads;
        return thumbnailHook(set, map, side);
    };
    // What a bake of every map does to the view's kept thumbnails.
    const auto everyMapWritten = [&] {
        for (int set = 0; set < kBakeSets; ++set)
            for (int map = 0; map < kBakedMapCount; ++map)
                test::RendererProbe(*viewport.session().renderer()).layerTextures().markBakeWritten(set, BakedMap(map));
    };

    std::vector<double> reference, scaled, first, second, again;
    int firstReads = 0, secondReads = 0, againReads = 0, tiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        reference.push_back(secondsOf([&] {
            for (int set = 0; set < kBakeSets; ++set)
                for (int map = 0; map < kBakedMapCount; ++map)
                    hook(set, map);
        }));

        scaled.push_back(secondsOf([&] {
            for (int set = 0; set < kBakeSets; ++set)
                for (int map = 0; map < kBakedMapCount; ++map)
                    QPixmap::fromImage(hook(set, map).scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }));

        everyMapWritten();
        test::FakeWindowContext context(&viewport.session());
        ShelfPanel panel(context);
        panel.resize(420, 900);
        panel.tabs()->setCurrentWidget(panel.bakes().bakesPage());
        panel.show();
        QCoreApplication::processEvents();
        reads = 0;
        first.push_back(secondsOf([&] {
            panel.setProject(project.get());
            QCoreApplication::processEvents();
        }));
        firstReads = reads;
        reads = 0;
        second.push_back(secondsOf([&] {
            panel.bakes().refreshBakesTab();
            QCoreApplication::processEvents();
        }));
        secondReads = reads;
        reads = 0;
        everyMapWritten();
        again.push_back(secondsOf([&] {
            emit viewport.session().bakeFinished(0);
            QCoreApplication::processEvents();
        }));
        againReads = reads;
        tiles = int(panel.bakes().bakesPage()->findChildren<QWidget*>().size());
        panel.setProject(nullptr);
    }

    std::printf("Bakes tab, %d sets x %d maps at %d (median of %d):\n", kBakeSets, kBakedMapCount, kBakeSide, kRounds);
    std::printf("  %-12s %8.3f s  %3d read-backs\n", "first show", medianOf(first), firstReads);
    std::printf("  %-12s %8.3f s  %3d read-backs\n", "second show", medianOf(second), secondReads);
    std::printf("  %-12s %8.3f s  %3d read-backs (the page alone, after a bake of every map)\n", "after bake",
                medianOf(again), againReads);
    std::printf("Reference:\n");
    std::printf("  %-12s %8.3f s  %3d read-backs through the hook alone\n", "read-backs", medianOf(reference),
                kBakeSets * kBakedMapCount);
    std::printf("  %-12s %8.3f s  the same, each scaled to a 64 x 64 pixmap as the tab keeps it\n", "and scaled",
                medianOf(scaled));
    std::printf("Ratios: first show / read-backs %.2f, second show / read-backs %.3f  (%d widgets on the page)\n",
                medianOf(first) / medianOf(reference), medianOf(second) / medianOf(reference), tiles);
    viewport.session().setProject(nullptr);
    return 0;
}
