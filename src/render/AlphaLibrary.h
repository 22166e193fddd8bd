#pragma once

#include <QtGui/qopengl.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The built-in brush alpha stamps, embedded as ":/stamps/alphas/<id>.png", and their GL textures.
// A brush tip reference "alpha/<id>" resolves to a single-channel mip-mapped texture, loaded once
// per library and kept until shutdown.
class AlphaLibrary
{
public:
    struct BundledAlpha
    {
        std::string id;    // resource base name, e.g. "circle_01"
        std::string label; // display label, e.g. "Circle 1"
    };

    // The built-in stamps in their fixed order; built once, kept for the process.
    static const std::vector<BundledAlpha>& bundled();

    // Texture of an "alpha/<id>" reference, 0 for any other reference or when the image cannot be
    // loaded (a failed id is remembered and not tried again). Needs the GL context current.
    GLuint resolve(std::string_view reference);

    // Deletes the cached textures; a later resolve loads again.
    void shutdown();

    QOpenGLFunctions_4_5_Core* gl = nullptr; // not owned; while null the library does nothing
    std::unordered_map<std::string, GLuint> cache; // id -> texture, 0 for an id that failed
};

} // namespace tsln::render
