// The shelf's Alphas and Smart Materials tabs over large libraries:
//   alphas       first show of the Alphas tab over N library alpha files (PNG and JPEG, 1024 to 4096
//                on a side) and an empty thumbnail folder, from the project's arrival and the switch
//                to the tab until every tile has its picture, with the longest gap of a 10 ms
//                heartbeat on the GUI thread;
//   materials    first show of the Smart Materials tab over M archives of a few MiB each (a paint
//                payload before a 192-pixel thumbnail entry), then a fresh panel over the thumbnail
//                files the first show wrote.
// References in the same run, on the thumbnail pool's thread count: the alpha files decoded at 64 px
// directly; the thumbnail entries of the archives read and decoded directly (the bounded reader);
// and the reader that loads the whole archive to get its thumbnail, over the same files.
//
// Usage: tsln_bench_ShelfStampsAndMaterials [--images N] [--materials M]   (defaults 2000 and 500;
// the files take about 1 MB per image and 3 MiB per material)
#include "io/ArchiveThumbnail.h"
#include "io/PngCodec.h"
#include "io/SmartMaterial.h"
#include "io/TslArchive.h"
#include "model/Project.h"
#include "shelf/ThumbnailCache.h"
#include "shelf/ui/ShelfAlphasTab.h"
#include "shelf/ui/ShelfPanel.h"
#include "shelf/ui/ShelfSmartMaterialsTab.h"
#include "support/FakeWindowContext.h"

#include "LibraryImages.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace tsln;

constexpr qint64 kPaintPayloadBytes = qint64(3) << 20;

int materialCount(int argc, char** argv)
{
    int count = 500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--materials") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
    }
    return count;
}

// Archives as the writer makes them: a description, a paint payload of noise (it does not
// compress) and a 192-pixel thumbnail, in that order.
std::vector<QString> writeMaterials(const QString& folder, int count)
{
    QDir().mkpath(folder);
    std::vector<QString> paths(static_cast<size_t>(count));
    std::atomic<int> failed{0};
    QThreadPool pool;
    for (int i = 0; i < count; ++i) {
        paths[size_t(i)] = QDir(folder).filePath(QStringLiteral("material_%1.tsmat").arg(i, 4, 10, QLatin1Char('0')));
        pool.start([&, i] {
            QByteArray paint(kPaintPayloadBytes, Qt::Uninitialized);
            QRandomGenerator random(quint32(i + 1));
            random.fillRange(reinterpret_cast<quint32*>(paint.data()), paint.size() / 4);
            QImage thumbnail = bench::libraryImage(192, unsigned(i)).convertToFormat(QImage::Format_ARGB32);
            TslArchive archive;
            archive.addEntry(QStringLiteral("material.json"), QByteArrayLiteral("{\"name\":\"bench\"}"));
            archive.addEntry(QStringLiteral("paint/0.png"), paint);
            archive.addEntry(QStringLiteral("thumbnail.png"), PngCodec::encode(thumbnail));
            QString error;
            if (!archive.writeToFile(paths[size_t(i)], error))
                failed.fetch_add(1);
        });
    }
    pool.waitForDone();
    if (failed.load() > 0)
        std::fprintf(stderr, "could not write %d materials\n", failed.load());
    return paths;
}

// A new panel, shown, handed the project and switched to one page, until no tile of that page waits
// for its picture. The Alphas tab, current in a new panel, is built at its first show, so the
// panel's making and showing are timed too.
bench::Pass showPage(test::FakeWindowContext& context, std::unique_ptr<ShelfPanel>& panel, Project& project,
                     const std::function<QWidget*(ShelfPanel&)>& page,
                     const std::function<int(ShelfPanel&)>& pending)
{
    return bench::timed(
        [&] {
            panel = std::make_unique<ShelfPanel>(context);
            panel->resize(400, 600);
            panel->show();
            panel->setProject(&project);
            panel->tabs()->setCurrentWidget(page(*panel));
        },
        [&] { return pending(*panel) == 0; });
}

} // namespace

int main(int argc, char** argv)
{
    const int imageCount = bench::imageCount(argc, argv);
    const int materials = materialCount(argc, argv);
    QApplication app(argc, argv);
    bench::BenchLibrary library;
    if (!library.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    auto project = Project::makeDefault();

    std::printf("Writing %d library alphas and %d smart materials...\n", imageCount, materials);
    std::fflush(stdout);
    const std::vector<QString> alphas = bench::writeLibrary(library.category("Alphas"), imageCount);
    const std::vector<QString> archives = writeMaterials(library.category("Smart Materials"), materials);

    bench::Pass alphasFirst, materialsFirst, materialsFresh;
    int workers = 0;
    {
        test::FakeWindowContext context;
        std::unique_ptr<ShelfPanel> panel;
        alphasFirst = showPage(
            context, panel, *project, [](ShelfPanel& s) { return s.alphas().alphasPage(); },
            [](ShelfPanel& s) { return s.alphas().alphaThumbnailsPending(); });
        workers = panel->thumbnails().workerCount();
    }
    // The alphas leave the library, so that the Alphas page, built at every panel's show, asks for none.
    const QString parked = library.category("Alphas") + QStringLiteral(".parked");
    QDir().rename(library.category("Alphas"), parked);
    {
        test::FakeWindowContext context;
        std::unique_ptr<ShelfPanel> panel;
        materialsFirst = showPage(
            context, panel, *project, [](ShelfPanel& s) { return s.smartMaterials().smartMaterialsPage(); },
            [](ShelfPanel& s) { return s.smartMaterials().smartMaterialThumbnailsPending(); });
    }
    {
        test::FakeWindowContext context;
        std::unique_ptr<ShelfPanel> panel;
        materialsFresh = showPage(
            context, panel, *project, [](ShelfPanel& s) { return s.smartMaterials().smartMaterialsPage(); },
            [](ShelfPanel& s) { return s.smartMaterials().smartMaterialThumbnailsPending(); });
    }
    QDir().rename(parked, library.category("Alphas"));
    const double alphaDecode = bench::decodeAll(alphas, workers);
    const double bounded = bench::readAllFiles(archives, workers, [](const QString& path) { return readArchiveThumbnail(path); });
    const double whole = bench::readAllFiles(archives, workers, [](const QString& path) { return SmartMaterial::readThumbnail(path); });

    std::printf("Alphas tab over %d library alphas, thumbnail pool of %d threads:\n", imageCount, workers);
    bench::printPass("first show", alphasFirst, imageCount);
    std::printf("Smart Materials tab over %d archives of %.1f MiB:\n", materials, double(kPaintPayloadBytes) / (1 << 20));
    bench::printPass("first show", materialsFirst, materials);
    bench::printPass("fresh panel", materialsFresh, materials);
    std::printf("References (%d threads):\n", workers);
    std::printf("  %-12s %8.3f s  (the alpha files at 64 px with QImageReader)\n", "decode", alphaDecode);
    std::printf("  %-12s %8.3f s  (the thumbnail entries alone, read and decoded)\n", "bounded", bounded);
    std::printf("  %-12s %8.3f s  (the whole archive read for its thumbnail)\n", "whole", whole);
    std::printf("Ratios: alphas first show / decode %.2f, materials first show / bounded %.2f, fresh panel / "
                "first show %.2f, whole / bounded %.2f\n",
                alphasFirst.seconds / alphaDecode, materialsFirst.seconds / bounded,
                materialsFresh.seconds / materialsFirst.seconds, whole / bounded);
    return 0;
}
