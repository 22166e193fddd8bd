#pragma once

#include <QtGui/qopengl.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tsln::render {

// A texture level read back in its own component type: 16-bit unorm, half float or float, with 1, 2
// or 4 components (GL_RED, GL_RG, GL_RGBA). Reading these as unsigned bytes makes some drivers
// convert texel by texel, tens of times slower than a copy; a copy in this layout followed by
// Unorm8RowConverter gives the same bytes.
struct NativeTexelLayout
{
    enum class Type { UNorm16, Half, Float };

    Type type = Type::Float;
    int components = 4;

    GLenum glFormat() const;
    GLenum glType() const;
    int bytesPerComponent() const { return type == Type::Float ? 4 : 2; }
    int bytesPerTexel() const { return bytesPerComponent() * components; }
};

// The native layout of a sized internal format with 16-bit unorm, half-float or float components;
// nothing for every other format (8-bit ones read as bytes are already a copy).
std::optional<NativeTexelLayout> nativeTexelLayout(GLenum internalFormat);

// Converts rows of `width` texels in a native layout into unsigned bytes as GL does for a read with
// GL_UNSIGNED_BYTE: floats are clamped to [0, 1], multiplied by 255 (the product rounded to float)
// and rounded to nearest with ties to even, NaN gives 0; a 16-bit unorm v gives v * 255 / 65535
// rounded (never a tie). `dstComponents` 4 writes RGBA, where components the source lacks are
// G = B = 0 and A = 255; 1 writes the red component only. Construction allocates one row of scratch
// and may throw std::bad_alloc.
class Unorm8RowConverter
{
public:
    Unorm8RowConverter(const NativeTexelLayout& layout, int width, int dstComponents);

    // `src` holds `width` texels, aligned for its component type; `dst` takes width * dstComponents bytes.
    void convert(const void* src, uint8_t* dst);

private:
    NativeTexelLayout m_layout;
    int m_width = 0;
    int m_dstComponents = 4;
    std::vector<uint8_t> m_scratch; // the row's components as bytes, when they need spreading
};

} // namespace tsln::render
