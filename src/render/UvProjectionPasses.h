#pragma once

#include "render/PassSources.h"
#include "render/UvProjectionPass.h"

#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QVector3D>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <functional>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Passes that look at a texture set's canvas through a camera: for every texel the surface point of
// the UV-space G-buffer is projected to the screen, and the pass decides from what lies there.
// Image reprojection paints an image seen through the camera back onto the texels; polygon selection
// turns a screen-space polygon into per-texel selection coverage. Owns their programs and the two
// cached output textures.
class UvProjectionPasses
{
public:
    using UvProjectionPass = render::UvProjectionPass;

    // Coverage fades from full at the outer cosine down to zero at the inner one.
    struct FalloffCosines
    {
        float inner = 0.0f;
        float outer = 1.0f;
    };

    explicit UvProjectionPasses(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    UvProjectionPasses(const UvProjectionPasses&) = delete;
    UvProjectionPasses& operator=(const UvProjectionPasses&) = delete;

    // `whiteTex` (not owned) stands in for the depth texture when a pass has no occlusion.
    void initialize(GLuint whiteTex);
    void shutdown();

    // Full coverage up to normalAngleDeg - 20 degrees between normal and view direction, none beyond
    // normalAngleDeg.
    static FalloffCosines falloffCosines(float normalAngleDeg);

    // Runs one pass; false when it did not draw.
    bool runUvProjectionPass(const PassSources& sources, const UvProjectionPass& pass);

    // A resolution x resolution RGBA8888 image (resolution = the set's, at least 1) of the image's
    // colour at each texel's screen position and its coverage in alpha. `through` ignores occlusion.
    // An image larger than a texture can be is scaled down to fit. Null on failure, a GL error included.
    QImage renderReprojectImage(const PassSources& sources, int set, const QImage& image, const QMatrix4x4& viewProj,
                                const QVector3D& camPos, bool through, float normalAngleDeg);

    // resolution^2 coverage bytes (row 0 at v = 0) of the polygon, given in normalised screen
    // coordinates (0..1, y up) of the camera; every point is used. The anti-aliased band is two pixels
    // of the current GL viewport. Empty with fewer than three points or on failure, a GL error included.
    std::vector<uint8_t> gpuPolygonSelectionMask(const PassSources& sources, int set, const std::vector<QPointF>& polygon,
                                                 const QMatrix4x4& viewProj, const QVector3D& camPos, bool selectThrough,
                                                 bool symEnabled, int symAxis, float symPlane);

    GLuint reprojectProgram() const { return m_reprojectProgram; }
    GLuint selectPolyProgram() const { return m_selectProgram; }
    GLuint reprojectTex() const { return m_reprojectTex; }
    GLuint polygonSelectionTex() const { return m_selectionTex; }

private:
    enum ReprojectUniform { kRViewProj, kRCamPos, kRInvSize, kROcclude, kRCosOuter, kRCosInner, kReprojectCount };
    enum SelectUniform {
        kSViewProj, kSInvSize, kSCount, kSPolyBounds, kSCamPos, kSSelectThrough, kSAaWidth, kSSymEnabled,
        kSSymAxis, kSSymPlane, kSGridSize, kSGridOrigin, kSGridCell, kSCellTableStart, kSelectCount
    };


    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_whiteTex = 0;
    GLuint m_reprojectProgram = 0;
    GLint m_reprojectLoc[kReprojectCount] = {};
    GLuint m_selectProgram = 0;
    GLint m_selectLoc[kSelectCount] = {};
    GLuint m_reprojectTex = 0;
    int m_reprojectSize = 0;
    GLuint m_selectionTex = 0;
    int m_selectionSize = 0;
};

} // namespace tsln::render
