// Shared declarations of the mask and colour filter programs: the "PC" block (content fill reads
// the third params vector; the filters use two), the island-clamp flags and the levels curve.
// Declare `FILTER_FORMAT` (r8 or rgba8) before including.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 0) uniform PC
{
    ivec4 cfg;  // x texture size, y filter code, z blend mode (unused), w flags
    vec4 meta;  // x opacity
    vec4 params[3];
};

layout(binding = 0, FILTER_FORMAT) uniform image2D outputTex;
layout(binding = 1, FILTER_FORMAT) uniform readonly image2D srcMask;
layout(binding = 2, FILTER_FORMAT) uniform readonly image2D auxMask;
layout(binding = 3, r8) uniform readonly image2D uvCoverage;

const int kFlagClamp = 1;
const int kFlagApplyOpacity = 2;
const int kFlagIslandClamp = 4;

bool filterFlag(int bit)
{
    return (cfg.w & bit) != 0;
}

float filterOpacity()
{
    return clamp(meta.x, 0.0, 1.0);
}

// False for invocations outside the square.
bool filterBegin(out ivec2 c)
{
    c = ivec2(gl_GlobalInvocationID.xy);
    return c.x < cfg.x && c.y < cfg.x;
}

bool covered(ivec2 q)
{
    return imageLoad(uvCoverage, q).r >= 0.5;
}

// Input range to output range with a gamma: params[0] = (inLow, inHigh, outLow, outHigh),
// params[1].x = the gamma's inverse.
float levelsCurve(float x)
{
    float t = (x - params[0].x) / max(params[0].y - params[0].x, 1e-6);
    if (filterFlag(kFlagClamp))
        t = clamp(t, 0.0, 1.0);
    t = pow(max(t, 0.0), max(params[1].x, 1e-6));
    return mix(params[0].z, params[0].w, t);
}

// Gaussian weight of a tap `i` texels from the centre.
float blurWeight(int i, float sigma)
{
    return exp(-float(i * i) / (2.0 * sigma * sigma));
}

const vec3 kLumaWeights = vec3(0.2126, 0.7152, 0.0722);
