/*
 * Feeds the mask and filter compute shaders. initialize builds the programs and three uniform
 * buffers; from then on a dispatch call packs the caller's inputs into a parameter block, binds
 * textures and images to fixed units and runs the shader over the whole texture with a closing
 * barrier. Most generator wrappers only choose what to hand dispatchGen, and the filter wrappers
 * do the same with dispatchFilter. Generators share one uniform buffer and filters another, so a
 * block holds only until the next pass of that kind overwrites it.
 */
#include "render/MaskRenderer.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"
#include "render/MaskBlocks.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstring>

namespace tsln::render {

using computepass::bindImage;

namespace {

// Generator codes written to cfg.y (a marker for debugging; no shader branches on it).
enum GenCode : int {
    kCodeCurvatureWear = 0,
    kCodeAoCavity = 1,
    kCodeSlope = 2,
    kCodePosition = 3,
    kCodeFill = 4,
    kCodeTextureSample = 5,
    kCodeThickness = 6,
    kCodeLight = 7,
    kCodeColorSelection = 8,
    kCodeSandbox = 12,
};

// Shared by the scalar and the colour version of a filter. Unlike the generator codes these also
// steer the C++ side: dispatchFilter picks the radius clamp by them.
enum FilterCode : int { kFilterLevels = 0, kFilterHsl = 1, kFilterBlur = 2, kFilterSharpen = 3, kFilterKuwahara = 4 };

// Indexed by Program, so the order must follow that enum exactly. An entry out of place would load
// another pass's shader under this name without any build error.
constexpr const char* kProgramNames[MaskRenderer::kProgramCount] = {
    "mask_gen_curvature_wear", "mask_gen_ao_cavity", "mask_gen_thickness", "mask_gen_slope",
    "mask_gen_position",       "mask_gen_fill",      "mask_compose_paint", "mask_gen_texture_sample",
    "mask_gen_color_selection", "fill_prelit_diffuse", "mask_filter_levels", "mask_filter_hsl",
    "mask_filter_blur",        "mask_filter_sharpen", "mask_filter_levels_rgba", "mask_filter_blur_rgba",
    "mask_filter_sharpen_rgba", "kuwahara_rgba",      "mask_filter_hsl_rgba", "content_fill",
    "content_scalar_seed",
};

} // namespace

const char* MaskRenderer::programName(Program program)
{
    // Program::Count converts to kProgramCount, one past the last name, and yields the empty
    // string like a negative value.
    const int index = int(program);
    return index >= 0 && index < kProgramCount ? kProgramNames[index] : "";
}

MaskRenderer::MaskRenderer(QOpenGLFunctions_4_5_Core* gl)
    : m_gl(gl)
{
}

MaskRenderer::~MaskRenderer()
{
    // The context may be gone by now; shutdown releases the GL objects.
    m_sandbox.forget();
}

void MaskRenderer::initialize()
{
    // A second call returns here, so building again takes a shutdown first.
    if (m_initialized || !m_gl)
        return;
    for (int i = 0; i < kProgramCount; ++i) {
        const auto which = Program(i);
        // The one program made from a vertex and a fragment shader; it has no .comp resource and
        // is built after the loop.
        if (which == Program::ContentScalarSeed)
            continue;
        // Index 3, for example, gives ":/shaders/mask_gen_slope.comp".
        const QString path = QStringLiteral(":/shaders/%1.comp").arg(QLatin1String(kProgramNames[i]));
        m_programs[size_t(i)] = glutil::buildComputeProgram(m_gl, path, kProgramNames[i]);
    }
    GLuint& seed = m_programs[size_t(Program::ContentScalarSeed)];
    seed = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                        QStringLiteral(":/shaders/merge_blit.frag"), "content_scalar_seed");
    // Querying program 0 would raise a GL error, so a failed build keeps -1, a location that
    // glUniform calls silently ignore.
    m_outLayoutLocation = seed != 0 ? m_gl->glGetUniformLocation(seed, "outLayout") : -1;

