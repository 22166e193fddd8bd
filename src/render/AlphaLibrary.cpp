/*
 * Builds the list of stamp ids and labels from a table of name families, and turns references into
 * GL textures on demand. On a cache miss, resolve decodes the embedded PNG, uploads it as one
 * channel with mipmaps and stores the texture name; a failure is stored as 0 in the same cache. It
 * does not consult the list, so an id outside it also works if its resource exists. shutdown needs
 * a current GL context as well, since it deletes those textures.
 */
#include "render/AlphaLibrary.h"

#include "render/MipLevels.h"
#include "render/PixelStoreScope.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace tsln::render {

namespace {

constexpr std::string_view kAlphaPrefix = "alpha/";

// A run of numbered stamps sharing one word. Both ends are inclusive and the run need not start at
// 1, as with symbol.
struct Family
{
    const char* word;
    int first;
    int last;
};

// Families in list order with their numbers.
constexpr Family kFamilies[] = {
    {"circle", 1, 5}, {"dirt", 1, 3},   {"fire", 1, 2},    {"flame", 1, 6},   {"flare", 1, 1},
    {"light", 1, 3},  {"magic", 1, 5},  {"muzzle", 1, 5},  {"scorch", 1, 3},  {"scratch", 1, 1},
    {"slash", 1, 4},  {"smoke", 1, 10}, {"spark", 1, 7},   {"star", 1, 9},    {"symbol", 2, 2},
    {"trace", 1, 7},  {"twirl", 1, 3},  {"window", 1, 4},
};

std::vector<AlphaLibrary::BundledAlpha> buildBundled()
{
    std::vector<AlphaLibrary::BundledAlpha> list;
    for (const Family& family : kFamilies) {
        std::string word = family.word;
        std::string capital = word;
        // Plain ASCII arithmetic: every word in the table must be non-empty and start with a
        // lowercase letter.
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        const bool single = family.first == family.last;
        for (int n = family.first; n <= family.last; ++n) {
            char number[8];
            // The id pads its number to two digits and the label does not: "circle_01" goes with
            // "Circle 1", "smoke_10" with "Smoke 10". The id must match the resource's base name.
            std::snprintf(number, sizeof number, "%02d", n);
            // A family with one member is labelled by its word alone.
            list.push_back({word + "_" + number, single ? capital : capital + " " + std::to_string(n)});
        }
    }
    return list;
}

} // namespace

const std::vector<AlphaLibrary::BundledAlpha>& AlphaLibrary::bundled()
{
    static const std::vector<BundledAlpha> list = buildBundled();
    return list;
}

GLuint AlphaLibrary::resolve(std::string_view reference)
{
    // The size test also rejects a bare prefix with no id. Without gl nothing is cached, so the
    // same reference can still load once gl is set.
    if (!gl || reference.size() <= kAlphaPrefix.size() || !reference.starts_with(kAlphaPrefix))
        return 0;
    const std::string id(reference.substr(kAlphaPrefix.size()));
    if (auto it = cache.find(id); it != cache.end())
        return it->second;

    const QString path = QStringLiteral(":/stamps/alphas/%1.png").arg(QString::fromStdString(id));
    QImage image(path);
    if (image.isNull()) {
        cache.emplace(id, 0);
        qWarning("AlphaLibrary: failed to load %s", qPrintable(path));
        return 0;
    }
    // One byte per pixel, to match the GL_R8 storage and the GL_RED upload below.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = image.width();
    const int height = image.height();

    const int levels = mipLevels(width, height);
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    // This storage is immutable, so the full level count has to be given here.
    gl->glTextureStorage2D(texture, levels, GL_R8, width, height);
    {
        // Top row first: the paint shader flips v itself.
        PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1,
                              PixelStoreScope::rowLengthOf(image.bytesPerLine(), 1));
        // QImage pads its lines to four bytes, so a grey row 5 pixels wide takes 8; the row length
        // set above steps over the padding.
        gl->glTextureSubImage2D(texture, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, image.constBits());
    }
    // Fills the smaller levels from level 0, so it has to follow the upload.
    if (levels > 1)
        gl->glGenerateTextureMipmap(texture);
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps filtering at one edge of a stamp from picking up the opposite edge.
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Coverage in every colour channel and opaque alpha: shaders read luminance as coverage.
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    gl->glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, swizzle);

    cache.emplace(id, texture);
    return texture;
}

void AlphaLibrary::shutdown()
{
    if (!gl)
        return;
    for (const auto& [id, texture] : cache) {
        if (texture != 0)
            gl->glDeleteTextures(1, &texture);
    }
    // Without this, resolve would hand out deleted names. It also forgets the failed ids, so they
    // are tried again.
    cache.clear();
}

} // namespace tsln::render
