// Refresh of the Texture Set Settings panel after a paint stroke (the window refreshes it after
// every document notice): with all seven mesh maps baked at 4096² against the same refresh with no
// map baked, in the same run. The previews come from a real GPU downscale of a 4096² texture to
// 48² and its read-back, as the view makes them; one such read is printed for scale, beside the
// full read-back and CPU scale the panel made before. The first figure should stay close to the
// second.
//
// Needs an OpenGL 4.5 context: run on xcb, under Xvfb where there is no display:
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/bench/panels/tsln_bench_TextureSetSettingsPanel
#include "PanelBenchCommon.h"

#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/TextureSetSettingsPanel.h"
#include "render/MeshMapThumbnails.h"
#include "render/TextureTransfer.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QSurfaceFormat>

#include <cstdio>
#include <vector>

using namespace tsln;
using namespace tsln::bench;

int main(int argc, char** argv)
{
    const int rounds = intOption(argc, argv, "--rounds", 10, 1);
    const int size = intOption(argc, argv, "--size", 4096, 16);
    useQuietOffscreen();
    QApplication app(argc, argv);

    QSurfaceFormat format;
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext gl;
    gl.setFormat(format);
    if (!gl.create() || !gl.makeCurrent(&surface)) {
        std::fprintf(stderr, "TextureSetSettingsPanelBench: no OpenGL 4.5 context (run on xcb)\n");
        return 1;
    }
    QOpenGLFunctions_4_5_Core functions;
    QOpenGLFunctions_4_5_Core* f = &functions;
    if (!f->initializeOpenGLFunctions()) {
        std::fprintf(stderr, "TextureSetSettingsPanelBench: no OpenGL 4.5 core functions\n");
        return 1;
    }
    // One mesh map on the GPU, standing for each of the seven.
    std::vector<unsigned char> texels(std::size_t(size) * std::size_t(size) * 4);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<unsigned char>(i * 7);
    GLuint texture = 0;
    f->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    f->glTextureStorage2D(texture, 1, GL_RGBA8, size, size);
    f->glTextureSubImage2D(texture, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const auto readMap = [&](int, int) {
        QImage image(size, size, QImage::Format_RGBA8888);
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        f->glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, int(image.sizeInBytes()), image.bits());
        return image;
    };

    render::TextureTransfer transfer(f);
    transfer.initialize();
    render::MeshMapThumbnails thumbnails(f);
    thumbnails.initialize();
    const auto readThumbnail = [&](int, int) { return thumbnails.downscale(transfer, texture, size, 48); };

    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeWithChannels(
        "Bench", size,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal,
         ChannelKind::Height}));
    project->activeTextureSetIndex = 0;
    PanelContext context;
    TextureSetSettingsPanel panel(context);
    panel.seams().readMeshMap = readThumbnail;
    panel.resize(320, 900);
    panel.show();
    context.setProject(project.get());
    settle();

    // The bare rebuild of the rows: no map baked.
    const double bare = bestOf(rounds, [&] { panel.refresh(); });

    // Every map baked: the first refresh reads the seven previews, the ones after a stroke read none.
    TextureSet& set = project->textureSets[0];
    for (int m = 0; m < kBakedMapCount; ++m)
        set.status[std::size_t(m)] = BakedMapStatus::Baked;
    const int readsBefore = panel.thumbnailReads();
    const double first = timed([&] { panel.refresh(); });
    const int firstReads = panel.thumbnailReads() - readsBefore;
    const double baked = bestOf(rounds, [&] { panel.refresh(); });
    const int strokeReads = panel.thumbnailReads() - readsBefore - firstReads;

    const double preview = bestOf(rounds, [&] {
        const QImage image = readMap(0, 0);
        const QImage scaled = image.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull())
            std::fprintf(stderr, "no preview\n");
    });

    const double gpuPreview = bestOf(rounds, [&] {
        if (readThumbnail(0, 0).isNull())
            std::fprintf(stderr, "no preview\n");
    });

    std::printf("Texture Set Settings refresh after a stroke, seven maps baked at %d²: %.2f ms (%d read-backs over "
                "%d refreshes)\n",
                size, baked, strokeReads, rounds);
    std::printf("the same refresh with no map baked (reference):            %.2f ms\n", bare);
    std::printf("the refresh that first reads the seven previews:            %.2f ms (%d read-backs)\n", first,
                firstReads);
    std::printf("one preview read (GPU downscale of one %d² map, 48² read):   %.2f ms\n", size, gpuPreview);
    std::printf("the same by full read-back and CPU scale (reference):       %.2f ms\n", preview);
    thumbnails.shutdown();
    f->glDeleteTextures(1, &texture);
    gl.doneCurrent();
    return 0;
}
