#pragma once

// Shared set-up of the composite coordinator's GL tests: the renderers and texture store the coordinator
// drives, projects with seeded random layer stacks whose paint and masks are uploaded from bytes the test
// keeps, and an independent CPU compositor over those bytes. Inline, as the helpers of this folder are
// also linked into its binary without a GL context.

#include "render/CompositeCoordinator.h"
#include "render/CompositeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"

#include "model/Project.h"
#include "model/TextureSet.h"

#include "CompositeOracle.h"
#include "SampledPassTestFixture.h"

#include <QBuffer>
#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tsln::test {

using oracle::V4;

// The channels every test set has: BaseColor stored as RGBA8 and Roughness stored as L8 (its paint
// textures hold value and coverage).
inline std::vector<Channel> testChannels()
{
    Channel base;
    base.kind = ChannelKind::BaseColor;
    base.format = ChannelFormat::RGBA8;
    base.fill = {0.1f, 0.2f, 0.3f, 1.0f};
    Channel rough;
    rough.kind = ChannelKind::Roughness;
    rough.format = ChannelFormat::L8;
    rough.fill = {0.45f, 0.0f, 0.0f, 1.0f};
    return {base, rough};
}
inline constexpr int kChannels = 2;

inline float quantize(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }
inline V4 quantize(const V4& v) { return {quantize(v[0]), quantize(v[1]), quantize(v[2]), quantize(v[3])}; }

// A visible fill layer with one colour per test channel, each channel of its own constant.
inline Layer fillLayer(uint32_t id, const std::array<float, 4>& baseColor, const std::array<float, 4>& roughness)
{
    Layer fill;
    fill.id = id;
    fill.kind = LayerKind::Fill;
    fill.channelFills = {baseColor, roughness};
    fill.channelStates.resize(kChannels);
    return fill;
}

// Builds seeded random layer trees: paint and fill layers, isolated and pass-through folders (also at
// opacity 0.99), hidden layers and folders, masks, and blend modes that differ between channels only
// through the channel kind.
struct StackBuilder
{
    TestRng rng;
    uint32_t nextId = 1;

    explicit StackBuilder(uint32_t seed) : rng(seed) {}

    Layer leaf(LayerKind kind)
    {
        static const BlendMode modes[] = {BlendMode::Normal,   BlendMode::Multiply, BlendMode::Screen,
                                          BlendMode::Overlay,  BlendMode::Darken,   BlendMode::HardLight,
                                          BlendMode::Replace,  BlendMode::Difference};
        Layer l;
        l.id = nextId++;
        l.kind = kind;
        l.blendMode = modes[rng.below(8)];
        l.opacity = std::array<float, 3>{1.0f, 0.99f, 0.6f}[size_t(rng.below(3))];
        l.visible = rng.below(8) != 0;
        l.channelStates.resize(kChannels);
        for (int c = 0; c < kChannels; ++c)
            l.channelFills.push_back({rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1)});
        if (kind == LayerKind::Fill && rng.below(3) == 0)
            l.channelStates[size_t(rng.below(kChannels))].enabled = false;
        if (rng.below(3) == 0)
            l.mask = LayerMask{};
        return l;
    }

    Layer folder(int depth)
    {
        Layer f;
        f.id = nextId++;
        f.kind = LayerKind::Folder;
        f.blendMode = rng.below(2) == 0 ? BlendMode::PassThrough
                                        : std::array<BlendMode, 3>{BlendMode::Normal, BlendMode::Multiply,
                                                                   BlendMode::Screen}[size_t(rng.below(3))];
        f.opacity = std::array<float, 3>{1.0f, 1.0f, 0.99f}[size_t(rng.below(3))];
        f.visible = rng.below(5) != 0;
        if (rng.below(4) == 0)
            f.mask = LayerMask{};
        const int children = 1 + rng.below(3);
        for (int i = 0; i < children; ++i)
            f.children.push_back(any(depth + 1));
        return f;
    }

    Layer any(int depth)
    {
        const int r = rng.below(10);
        if (r < 2 && depth < 2)
            return folder(depth);
        return leaf(r < 7 ? LayerKind::Paint : LayerKind::Fill);
    }

    // A top level of `count` layers holding at least one isolated and one pass-through folder.
    std::vector<Layer> stack(int count)
    {
        std::vector<Layer> layers;
        for (int i = 0; i < count; ++i)
            layers.push_back(i == 1 || i == count - 2 ? folder(0) : any(0));
        layers[1].blendMode = BlendMode::PassThrough;
        layers[size_t(count - 2)].blendMode = BlendMode::Normal;
        layers[size_t(count - 2)].visible = true;
        return layers;
    }
};

