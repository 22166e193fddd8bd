// Frame inputs without a GL context: the defaults every viewport starts from.
#include "render/MeshRenderer.h"

#include <gtest/gtest.h>

namespace tsln::render {
namespace {

TEST(MeshRendererTest, DefaultFrameInputsDrawNothingButTheShadedMesh)
{
    // Only a default-constructed struct is read here, so no check needs a GL context, and each one
    // pins a value a caller gets by setting nothing.
    const MeshRenderer::FrameInputs in;
    // The identity matrix is its own inverse, so the two defaults agree; a new default for one
    // needs the matching inverse in the other.
    EXPECT_TRUE(in.viewProj.isIdentity());
    EXPECT_TRUE(in.invViewProj.isIdentity());
    EXPECT_EQ(in.viewMode, MeshRenderer::kViewShaded);
    EXPECT_EQ(in.selectionTint, QVector4D(0.0f, 0.0f, 0.0f, 0.55f));
    EXPECT_EQ(in.cursorNormal, QVector3D(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(in.cursorRadius, 0.05f);
    EXPECT_FLOAT_EQ(in.cursorHardness, 0.65f);
    EXPECT_FLOAT_EQ(in.viewportLogicalWidth, 1.0f);
    EXPECT_FLOAT_EQ(in.viewportLogicalHeight, 1.0f);
    EXPECT_EQ(in.symmetryGizmoAxis, QVector3D(1.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(in.symmetryGizmoHalfExtent, 1.0f);
    EXPECT_EQ(in.symmetryGizmoColor, QVector4D(0.9f, 0.2f, 0.2f, 0.3f));
    EXPECT_EQ(in.symmetryLineColor, QVector4D(0.95f, 0.25f, 0.25f, 0.95f));
    EXPECT_TRUE(in.symmetryLineDepthTest);
    EXPECT_FLOAT_EQ(in.heightDepth, 1.0f);
    EXPECT_EQ(in.gradientPreviewSet, -1);
    EXPECT_FLOAT_EQ(in.gradientOpacity, 1.0f);
    // GL never hands out texture name 0, so 0 marks a slot with no texture.
    for (GLuint id : in.pbrTextures)
        EXPECT_EQ(id, 0u);
    // The flags are joined with OR, so one overlay that is on by default fails the line, though
    // the message does not say which.
    EXPECT_FALSE(in.showWireframe || in.cursorVisible || in.showSymmetryGizmo || in.selectionOverlay ||
                 in.idHighlightActive || in.transparentBackground || in.symmetryGizmoAxisLine);
    EXPECT_EQ(in.viewportWidth, 0);
    EXPECT_EQ(in.targetFramebuffer, 0u);

    // The lighting starts at the project's defaults.
    const LightingConfig project;
    // Direction and background follow LightingConfig, while the intensity below is a literal that
    // must be edited when that default changes.
    EXPECT_EQ(in.lighting.lights[0].direction, project.lights[0].direction);
    EXPECT_FLOAT_EQ(in.lighting.lights[0].intensity, 3.5f);
    EXPECT_EQ(in.lighting.backgroundColor, project.backgroundColor);
}

} // namespace
} // namespace tsln::render
