#pragma once

#include "bake/BakeBackend.h"
#include "render/BakeSettings.h"

#include <QtGui/qopengl.h>

#include <cstdint>
#include <functional>
#include <memory>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
}

namespace tsln::render {

class BakeRenderer;
class DilationRenderer;
class GBufferBuilder;
class LayerTextures;
struct FrameState;

// Drives mesh-map baking from inside the renderer's frame. The frame state's bake queue (texture set
// -> map mask) becomes a run over a fixed work list; each call bakes one map of one set, in
// ascending set and map order, with the world normal first whenever AO, curvature or thickness is
// asked for. Progress counters, completed maps and the ended-with-nothing flag go back into the
// frame state for the viewport. A map counts as completed only when it was requested and every GPU
// step wrote it.
//
// GUI thread only, inside the renderer's frame with its GL context current.
class BakeCoordinator
{
public:
    // Builds the set's UV G-buffer at a size and makes it the builder's current entry.
    using GbufferHook = std::function<void(int set, int size)>;

    static constexpr uint32_t kMapBits = 0x7F;          // the seven BakedMap bits
    static constexpr uint32_t kNeedsWorldNormal = 0x2C; // AO, Curvature, Thickness

    // The GPU side over the renderer's stages; dilation and settings may be null (no dilation,
    // built-in defaults).
    BakeCoordinator(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                    LayerTextures* textures, DilationRenderer* dilation, const BakeSettings* settings,
                    GbufferHook hook);
    BakeCoordinator(std::unique_ptr<BakeBackend> backend, const BakeSettings* settings);
    ~BakeCoordinator();
    BakeCoordinator(const BakeCoordinator&) = delete;
    BakeCoordinator& operator=(const BakeCoordinator&) = delete;

    // One frame's step. True when there was nothing to do or the run ended (finished, cancelled or
    // dropped) in this call; false while maps remain. The GL framebuffer binding and viewport found
    // at the call are what it leaves behind: that is the frame's target (a target of 0 in the frame's
    // inputs means the widget's own framebuffer, so the inputs are not passed in).
    bool run(FrameState& state, const Project* project);
    BakeBackend& backend() { return *m_backend; }

    // The mask with the world normal added when a map that reads it is asked for.
    static uint32_t augmentedMask(uint32_t requested);
    // The supersampling factor for an anti-aliasing setting: halved while the render size is beyond
    // the limit (bakeSize must not exceed it).
    static int supersampleFactor(int antiAliasing, int bakeSize, int limit);

private:
    // Takes the queue into a new run; false (queue dropped) when baking cannot start.
    bool startRun(FrameState& state, const Project* project);
    // Bakes or skips one step of the current work-list entry; true when the entry is finished.
    bool processEntry(FrameState& state, const Project& project, const BakeSettings& settings);
    // Clears the run; `nothing` sets the ended-with-nothing flag.
    void endRun(FrameState& state, bool nothing);

    std::unique_ptr<BakeBackend> m_backend;
    const BakeSettings* m_settings = nullptr;
    int m_completedInRun = 0; // requested maps completed since the run started
};

} // namespace tsln::render
