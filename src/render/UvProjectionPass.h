#pragma once

#include <QMatrix4x4>
#include <QtGui/qopengl.h>

#include <functional>

namespace tsln::render {

// One pass of the UV projection passes: for every texel of a square target the surface point of the
// UV-space G-buffer, projected through a camera. Apart from the passes so that the renderer's
// includers need not compile them.
struct UvProjectionPass
{
    GLuint worldPosTex = 0;            // unit 0
    GLuint uvMaskTex = 0;              // unit 1
    GLuint worldNormalTex = 0;         // unit 2
    GLuint target = 0;                 // colour attachment 0
    int resolution = 0;                // square output size
    bool occlude = false;              // camera depth prepass, its depth on unit 3
    bool clear = false;                // clear the target to 0 first
    QMatrix4x4 viewProj;               // camera of the depth prepass
    std::function<void()> setUniforms; // uses the program, sets uniforms, binds further units
};

} // namespace tsln::render
