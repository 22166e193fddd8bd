// The shelf's Images tab over a library of many textures (PNG and JPEG, 1024 to 4096 on a side):
//   first show   a new panel over an empty thumbnail folder, from the project's arrival and the switch
//                to the tab until every tile has its picture, with the longest gap of a 10 ms
//                heartbeat on the GUI thread;
//   switch       back to the tab after one library file changed (the page rebuilds), until every
//                tile has its picture again;
//   fresh panel  a new panel over the thumbnail files the first show wrote.
// References in the same run: the same files decoded at 64 px with QImageReader on one thread and on
// the thumbnail pool's thread count, and 2000 bare QFrame tiles of the same size in the same grid.
//
// Usage: tsln_bench_ShelfImagesTab [--images N]   (default 2000; the files take about 1 MB each)
#include "shelf/ThumbnailCache.h"
#include "shelf/ui/ShelfImagesTab.h"
#include "shelf/ui/ShelfPanel.h"

#include "model/Project.h"
#include "support/FakeWindowContext.h"

#include "LibraryImages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using namespace tsln;
using bench::Pass;
using bench::printPass;
using bench::timed;

void showOther(ShelfPanel& panel)
{
    const int images = panel.tabs()->indexOf(panel.images().imagesPage());
    panel.tabs()->setCurrentIndex(images == 0 ? 1 : 0);
}

// A shown panel on another tab and without a project: the project's arrival (which builds the
// page) and the switch to Images are what is timed.
void prepare(ShelfPanel& panel)
{
    panel.resize(400, 600);
    showOther(panel);
    panel.show();
    QCoreApplication::processEvents();
}

// `project` null: only the switch. `rebuildSeconds` gets the synchronous part (the page's rebuild).
Pass showImages(ShelfPanel& panel, Project* project, double* rebuildSeconds = nullptr)
{
    return timed(
        [&] {
            QElapsedTimer rebuild;
            rebuild.start();
            if (project)
                panel.setProject(project);
            panel.tabs()->setCurrentWidget(panel.images().imagesPage());
            if (rebuildSeconds)
                *rebuildSeconds = double(rebuild.nsecsElapsed()) * 1e-9;
        },
        [&] { return panel.images().imageThumbnailsPending() == 0; });
}

double bareTiles(int count)
{
    QElapsedTimer clock;
    clock.start();
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto* host = new QWidget;
    auto* grid = new QGridLayout(host);
    grid->setSpacing(6);
    for (int i = 0; i < count; ++i) {
        auto* tile = new QFrame(host);
        tile->setFixedSize(80, 92);
        tile->setCursor(Qt::OpenHandCursor);
        grid->addWidget(tile, i / 3, i % 3);
    }
    grid->setColumnStretch(3, 1);
    scroll.setWidget(host);
    scroll.resize(400, 600);
    scroll.show();
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = bench::imageCount(argc, argv);
    QApplication app(argc, argv);
    bench::BenchLibrary library;
    if (!library.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    std::printf("Writing %d library textures (PNG and JPEG, 1024 to 4096 on a side)...\n", count);
    std::fflush(stdout);
    const std::vector<QString> paths = bench::writeLibrary(library.textures(), count);
    auto project = Project::makeDefault();

    Pass first, change, fresh;
    double switchRebuild = 0.0;
    int workers = 0;
    {
        test::FakeWindowContext context;
        ShelfPanel panel(context);
        prepare(panel);
        workers = panel.thumbnails().workerCount();
        first = showImages(panel, project.get());
        // One file changes while another tab is shown.
        showOther(panel);
        QThread::msleep(20); // a new modification time
        QFile::remove(paths[1]);
        bench::libraryImage(bench::kSides[1], 99999u).save(paths[1], "JPG", 85);
        change = showImages(panel, nullptr, &switchRebuild);
    }
    {
        test::FakeWindowContext context;
        ShelfPanel panel(context);
        prepare(panel);
        fresh = showImages(panel, project.get());
    }
    const double oneThread = bench::decodeAll(paths, 1);
    const double pooled = bench::decodeAll(paths, workers);
    const double bare = bareTiles(count);

    std::printf("Images tab over %d library textures, thumbnail pool of %d threads:\n", count, workers);
    printPass("first show", first, count);
    printPass("switch", change, count);
    std::printf("  %-12s %8.3f s  (the switch's page rebuild alone)\n", "  rebuild", switchRebuild);
    printPass("fresh panel", fresh, count);
    std::printf("References:\n");
    std::printf("  %-12s %8.3f s  (QImageReader at 64 px, 1 thread)\n", "decode", oneThread);
    std::printf("  %-12s %8.3f s  (QImageReader at 64 px, %d threads)\n", "decode", pooled, workers);
    std::printf("  %-12s %8.3f s  (%d bare QFrame tiles in the same grid)\n", "bare tiles", bare, count);
    std::printf("Ratios: first show / parallel decode %.2f, switch rebuild / bare tiles %.2f, switch until the "
                "changed picture / bare tiles %.2f, fresh panel / bare tiles %.2f\n",
                first.seconds / pooled, switchRebuild / bare, change.seconds / bare, fresh.seconds / bare);
    return 0;
}
