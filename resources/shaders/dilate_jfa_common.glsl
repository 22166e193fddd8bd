// Shared by the jump-flood programs: their uniform block and the rectangle every pass is confined to.
// A jump-flood texel holds the coordinates of the nearest island texel found so far, or none.

layout(std140, binding = 0) uniform Info
{
    ivec4 cfg;  // x texture size, y step (passes only)
    ivec4 rect; // xy minimum (inclusive), zw maximum (exclusive)
};

const uint kJfaNone = 0xFFFFu;

// The texel this invocation works on: its global id offset to the rectangle.
ivec2 jfaTexel()
{
    return ivec2(gl_GlobalInvocationID.xy) + rect.xy;
}

bool jfaInside(ivec2 c)
{
    return all(greaterThanEqual(c, max(rect.xy, ivec2(0)))) && all(lessThan(c, min(rect.zw, ivec2(cfg.x))));
}

bool jfaIsNone(uvec2 seed)
{
    return seed.x == kJfaNone && seed.y == kJfaNone;
}