// Visits every layer of a tree, folders included.
inline void forEachLayer(const std::vector<Layer>& layers, const std::function<void(const Layer&)>& f)
{
    for (const Layer& l : layers) {
        f(l);
        forEachLayer(l.children, f);
    }
}

// An independent CPU evaluation of a layer stack over the bytes the test uploaded: each pass is the
// straight-alpha "over" of CompositeOracle.h, stored as 8-bit like the GPU targets.
struct CpuCompositor
{
    int size = 0;
    // Paint per (layer id, channel) as sampled: RGBA for BaseColor, (v, v, v, coverage) for Roughness.
    std::map<std::pair<uint32_t, int>, std::vector<V4>> paint;
    std::map<uint32_t, std::vector<float>> masks;
    std::vector<uint8_t> coverage; // empty: every texel is an island texel

    bool island(size_t i) const { return coverage.empty() || coverage[i] >= 128; }

    std::vector<V4> composite(const TextureSet& set, int channel) const
    {
        std::vector<V4> target(size_t(size) * size, quantize(set.channels[size_t(channel)].fill));
        run(set.layerStack.layers, channel, set.channels[size_t(channel)].kind, target);
        return target;
    }

    void run(const std::vector<Layer>& layers, int channel, ChannelKind kind, std::vector<V4>& target) const
    {
        for (const Layer& l : layers) {
            if (!l.visible)
                continue;
            const int mode = kind == ChannelKind::BaseColor ? int(l.blendMode) : 0;
            if (l.kind == LayerKind::Folder) {
                const bool isolated = l.blendMode != BlendMode::PassThrough || l.opacity < 0.9999f || l.mask;
                if (!isolated) {
                    run(l.children, channel, kind, target);
                    continue;
                }
                std::vector<V4> buffer(target.size(), V4{0, 0, 0, 0});
                run(l.children, channel, kind, buffer);
                pass(target, buffer, l, l.blendMode == BlendMode::PassThrough ? 0 : mode);
                continue;
            }
            if (l.kind == LayerKind::Fill) {
                if (!l.channelStates[size_t(channel)].enabled)
                    continue;
                V4 v = quantize(l.channelFills[size_t(channel)]);
                if (kind != ChannelKind::BaseColor)
                    v = {v[0], v[0], v[0], 1.0f};
                pass(target, std::vector<V4>(target.size(), v), l, mode);
                continue;
            }
            const auto it = paint.find({l.id, channel});
            if (it != paint.end())
                pass(target, it->second, l, mode);
        }
    }

    void pass(std::vector<V4>& target, const std::vector<V4>& source, const Layer& l, int mode) const
    {
        const auto mask = l.mask ? masks.find(l.id) : masks.end();
        for (size_t i = 0; i < target.size(); ++i) {
            if (!island(i))
                continue;
            V4 p = source[i];
            if (mode == int(BlendMode::Replace))
                p[3] = 1.0f;
            const float m = mask != masks.end() ? mask->second[i] : 1.0f;
            const float a = std::clamp(p[3] * l.opacity * m, 0.0f, 1.0f);
            target[i] = quantize(oracle::overOracle(mode, {p[0], p[1], p[2]}, a, target[i]));
        }
    }
};

