#pragma once

#include "render/SandboxProgramCache.h"

#include <QString>
#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct PreLitDiffuseParams;
}

namespace tsln::render {

// Every GPU pass that turns mesh maps, painted entries and layer content into mask values or
// colours: the procedural generators and the compose of painted entries, the scalar and colour
// filters, the user's sandbox generator, the pre-lit diffuse shading, the content-fill blend and the
// blit that expands a scalar paint texture to RGBA8. Each call is exactly one pass over a square
// texture; the callers fill the inputs and decide the order. A pass without its program, table,
// target or size does nothing and says nothing.
//
// GUI thread only, with the renderer's GL context current.
class MaskRenderer
{
public:
    static constexpr int32_t MASK_FLAG_INVERT = 1;
    static constexpr int32_t MASK_FILTER_FLAG_CLAMP = 1;
    static constexpr int32_t MASK_FILTER_FLAG_APPLY_OPACITY = 2;
    static constexpr int32_t MASK_FILTER_FLAG_ISLAND_CLAMP = 4;

    // One generator pass.
    struct GenInputs
    {
        GLuint outputTex = 0;  // R8 target
        GLuint inputA = 0;     // primary input: a bake or image (sampled) or an R8 texture (image)
        GLuint inputB = 0;     // R8 slots bound for layout validity (callers pass the accumulator)
        GLuint inputC = 0;
        GLuint uvCoverage = 0; // R8 UV coverage; texels below one half keep the accumulated value
        GLuint prevMask = 0;   // R8 mask accumulated so far
        int32_t textureSize = 0;
        int32_t blendMode = 0; // MaskBlend
        int32_t flags = 0;     // MASK_FLAG_INVERT
        float opacity = 1.0f;
        std::array<float, 16> params{}; // four vec4, meaning per generator
    };

    // One filter pass.
    struct FilterInputs
    {
        GLuint outputTex = 0;  // R8 for scalar filters, RGBA8 for colour filters
        GLuint srcMask = 0;    // source in the same format
        GLuint auxMask = 0;    // the unfiltered input (opacity mixing, sharpen)
        GLuint uvCoverage = 0; // non-zero switches island clamping on
        GLuint islandId = 0;   // R16UI island ids (scalar blur)
        int32_t textureSize = 0;
        int32_t blendMode = 0;
        int32_t flags = 0; // MASK_FILTER_FLAG_*
        float opacity = 1.0f;
        std::array<float, 12> params{}; // three vec4
    };

    // One content-fill pass.
    struct ContentFillInputs
    {
        GLuint outputTex = 0; // RGBA8 target
        GLuint srcColor = 0;  // RGBA8 running buffer
        GLuint sourceTex = 0; // sampled when sourceMode is not 0
        int32_t textureSize = 0;
        int32_t sourceMode = 0; // 0 constant, 1 sampled scalar broadcast, 2 sampled RGB
        uint8_t sourceChannel = 0;
        int32_t blendMode = 0; // layer BlendMode
        float opacity = 1.0f;
        std::array<float, 4> fillColor{};
        std::array<float, 2> scale{1.0f, 1.0f};
        std::array<float, 2> offset{};
        float rotation = 0.0f; // radians
        int32_t wrap = 0;
        int32_t filterMode = 0;
        bool hasXform = false;
        bool encodeSrgb = false; // sampled sources are linear; encode them for an sRGB-encoded buffer
        int32_t projection = 0;
        float triplanarHardness = 0.0f;
    };

    // Every program the class builds, in build order.
    enum class Program : int {
        GenCurvatureWear,
        GenAoCavity,
        GenThickness,
        GenSlope,
        GenPosition,
        GenFill,
        ComposePaint,
        GenTextureSample,
        GenColorSelection,
        PreLitDiffuse,
        FilterLevels,
        FilterHsl,
        FilterBlur,
        FilterSharpen,
        ColorFilterLevels,
        ColorFilterBlur,
        ColorFilterSharpen,
        ColorFilterKuwahara,
        ColorFilterHsl,
        ContentFill,
        ContentScalarSeed,
        Count
    };
    static constexpr int kProgramCount = int(Program::Count);
    // The resource name of a program ("mask_gen_slope"); the seeding program is a graphics one.
    static const char* programName(Program program);

