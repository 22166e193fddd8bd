#pragma once

#include <QtGui/qopengl.h>

#include <functional>

class QOpenGLFunctions_4_5_Core;

// Shared steps of the renderer's own fragment passes, which draw one attribute-less full-screen
// triangle into a texture through a framebuffer made for the call.
namespace tsln::render::fullcanvas {

// The largest edge a 2D texture may have on this context.
GLint maxTextureSize(QOpenGLFunctions_4_5_Core* gl);

// An immutable single-level 2D texture with the given filter and clamp-to-edge wrapping; 0 when the
// size is not positive, beyond the texture limit, or the driver refused the storage.
GLuint createTexture(QOpenGLFunctions_4_5_Core* gl, GLenum internalFormat, int width, int height, GLenum filter);

// Keeps `tex` as a wanted x wanted texture of `format`: an existing one of that size is returned as it
// is, otherwise it is replaced by a new one (see createTexture). `size` follows the texture and is 0
// with the name when the new one could not be made.
GLuint ensureSquareTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& tex, int& size, int wanted, GLenum format,
                           GLenum filter);

// Drops every pending GL error, so that a later check sees only the errors of the work in between.
void drainErrors(QOpenGLFunctions_4_5_Core* gl);
// True when GL has no error pending; the pending errors are consumed.
bool noErrors(QOpenGLFunctions_4_5_Core* gl);

// Draws the full-screen triangle into level 0 of `target` (width x height). `bind` uses the program,
// sets its uniforms and binds its textures (and any sampler objects) to units 0..`units`-1; sampler
// objects are unbound from those units before `bind` runs, and textures and samplers afterwards. Blending, depth and scissor tests and
// framebuffer sRGB are off during the draw; framebuffer bindings, viewport and those states are
// restored. False, with nothing drawn, when the framebuffer or vertex array cannot be made or the
// framebuffer is not complete.
bool draw(QOpenGLFunctions_4_5_Core* gl, GLuint target, int width, int height, int units,
          const std::function<void()>& bind);

} // namespace tsln::render::fullcanvas