    m_genUbo = computepass::createUniformBuffer(m_gl, sizeof(maskblocks::MaskGenUbo));
    m_filterUbo = computepass::createUniformBuffer(m_gl, sizeof(maskblocks::MaskFilterUbo));
    m_preLitUbo = computepass::createUniformBuffer(m_gl, sizeof(maskblocks::PreLitUbo));
    // Set even when some programs are 0: isInitialized says that the build was attempted, ready
    // says whether it succeeded.
    m_initialized = true;
}

// Needs the context current, because every release below goes through m_gl. Clearing m_initialized
// at the end lets initialize build everything anew. linearClampSampler and the G-buffer names are
// left alone, as they belong to others.
void MaskRenderer::shutdown()
{
    if (!m_gl)
        return;
    for (GLuint& program : m_programs)
        computepass::deleteProgram(m_gl, program);
    // The location belonged to the program just deleted and means nothing for a later build.
    m_outLayoutLocation = -1;
    m_sandbox.clear(m_gl);
    computepass::deleteBuffer(m_gl, m_genUbo);
    computepass::deleteBuffer(m_gl, m_filterUbo);
    computepass::deleteBuffer(m_gl, m_preLitUbo);
    m_initialized = false;
}

// Before initialize the program table is all zero, so this is false then too.
bool MaskRenderer::ready() const
{
    for (int i = 0; i < kProgramCount; ++i) {
        const auto which = Program(i);
        if (which == Program::PreLitDiffuse || which == Program::ContentFill || which == Program::ContentScalarSeed)
            continue;
        if (m_programs[size_t(i)] == 0)
            return false;
    }
    return true;
}

// ---- shared steps ----------------------------------------------------------------------------------

void MaskRenderer::bindSampled(GLuint unit, GLuint texture)
{
    m_gl->glBindTextureUnit(unit, texture);
    // A sampler object overrides the texture's own filter and wrap settings for as long as it
    // stays on the unit, which is why callers pair this with unbindSamplers.
    m_gl->glBindSampler(unit, linearClampSampler);
}

// Takes off the sampler objects only; the textures stay bound. A sampler left behind would impose
// linear clamped sampling on whatever is bound to that unit next.
void MaskRenderer::unbindSamplers(std::initializer_list<GLuint> units)
{
    for (GLuint unit : units)
        m_gl->glBindSampler(unit, 0);
}

void MaskRenderer::writeGenBlock(int code, const GenInputs& in)
{
    // Value-initialised, so the fields not set below reach the shader as zero rather than as stack
    // contents.
    maskblocks::MaskGenUbo block{};
    block.cfg[0] = in.textureSize;
    block.cfg[1] = code;
    block.cfg[2] = in.blendMode;
    block.cfg[3] = in.flags;
    block.meta[0] = in.opacity;
    std::copy(in.params.begin(), in.params.end(), block.params);
    computepass::writeBlock(m_gl, m_genUbo, &block, sizeof(block));
}

// Binds every image slot the generators have in common. Unit 1 is skipped because the primary
// input may be sampled or loaded, and the calling pass decides which.
void MaskRenderer::bindGenImages(const GenInputs& in)
{
    bindImage(m_gl, 0, in.outputTex, GL_READ_WRITE, GL_R8);
    bindImage(m_gl, 2, in.inputB, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 3, in.inputC, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 4, in.uvCoverage, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 5, in.prevMask, GL_READ_ONLY, GL_R8);
}

// ---- generators ------------------------------------------------------------------------------------

void MaskRenderer::dispatchGen(GLuint program, int code, GLenum inputFormat, bool sampled, const GenInputs& in)
{
    // Checked before anything is bound or written, so a skipped pass leaves the target and the GL
    // state as they were.
    if (program == 0 || !m_gl || in.textureSize <= 0 || m_genUbo == 0)
        return;
    writeGenBlock(code, in);
    bindGenImages(in);
    // Texture units and image units are numbered separately, so unit 1 here names a different
    // binding point in each branch. inputFormat counts only in the image branch; the formats given
    // by wrappers that pass sampled as true have no effect.
    if (sampled)
        bindSampled(1, in.inputA);
    else
        bindImage(m_gl, 1, in.inputA, GL_READ_ONLY, inputFormat);
    computepass::dispatch(m_gl, program, in.textureSize, in.textureSize, kPassBarrier);
    if (sampled)
        unbindSamplers({1});
}

