#pragma once

#include "bake/BakeCoordinator.h"
#include "bake/BakeRenderer.h"
#include "model/DocTextureKey.h"
#include "render/AlphaLibrary.h"
#include "render/BandedUpload.h"
#include "render/CanvasPasses.h"
#include "render/CompositeCoordinator.h"
#include "render/CompositeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/HistogramBuilder.h"
#include "render/MeshMapThumbnails.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/MaskEvaluationCoordinator.h"
#include "render/MaskRenderer.h"
#include "render/MeshPaintBvh.h"
#include "render/MeshRenderer.h"
#include "render/PaintCoordinator.h"
#include "render/PaintReach.h"
#include "render/PaintRenderer.h"
#include "render/PboRing.h"
#include "render/RecipeReplayCoordinator.h"
#include "render/SmoothGatherRenderer.h"
#include "render/TextureTransfer.h"
#include "render/UvProjectionPasses.h"

#include <functional>
#include <memory>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

struct BakeSettings;

// Everything the renderer owns and drives, kept out of Renderer.h so that its includers do not
// compile the stages. Only the renderer's own files (and the tests' probe) include this header.
// Members are built in declaration order: the coordinators come after the stages they point at.
struct RendererStages
{
    // ensureGbuffer is the renderer's own (set, resolution) step that the bake coordinator calls.
    RendererStages(QOpenGLFunctions_4_5_Core* gl, BakeSettings* bakeSettings,
                   std::function<bool(int, int)> ensureGbuffer);
    RendererStages(const RendererStages&) = delete;
    RendererStages& operator=(const RendererStages&) = delete;

    // The stages the paint and replay coordinators drive; the mesh follows with setMesh.
    PaintServices paintServices();

    QOpenGLFunctions_4_5_Core* gl = nullptr;
    MeshRenderer meshRenderer;
    GBufferBuilder gbufferBuilder;
    // The bakes' surfaces, at the bake's render size, apart from the canvas's: the builder keeps one
    // entry a set, and a bake at another size would take the canvas's surface from every composite
    // and pass between its maps. Emptied when no bake runs.
    GBufferBuilder bakeSurfaces;
    MeshPaintBvh paintBvh;
    PaintReach paintReach; // follows the hierarchy
    CompositeRenderer compositeRenderer;
    DilationRenderer dilationRenderer;
    SmoothGatherRenderer smoothGatherRenderer;
    MaskRenderer maskRenderer;
    BakeRenderer bakeRenderer;
    PaintRenderer paintRenderer;
    LayerTextures layerTextures;
    AlphaLibrary alphaLibrary;
    ImageLibrary imageLibrary;
    TextureTransfer textureTransfer;
    HistogramBuilder histogramBuilder;
    MeshMapThumbnails meshMapThumbnails;
    std::unique_ptr<tiles::PboRing> uploadRing;
    BakeCoordinator bakeCoordinator;
    CanvasPasses canvasPasses;
    UvProjectionPasses uvProjectionPasses;
    MaskEvaluationCoordinator maskEvaluationCoordinator;
    CompositeCoordinator compositeCoordinator;
    RecipeReplayCoordinator recipeReplayCoordinator;
    PaintCoordinator paintCoordinator;
    FrameState frameState;
    // The one budget of the long work of each frame.
    FrameBudget frameBudget;
    // The upload written in bands over several calls (Renderer::beginUpload), while one is open.
    struct OpenUpload
    {
        DocTextureKey key;
        GLuint texture = 0;
        BandedUpload bands;
        QImage image; // written instead when the stored texels raise an error
        bool open = false;
    };
    OpenUpload openUpload;
};

} // namespace tsln::render
