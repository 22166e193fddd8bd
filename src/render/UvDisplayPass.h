#pragma once

#include <QRectF>
#include <QtGui/qopengl.h>

#include <array>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Draws textures of a texture set flat into a square of the current framebuffer: the UV view's GPU
// half. Owns the display program, the unit quad, its two uniform buffers and the 1 x 1 grey texture
// that stands in for every missing input (and, drawn alone, is the empty square). Samples the
// renderer's textures in place, through a context shared with the renderer's.
class UvDisplayPass
{
public:
    // How one texture is shown.
    struct Flags
    {
        bool srgbGamma = false;    // linear values encoded for display
        bool hasUvMask = false;    // alpha from the coverage texture, else 1
        bool isScalarRed = false;  // the red channel as grey
        bool hasSelection = false; // unselected texels dimmed to 40 %
    };

    // One draw of the square; a texture name of 0 samples the grey stand-in.
    struct Draw
    {
        GLuint source = 0;
        GLuint coverage = 0;
        GLuint selection = 0;
        Flags flags;
    };

    static constexpr std::array<unsigned char, 4> kFallbackTexel = {64, 64, 64, 255};

    explicit UvDisplayPass(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    ~UvDisplayPass() = default;
    UvDisplayPass(const UvDisplayPass&) = delete;
    UvDisplayPass& operator=(const UvDisplayPass&) = delete;

    // Creates the GL objects with the context current; false when the program does not build (the
    // builder has logged why). Does nothing when already done.
    bool initialize();
    // Deletes what initialize created; the context must be current.
    void shutdown();
    bool isReady() const { return m_program != 0; }

    // Draws each entry in turn over `square` (device pixels, y down) of a framebuffer of the given
    // size, with depth testing, blending and culling off; the three enables are restored afterwards, and the
    // program, vertex array and texture units 0 to 2 are unbound.
    void drawSquare(const QRectF& square, int framebufferWidth, int framebufferHeight, const Draw* draws,
                    int count);

    GLuint program() const { return m_program; }
    GLuint fallbackTexture() const { return m_fallbackTex; }

private:
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_program = 0;
    GLuint m_vao = 0;
    GLuint m_quadBuffer = 0;
    GLuint m_vertexUbo = 0;
    GLuint m_fragmentUbo = 0;
    GLuint m_fallbackTex = 0;
};

} // namespace tsln::render