void MaskRenderer::dispatchGenCurvatureWear(const GenInputs& in)
{
    dispatchGen(program(Program::GenCurvatureWear), kCodeCurvatureWear, GL_R16, true, in);
}

void MaskRenderer::dispatchGenAOCavity(const GenInputs& in)
{
    dispatchGen(program(Program::GenAoCavity), kCodeAoCavity, GL_R16, true, in);
}

void MaskRenderer::dispatchGenThickness(const GenInputs& in)
{
    dispatchGen(program(Program::GenThickness), kCodeThickness, GL_R16, true, in);
}

void MaskRenderer::dispatchGenSlope(const GenInputs& in)
{
    dispatchGen(program(Program::GenSlope), kCodeSlope, GL_RGBA16F, true, in);
}

// Runs the slope program again; apart from the code, what sets a light pass apart must come
// through the caller's params and flags.
void MaskRenderer::dispatchGenLight(const GenInputs& in)
{
    dispatchGen(program(Program::GenSlope), kCodeLight, GL_RGBA16F, true, in);
}

void MaskRenderer::dispatchGenPosition(const GenInputs& in)
{
    dispatchGen(program(Program::GenPosition), kCodePosition, GL_RGBA16F, true, in);
}

void MaskRenderer::dispatchGenFill(const GenInputs& in)
{
    dispatchGen(program(Program::GenFill), kCodeFill, GL_R8, false, in);
}

void MaskRenderer::dispatchComposePaint(const GenInputs& in)
{
    // Painted entries have no code of their own and pass 0; the program alone selects the work.
    dispatchGen(program(Program::ComposePaint), kCodeCurvatureWear, GL_R8, false, in);
}

void MaskRenderer::dispatchGenTextureSample(const GenInputs& in)
{
    const GLuint prog = program(Program::GenTextureSample);
    if (prog == 0 || !m_gl || in.textureSize < 1 || m_genUbo == 0)
        return;
    writeGenBlock(kCodeTextureSample, in);
    bindGenImages(in);
    bindSampled(1, in.inputA);
    // The G-buffer images come from the public members, not from GenInputs, so they must hold the
    // current set's textures before this call. These two extra bindings are what dispatchGen has
    // no place for.
    bindImage(m_gl, 6, gWorldPos, GL_READ_ONLY, GL_RGBA16F);
    bindImage(m_gl, 7, gWorldNormal, GL_READ_ONLY, GL_RGBA16F);
    computepass::dispatch(m_gl, prog, in.textureSize, in.textureSize, kPassBarrier);
    unbindSamplers({1});
}

// Takes the same steps as dispatchGen with a sampled input.
void MaskRenderer::dispatchGenColorSelection(const GenInputs& in)
{
    const GLuint prog = program(Program::GenColorSelection);
    if (prog == 0 || !m_gl || in.textureSize < 1 || m_genUbo == 0)
        return;
    writeGenBlock(kCodeColorSelection, in);
    bindGenImages(in);
    bindSampled(1, in.inputA);
    computepass::dispatch(m_gl, prog, in.textureSize, in.textureSize, kPassBarrier);
    unbindSamplers({1});
}

// ---- filters ---------------------------------------------------------------------------------------

