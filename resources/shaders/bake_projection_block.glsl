// Uniform block shared by the world-normal and high-poly ID projections.
layout(std140, binding = 0) uniform ProjectionBlock
{
    vec4 boxMin;
    vec4 boxExtent;
    int nodeCount;
    int triCount;
    float cageOffset;
    int matchByName;
};
