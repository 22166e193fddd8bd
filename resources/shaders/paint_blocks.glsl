// Blocks of the paint program, declared alike in both stages (the program does not link otherwise).
layout(std140, binding = 0) uniform PaintUbo {
    mat4 viewProj;
    vec4 color;
    vec4 cameraPos;
    float hardness;
    int flagBits;
    int doMasking;
    int falloffPreset;
    int useIslandMask;
    int useUvDistance;
    int stampKind;
    int viewportPxW;
    int viewportPxH;
    int erase;
    int smoothMode;
    int smoothRadius;
};

struct DabInstance {
    vec3 prevWorldPos;
    float radius3D;
    vec3 currWorldPos;
    float opacity;
    vec2 uv;
    float radiusUV;
    float radiusPx;
    float rotation;
    float dragDirX;
    float dragDirY;
    float smudgeStrength;
};

layout(std430, binding = 1) readonly buffer DabBuffer {
    DabInstance dabs[];
};