void MaskRenderer::dispatchFilter(GLuint program, int code, const FilterInputs& in, GLenum format)
{
    if (program == 0 || !m_gl || in.textureSize <= 0 || m_filterUbo == 0)
        return;
    maskblocks::MaskFilterUbo block{};
    block.cfg[0] = in.textureSize;
    block.cfg[1] = code;
    block.cfg[2] = in.blendMode;
    // Coverage adds the island bit to the caller's flags: apply-opacity (2) with a coverage
    // texture becomes 6. Without coverage the flags pass through unchanged.
    block.cfg[3] = in.flags | (in.uvCoverage != 0 ? MASK_FILTER_FLAG_ISLAND_CLAMP : 0);
    block.meta[0] = in.opacity;
    std::copy(in.params.begin(), in.params.end(), block.params);
    // The loop bounds of the blur and Kuwahara shaders come from documents; keep them finite.
    if (code == kFilterBlur)
        block.params[1] = maskblocks::clampBlurKernelRadius(block.params[1]);
    else if (code == kFilterKuwahara)
        block.params[0] = maskblocks::clampKuwaharaRadius(block.params[0]);
    computepass::writeBlock(m_gl, m_filterUbo, &block, sizeof(block));

    // One format serves output, source and auxiliary image, so a scalar filter needs three R8
    // textures and a colour filter three RGBA8 ones. Coverage and island ids keep their own
    // formats in both cases.
    bindImage(m_gl, 0, in.outputTex, GL_READ_WRITE, format);
    bindImage(m_gl, 1, in.srcMask, GL_READ_ONLY, format);
    bindImage(m_gl, 2, in.auxMask, GL_READ_ONLY, format);
    bindImage(m_gl, 3, in.uvCoverage, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, 4, in.islandId, GL_READ_ONLY, GL_R16UI);
    computepass::dispatch(m_gl, program, in.textureSize, in.textureSize, kPassBarrier);
}

void MaskRenderer::dispatchFilterLevels(const FilterInputs& in)
{
    dispatchFilter(program(Program::FilterLevels), kFilterLevels, in, GL_R8);
}

void MaskRenderer::dispatchFilterHSL(const FilterInputs& in)
{
    dispatchFilter(program(Program::FilterHsl), kFilterHsl, in, GL_R8);
}

void MaskRenderer::dispatchFilterBlur(const FilterInputs& in)
{
    dispatchFilter(program(Program::FilterBlur), kFilterBlur, in, GL_R8);
}

void MaskRenderer::dispatchFilterSharpen(const FilterInputs& in)
{
    dispatchFilter(program(Program::FilterSharpen), kFilterSharpen, in, GL_R8);
}

void MaskRenderer::dispatchColorFilterLevels(const FilterInputs& in)
{
    dispatchFilter(program(Program::ColorFilterLevels), kFilterLevels, in, GL_RGBA8);
}

void MaskRenderer::dispatchColorFilterHSL(const FilterInputs& in)
{
    dispatchFilter(program(Program::ColorFilterHsl), kFilterHsl, in, GL_RGBA8);
}

void MaskRenderer::dispatchColorFilterBlur(const FilterInputs& in)
{
    dispatchFilter(program(Program::ColorFilterBlur), kFilterBlur, in, GL_RGBA8);
}

void MaskRenderer::dispatchColorFilterSharpen(const FilterInputs& in)
{
    dispatchFilter(program(Program::ColorFilterSharpen), kFilterSharpen, in, GL_RGBA8);
}

void MaskRenderer::dispatchColorFilterKuwahara(const FilterInputs& in)
{
    // Exists for colour only; there is no R8 program for it.
    dispatchFilter(program(Program::ColorFilterKuwahara), kFilterKuwahara, in, GL_RGBA8);
}

// ---- sandbox generator -----------------------------------------------------------------------------

void MaskRenderer::dispatchGenSandbox(GLuint program, const GenInputs& in, GLuint aoTex, GLuint worldNormalTex)
{
    // The program comes from the caller, normally out of ensureSandboxProgram, and 0 skips the
    // pass.
    if (program == 0 || !m_gl || in.textureSize < 1 || m_genUbo == 0)
        return;
    writeGenBlock(kCodeSandbox, in);
    bindGenImages(in);
    bindSampled(1, in.inputA);
    bindImage(m_gl, 6, gWorldPos, GL_READ_ONLY, GL_RGBA16F);
    // AO and world normal are sampled here, whereas Texture Sample loads its normal from image
    // unit 7. Each sampled unit must also appear in the unbind list below.
    bindSampled(7, aoTex);
    bindSampled(8, worldNormalTex);
    computepass::dispatch(m_gl, program, in.textureSize, in.textureSize, kPassBarrier);
    unbindSamplers({1, 7, 8});
}

} // namespace tsln::render