    explicit MaskRenderer(QOpenGLFunctions_4_5_Core* gl);
    ~MaskRenderer();
    MaskRenderer(const MaskRenderer&) = delete;
    MaskRenderer& operator=(const MaskRenderer&) = delete;

    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    // True when every generator and filter program built (pre-lit, content fill and seeding are
    // not needed for mask evaluation).
    bool ready() const;
    GLuint program(Program program) const { return m_programs[size_t(program)]; }

    // Written by the renderer after initialize and by the coordinators before a set (not owned).
    GLuint linearClampSampler = 0;
    GLuint gWorldPos = 0;    // RGBA16F world positions of the set's UV-space G-buffer
    GLuint gWorldNormal = 0; // RGBA16F world normals of the same

    // ---- generators ----
    void dispatchGen(GLuint program, int code, GLenum inputFormat, bool sampled, const GenInputs& in);
    void dispatchGenCurvatureWear(const GenInputs& in);
    void dispatchGenAOCavity(const GenInputs& in);
    void dispatchGenThickness(const GenInputs& in);
    void dispatchGenSlope(const GenInputs& in);
    void dispatchGenLight(const GenInputs& in);
    void dispatchGenPosition(const GenInputs& in);
    void dispatchGenFill(const GenInputs& in);
    void dispatchComposePaint(const GenInputs& in);
    void dispatchGenTextureSample(const GenInputs& in);
    void dispatchGenColorSelection(const GenInputs& in);

    // ---- filters ----
    void dispatchFilter(GLuint program, int code, const FilterInputs& in, GLenum format);
    void dispatchFilterLevels(const FilterInputs& in);
    void dispatchFilterHSL(const FilterInputs& in);
    void dispatchFilterBlur(const FilterInputs& in);
    void dispatchFilterSharpen(const FilterInputs& in);
    void dispatchColorFilterLevels(const FilterInputs& in);
    void dispatchColorFilterHSL(const FilterInputs& in);
    void dispatchColorFilterBlur(const FilterInputs& in);
    void dispatchColorFilterSharpen(const FilterInputs& in);
    void dispatchColorFilterKuwahara(const FilterInputs& in);

    // ---- sandbox generator ----
    // The user's say-so for a sandbox file (Browse, a typed path, Reload); only such files are built.
    void allowSandboxPath(const std::string& path) { m_sandbox.allow(path); }
    // Whether the user confirmed the file the path names now, in this run.
    bool sandboxPathAllowed(const std::string& path) const { return m_sandbox.isAllowed(path); }
    GLuint ensureSandboxProgram(const std::string& path) { return m_sandbox.ensure(m_gl, path); }
    const QString& sandboxLog(const std::string& path) const { return m_sandbox.log(path); }
    void invalidateSandbox(const std::string& path) { m_sandbox.invalidate(path); }
    void dispatchGenSandbox(GLuint program, const GenInputs& in, GLuint aoTex, GLuint worldNormalTex);

    // ---- layer content ----
    // Shades a pre-lit fill layer's base colour from the bakes (each may be 0) into an RGBA8 target.
    void dispatchPreLitDiffuse(GLuint outputTex, GLuint aoTex, GLuint worldNormalTex, GLuint curvatureTex,
                               GLuint positionTex, GLuint coverageTex, int size, const PreLitDiffuseParams& params);
    void dispatchContentFill(const ContentFillInputs& in);
    // Expands a scalar paint texture, through its own swizzle, into an RGBA8 texture. Restores every
    // piece of GL state it changes.
    void seedRgba8FromScalar(GLuint src, GLuint dst, int size);

private:
    // Ends every pass: the next pass may sample, load or copy what this one stored.
    static constexpr GLbitfield kPassBarrier =
        GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT;

    void bindSampled(GLuint unit, GLuint texture);
    void unbindSamplers(std::initializer_list<GLuint> units);
    void bindGenImages(const GenInputs& in);
    void writeGenBlock(int code, const GenInputs& in);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::array<GLuint, kProgramCount> m_programs{};
    GLint m_outLayoutLocation = -1;
    GLuint m_genUbo = 0;
    GLuint m_filterUbo = 0;
    GLuint m_preLitUbo = 0;
    SandboxProgramCache m_sandbox;
    bool m_initialized = false;
};

} // namespace tsln::render
