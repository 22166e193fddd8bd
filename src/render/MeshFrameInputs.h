#pragma once

#include "model/Project.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <QVector4D>
#include <qopengl.h>

#include <array>
#include <vector>

namespace tsln::render {

// The mesh renderer's frame vocabulary (MeshRenderer::FrameInputs, its view modes and sampler units),
// apart from the renderer so that the users of the frame inputs need not compile it.
struct MeshFrameTypes
{
    // Sampler units 0..16 of the mesh program hold the channel composites and mesh maps of a texture set;
    // unit 17 holds the gradient preview.
    static constexpr int kPbrTextureCount = 17;
    static constexpr int kGradientPreviewUnit = 17;
    static constexpr int kRequiredTextureUnits = 18;

    using PbrTextures = std::array<GLuint, kPbrTextureCount>;

    // View modes of the mesh shader; any other value shades normally.
    enum ViewMode : int {
        kViewShaded = 0,
        kViewBaseColor = 1,
        kViewRoughness = 2,
        kViewMetallic = 3,
        kViewNormal = 4,
        kViewMask = 5,
        kViewFlat = 6,
        kViewBakedPosition = 7,
        kViewBakedWorldNormal = 8,
        kViewBakedCurvature = 9,
        kViewBakedAO = 10,
        kViewBakedThickness = 11,
        kViewBakedTangentNormal = 12,
        kViewEmissive = 13,
        kViewPaintedAO = 14,
        kViewOpacity = 15,
        kViewHeight = 16,
        kViewMaterialId = 17,
        kViewFinalNormal = 18,
    };

    // Sampler units of the mesh program.
    enum PbrUnit : int {
        kUnitBaseColor = 0,
        kUnitRoughness = 1,
        kUnitMetallic = 2,
        kUnitNormal = 3,
        kUnitBakePosition = 4,
        kUnitBakeWorldNormal = 5,
        kUnitBakeCurvature = 6,
        kUnitBakeAO = 7,
        kUnitBakeThickness = 8,
        kUnitBakeNormalTangent = 9,
        kUnitMask = 10,
        kUnitEmissive = 11,
        kUnitAoPainted = 12,
        kUnitOpacity = 13,
        kUnitHeight = 14,
        kUnitId = 15,
        kUnitSelection = 16,
    };

    // One frame: built by the viewport, completed by the renderer with the document's textures, lighting,
    // visibility and symmetry display, and read by the painting and baking coordinators.
    struct FrameInputs
    {
        QMatrix4x4 viewProj;
        QMatrix4x4 invViewProj;
        QVector3D cameraPos{0.0f, 0.0f, 0.0f};
        int viewMode = kViewShaded;
        bool idHighlightActive = false;
        QVector3D idHighlightColor{0.0f, 0.0f, 0.0f};
        bool selectionOverlay = false;
        QVector4D selectionTint{0.0f, 0.0f, 0.0f, 0.55f};
        bool showWireframe = false;

        bool cursorVisible = false;
        QVector3D cursorPos{0.0f, 0.0f, 0.0f};
        QVector3D cursorNormal{0.0f, 1.0f, 0.0f};
        float cursorRadius = 0.05f;
        float cursorHardness = 0.65f;
        GLuint cursorAlphaTex = 0;
        float cursorAlphaRotation = 0.0f;
        float cursorRadiusPx = 0.0f;
        float viewportLogicalWidth = 1.0f;
        float viewportLogicalHeight = 1.0f;

        bool showSymmetryGizmo = false;
        bool symmetryGizmoAxisLine = false;
        QVector3D symmetryGizmoCenter{0.0f, 0.0f, 0.0f};
        QVector3D symmetryGizmoAxis{1.0f, 0.0f, 0.0f};
        float symmetryGizmoHalfExtent = 1.0f;
        QVector4D symmetryGizmoColor{0.9f, 0.2f, 0.2f, 0.3f};
        std::vector<QVector3D> symmetryLinePoints; // read in pairs, one segment per pair
        QVector4D symmetryLineColor{0.95f, 0.25f, 0.25f, 0.95f};
        bool symmetryLineDepthTest = true;

        PbrTextures pbrTextures{};                  // active texture set; 0 = neutral fallback
        std::vector<PbrTextures> pbrTexturesPerSet; // by texture-set index
        int aoBakeMode = 0;                         // 0 painted x baked AO, 1 painted AO only
        std::vector<int> aoBakeModePerSet;
        float heightDepth = 1.0f;
        std::vector<float> heightDepthPerSet;
        GLuint gradientPreviewTex = 0;
        int gradientPreviewSet = -1;
        int gradientBlendMode = 0;
        float gradientOpacity = 1.0f;

        GLuint defaultFramebuffer = 0;
        GLuint targetFramebuffer = 0; // when not 0, drawn here instead of defaultFramebuffer
        bool transparentBackground = false;
        int viewportWidth = 0; // device pixels
        int viewportHeight = 0;

        std::vector<bool> setVisible; // by texture-set index; beyond the list counts as visible
        LightingConfig lighting;
    };
};

} // namespace tsln::render
