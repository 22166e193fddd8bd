#pragma once

#include <QtGui/qopengl.h>

namespace tsln::render {

// Angles reach the shaders in radians; records and settings hold degrees.
inline constexpr float kDegToRad = 0.017453292f;

// After a texture copy whose destination a pass then reads as an image or a texture.
inline constexpr GLbitfield kCopyBarrier = GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;

} // namespace tsln::render
