#pragma once

#include "mesh/Mesh.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"

#include <QtGui/qopengl.h>

#include <array>
#include <memory>
#include <vector>

class QOpenGLFunctions_4_5_Core;

// Shared set-up of the paint renderer's GL tests: the real mesh vertex array, an orthographic
// camera looking down -Z onto the unit square (so that a quad whose UVs equal its x and y maps UV
// to the screen one to one), and texel I/O in the paint target layouts.
namespace tsln::test {

using render::DabInstance;
using render::MeshRenderer;
using render::PaintRenderer;
using Texel = std::array<float, 4>;

// A paint target format and the components it stores.
struct TargetFormat {
    const char* name;
    GLenum internalFormat;
    int components; // 4 colour + alpha, 2 value + coverage, 1 value
    bool srgb;
};

inline constexpr TargetFormat kRgba8{"RGBA8", GL_RGBA8, 4, false};
inline constexpr TargetFormat kSrgb8Alpha8{"SRGB8_ALPHA8", GL_SRGB8_ALPHA8, 4, true};
inline constexpr TargetFormat kRg8{"RG8", GL_RG8, 2, false};
inline constexpr TargetFormat kRg16f{"RG16F", GL_RG16F, 2, false};
inline constexpr TargetFormat kR8{"R8", GL_R8, 1, false};

// Column-major: x and y from [0, 1] to [-1, 1], z to -z, w = 1. Camera at (0.5, 0.5, 2).
std::array<float, 16> orthoTopView();
inline constexpr std::array<float, 3> kTopCamera{0.5f, 0.5f, 2.0f};

class PaintRig
{
public:
    explicit PaintRig(QOpenGLFunctions_4_5_Core* gl);
    ~PaintRig();
    PaintRig(const PaintRig&) = delete;
    PaintRig& operator=(const PaintRig&) = delete;

    void setMesh(std::shared_ptr<const Mesh> mesh);
    GLuint vao() const { return meshes.meshVertexArray(); }
    GLsizei indexCount() const { return meshes.indexCount(); }

    // A texture of `format` (scalar targets carry the compositor's read swizzle when `swizzled`),
    // filled with `texels` (stored components; sRGB colour given encoded). Deleted with the rig.
    GLuint makeTarget(const TargetFormat& format, int size, const std::vector<Texel>& texels, bool swizzled = true);
    GLuint makeFloatTexture(GLenum internalFormat, int size, const std::vector<float>& red);
    // Stored components of every texel, row 0 first (sRGB colour encoded, 0..1).
    std::vector<Texel> read(const TargetFormat& format, GLuint texture, int size);

    // Inputs of a batch on the rig's mesh and camera; the dabs must outlive the dispatch.
    PaintRenderer::PaintInputs inputs(GLuint target, int size, const std::vector<DabInstance>& dabs) const;
    void prepass(int size = 1024);

    QOpenGLFunctions_4_5_Core* gl;
    MeshRenderer meshes;
    PaintRenderer paint;
    std::shared_ptr<const Mesh> mesh;

private:
    std::vector<GLuint> m_textures;
};

} // namespace tsln::test