class CompositeCoordinatorGlTest : public SampledPassTest
{
protected:
    void SetUp() override
    {
        SampledPassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_compositeRenderer.initialize();
        m_compositeRenderer.setSampler(m_sampler);
        m_dilation.initialize();
        m_gbuffers.initialize();
        m_textures.initialize();
        m_images.gl = gl();
    }
    void TearDown() override
    {
        m_textures.shutdown();
        m_gbuffers.shutdown();
        m_dilation.shutdown();
        m_compositeRenderer.shutdown();
        m_images.shutdown();
        SampledPassTest::TearDown();
    }

    // Appends a set of the test channels with `layers`, its active layer and CPU coverage (none: no
    // mesh); returns its index.
    int addSet(int size, std::vector<Layer> layers, uint32_t active)
    {
        TextureSet set;
        set.resolution = size;
        set.channels = testChannels();
        set.layerStack.layers = std::move(layers);
        set.layerStack.activeLayerId = active;
        set.layerStack.recomputeNextIdAfterLoad();
        m_project.textureSets.push_back(std::move(set));
        m_cpu.emplace_back();
        m_cpu.back().size = size;
        return int(m_project.textureSets.size()) - 1;
    }

    void sync() { m_textures.syncToProject(&m_project); }

    // Uploads seeded random paint for every paint layer and channel and random masks for every masked
    // layer of the set, keeping the CPU copies.
    void uploadRandomContent(int set, uint32_t seed)
    {
        TestRng rng(seed);
        forEachLayer(m_project.textureSets[size_t(set)].layerStack.layers, [&](const Layer& l) {
            if (l.kind == LayerKind::Paint)
                for (int c = 0; c < kChannels; ++c)
                    uploadPaint(set, l.id, c, rng, {0, 0, m_cpu[size_t(set)].size, m_cpu[size_t(set)].size});
            if (l.mask)
                uploadMask(set, l.id, randomBytes(rng, size_t(m_cpu[size_t(set)].size) * m_cpu[size_t(set)].size));
        });
    }

    struct Region {
        int x, y, w, h;
    };

