/*
 * Builds reproducible test images and a renderer whose layers have already been synced with a
 * small project. A test calls start() once its GL context exists, then works through m_renderer,
 * m_project and m_layer. TearDown() undoes this in reverse, renderer first.
 */
#pragma once

// A renderer over a quad and a one-set project (BaseColor and Roughness) whose active paint layer
// has a mask, for the tests of the renderer's texture access.
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include "model/Project.h"
#include "renderer/Renderer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>

namespace tsln::render {

// Alpha is taken modulo 216 and then raised by 40, so it stays within 40 to 255 and no texel is
// fully transparent; at x = y = 0 with seed 0 it is 80.
inline QImage patternRgba(int n, int seed)
{
    QImage image(n, n, QImage::Format_RGBA8888);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.setPixelColor(x, y, QColor((x * 7 + seed) % 256, (y * 11 + seed * 3) % 256, (x + y + seed) % 256,
                                              (x * y + 40 + seed) % 216 + 40));
    return image;
}

inline QImage patternGrey(int n, int seed)
{
    QImage image(n, n, QImage::Format_Grayscale8);
    // Rows are addressed through scanLine because QImage pads each to a multiple of four bytes.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x * 13 + y * 5 + seed) % 256);
    return image;
}

class TextureAccessFixture : public test::GlTest
{
protected:
    void start(int res, std::shared_ptr<Mesh> mesh = test::makeQuad())
    {
        m_renderer = std::make_unique<Renderer>(gl());
        m_renderer->initialize();
        m_project = std::make_unique<Project>();
        m_project->textureSets.clear();
        m_project->textureSets.push_back(
            TextureSet::makeWithChannels("Set", res, {ChannelKind::BaseColor, ChannelKind::Roughness}));
        TextureSet& set = m_project->textureSets[0];
        m_layer = set.layerStack.activeLayerId;
        // Set before syncLayersIfDirty() so that the sync already sees the mask.
        set.layerStack.activeLayer()->mask = LayerMask{};
        m_renderer->setMesh(std::move(mesh));
        m_renderer->setProject(m_project.get());
        m_renderer->syncLayersIfDirty();
    }

    void TearDown() override
    {
        if (m_renderer)
            m_renderer->shutdown();
        // Members die in reverse order, m_project first, so the renderer is released here while
        // its project still exists.
        m_renderer.reset();
        GlTest::TearDown();
    }

    std::unique_ptr<Renderer> m_renderer;
    std::unique_ptr<Project> m_project;
    uint32_t m_layer = 0;
};

} // namespace tsln::render