    // Random paint inside `r` of the layer's channel texture; the rest keeps its content.
    void uploadPaint(int set, uint32_t id, int channel, TestRng& rng, const Region& r)
    {
        const int n = m_cpu[size_t(set)].size;
        const GLuint tex = m_textures.ensurePaintTex(set, id, channel);
        ASSERT_NE(tex, 0u);
        auto& cpu = m_cpu[size_t(set)].paint[{id, channel}];
        cpu.resize(size_t(n) * n, V4{0, 0, 0, 0});
        const int components = channel == 0 ? 4 : 2;
        std::vector<uint8_t> bytes = randomBytes(rng, size_t(r.w) * r.h * components);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const uint8_t* t = &bytes[(size_t(y) * r.w + x) * components];
                V4& v = cpu[size_t(r.y + y) * n + r.x + x];
                v = components == 4 ? oracle::toFloat(t) : V4{t[0] / 255.0f, t[0] / 255.0f, t[0] / 255.0f, t[1] / 255.0f};
            }
        gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl()->glTextureSubImage2D(tex, 0, r.x, r.y, r.w, r.h, components == 4 ? GL_RGBA : GL_RG, GL_UNSIGNED_BYTE,
                                  bytes.data());
        gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }

    void uploadMask(int set, uint32_t id, const std::vector<uint8_t>& bytes)
    {
        const int n = m_cpu[size_t(set)].size;
        const GLuint tex = m_textures.maskTex(set, id);
        ASSERT_NE(tex, 0u);
        writeTight(gl(), tex, n, n, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        auto& cpu = m_cpu[size_t(set)].masks[id];
        cpu.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            cpu[i] = bytes[i] / 255.0f;
    }

    // Imports `image` into the project as a PNG under `id`; the stored asset.
    const ImageAsset& importImage(uint32_t id, const QImage& image)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        ImageAsset asset;
        asset.id = id;
        asset.bytes.assign(buffer.data().begin(), buffer.data().end());
        m_project.importedImages.push_back(asset);
        return m_project.importedImages.back();
    }

    // One composite episode: the composite, then the dilation when the builder has a G-buffer.
    void episode(render::FrameState& frame, bool dilate = true)
    {
        m_coordinator.runComposite({}, frame, &m_project);
        if (dilate && m_gbuffers.ready())
            m_coordinator.runDilation({}, frame, &m_project);
    }
    // The below caches are made by the first stroke composite that reads them (filled in the tiles it
    // reaches; the next full composite fills them whole): one stroke frame over the first tile of
    // the active set, which changes no pixel.
    void makeBelowCaches()
    {
        render::FrameState stroke;
        stroke.dirtyTiles.markDirty({0, 0});
        episode(stroke, false);
    }
    // A full composite of every set with every cache invalidated.
    void fullRebuild(bool dilate = false)
    {
        render::FrameState frame;
        frame.allCachesStale = true;
        episode(frame, dilate);
    }

    std::vector<uint8_t> composite(int set, int channel)
    {
        const int n = m_cpu[size_t(set)].size;
        return readRgba8(m_textures.compositeTex(set, channel), n);
    }

    // Level 1 of a mipmapped RGBA8 texture.
    std::vector<uint8_t> readLevel1(GLuint tex) { return readLevel(tex, 1); }

    std::vector<uint8_t> readLevel(GLuint tex, int level)
    {
        GLint w = 0;
        gl()->glGetTextureLevelParameteriv(tex, level, GL_TEXTURE_WIDTH, &w);
        std::vector<uint8_t> out(size_t(w) * size_t(w) * 4);
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl()->glGetTextureImage(tex, level, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
        gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }

    // Levels 2 up to the last, one after the other.
    std::vector<uint8_t> readUpperLevels(GLuint tex)
    {
        GLint levels = 1;
        gl()->glGetTextureParameteriv(tex, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
        std::vector<uint8_t> out;
        for (int level = 2; level < levels; ++level) {
            const std::vector<uint8_t> texels = readLevel(tex, level);
            out.insert(out.end(), texels.begin(), texels.end());
        }
        return out;
    }

    Layer* findLayer(int set, uint32_t id) { return m_project.textureSets[size_t(set)].layerStack.findLayer(id); }

    render::CompositeRenderer m_compositeRenderer{gl()};
    render::DilationRenderer m_dilation{gl()};
    render::GBufferBuilder m_gbuffers{gl()};
    render::LayerTextures m_textures{gl()};
    render::ImageLibrary m_images;
    render::MaskRenderer m_masks{gl()}; // only its world textures are read
    render::CompositeCoordinator m_coordinator{gl(), &m_compositeRenderer, &m_dilation, &m_gbuffers, &m_textures,
                                               &m_masks, &m_images};
    Project m_project;
    std::vector<CpuCompositor> m_cpu; // by set
};

// The same, with the mask renderer set up for real so that mask stacks and layer effects evaluate.
class MaskedCompositeCoordinatorGlTest : public CompositeCoordinatorGlTest
{
protected:
    void SetUp() override
    {
        CompositeCoordinatorGlTest::SetUp();
        if (HasFatalFailure())
            return;
        m_masks.initialize();
        m_masks.linearClampSampler = m_sampler;
    }
    void TearDown() override
    {
        m_coordinator.dropOpenWork();
        m_masks.shutdown();
        CompositeCoordinatorGlTest::TearDown();
    }

    static MaskEntry filter(FilterType type, MaskEntryParams params, uint32_t id)
    {
        MaskEntry entry = makeMaskFilterEntry(type);
        entry.id = id;
        entry.params = std::move(params);
        return entry;
    }
};

// Texel index and values of the first texel where two read-backs differ beyond `tolerance` steps among
// the texels `include` accepts, or an empty text when they agree.
inline std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance,
                                   const std::function<bool(size_t)>& include)
{
    for (size_t i = 0; i * 4 < a.size(); ++i) {
        if (!include(i))
            continue;
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c])) > tolerance)
                return "texel " + std::to_string(i) + ": " + oracle::texelText(&a[i * 4]) + " vs " +
                       oracle::texelText(&b[i * 4]);
    }
    return {};
}

} // namespace tsln::test
