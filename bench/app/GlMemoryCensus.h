/*
 * Sizes the GL objects that the current context can see and prints them as a table or as a
 * difference between two tables. takeGlCensus probes object names one by one and adds each object
 * it finds to an ordered map, where objects of the same shape share one entry. The map is plain
 * data, so a caller can keep one census and later hand it to printGlCensus as the baseline for
 * another. Taking a census needs a current context and initialized functions, whereas summing and
 * printing work from the map alone. The size queries take object names directly, so no binding
 * changes.
 */
#pragma once

// Every texture, renderbuffer and buffer object a GL share group holds, with its bytes: the names
// are walked with the glIs* queries and each object's levels are sized from the driver's own
// component sizes. A software driver keeps these objects in process memory, so the census tells
// which of a canvas's buffers the resident bytes are made of.
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

namespace tsln::bench {

// Totals over the objects that share a key: bytes is the sum for the group, not the size of one
// object.
struct GlObjectGroup
{
    int count = 0;
    uint64_t bytes = 0;
};

// Objects grouped by kind, internal format, width, height and levels.
using GlCensusKey = std::tuple<std::string, unsigned, int, int, int>;
using GlCensus = std::map<GlCensusKey, GlObjectGroup>;

// Buffers are keyed with format 0, which prints as a dash. Formats not listed all print as "other"
// but stay separate groups, because the key holds the raw value.
inline const char* glFormatName(unsigned format)
{
    switch (format) {
    case GL_R8: return "R8";
    case GL_RG8: return "RG8";
    case GL_RGBA8: return "RGBA8";
    case GL_SRGB8_ALPHA8: return "SRGB8_A8";
    case GL_R16: return "R16";
    case GL_RG16: return "RG16";
    case GL_RGBA16: return "RGBA16";
    case GL_R16F: return "R16F";
    case GL_RG16F: return "RG16F";
    case GL_RGBA16F: return "RGBA16F";
    case GL_R32F: return "R32F";
    case GL_RG32F: return "RG32F";
    case GL_RGBA32F: return "RGBA32F";
    case GL_R16UI: return "R16UI";
    case GL_RG16UI: return "RG16UI";
    case GL_R32UI: return "R32UI";
    case GL_RG32UI: return "RG32UI";
    case GL_RGBA32UI: return "RGBA32UI";
    case GL_DEPTH24_STENCIL8: return "D24S8";
    case GL_DEPTH_COMPONENT24: return "D24";
    case GL_DEPTH_COMPONENT32F: return "D32F";
    case GL_RGB8: return "RGB8";
    case 0: return "-";
    default: return "other";
    }
}

// The census of the current context's share group; names are walked up to `maxName`.
inline GlCensus takeGlCensus(QOpenGLFunctions_4_5_Core& gl, unsigned maxName = 200000)
{
    GlCensus census;
    // Zero is never the name of an object, so the walk starts at 1; objects named above maxName
    // are not counted.
    for (GLuint name = 1; name <= maxName; ++name) {
        if (gl.glIsTexture(name)) {
            GLint immutableLevels = 0, target = 0;
            gl.glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_LEVELS, &immutableLevels);
            gl.glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
            if (target == 0)
                continue; // named but never bound: no storage
            GLint format = 0, w0 = 0, h0 = 0;
            gl.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            gl.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w0);
            gl.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &h0);
            // A texture without immutable storage reports zero immutable levels and is sized from
            // level 0 alone.
            const int levels = immutableLevels > 0 ? immutableLevels : 1;
            uint64_t bytes = 0;
            for (int level = 0; level < levels; ++level) {
                // Zeroed for each level, so a query that fails and writes nothing adds no bytes.
                GLint w = 0, h = 0, d = 0, bits = 0, part = 0;
                gl.glGetTextureLevelParameteriv(name, level, GL_TEXTURE_WIDTH, &w);
                gl.glGetTextureLevelParameteriv(name, level, GL_TEXTURE_HEIGHT, &h);
                gl.glGetTextureLevelParameteriv(name, level, GL_TEXTURE_DEPTH, &d);
                // Components the format lacks report zero, so the sum is the bits of one texel:
                // four sizes of 8 give 32 for RGBA8.
                for (GLenum q : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                 GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_DEPTH_SIZE, GL_TEXTURE_STENCIL_SIZE}) {
                    part = 0;
                    gl.glGetTextureLevelParameteriv(name, level, q, &part);
                    bits += part;
                }
                // Widened before multiplying, since a large level overflows 32 bits. A 1024 x 1024
                // RGBA8 level gives 1024 * 1024 * 32 / 8 = 4194304 bytes, and the 512 x 512 level
                // below it adds 1048576.
                bytes += uint64_t(w) * uint64_t(h) * uint64_t(std::max(d, 1)) * uint64_t(bits) / 8u;
            }
            // The key takes the size of level 0, while the bytes cover the levels summed above. A
            // new key starts from a zeroed group.
            GlObjectGroup& g = census[{"texture", unsigned(format), w0, h0, levels}];
            ++g.count;
            g.bytes += bytes;
        } else if (gl.glIsBuffer(name)) {
            // 64 bits wide, so a buffer of 2 GiB or more keeps its size.
            GLint64 size = 0;
            gl.glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
            if (size <= 0)
                continue;
            // Buffers of a mebibyte or more are grouped by their size in kibibytes, the rest together.
            const int kib = size >= (1 << 20) ? int(size >> 10) : 0;
            // The kibibytes go in the key's width slot: 3000000 bytes gives 2929, and 1048575
            // bytes gives 0, the mark of the shared group that printGlCensus labels as under 1
            // MiB.
            GlObjectGroup& g = census[{"buffer", 0u, kib, 0, 0}];
            ++g.count;
            g.bytes += uint64_t(size);
        }
        if (gl.glIsRenderbuffer(name)) {
            GLint format = 0, w = 0, h = 0, samples = 0, bits = 0, part = 0;
            gl.glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
            gl.glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_WIDTH, &w);
            gl.glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_HEIGHT, &h);
            gl.glGetNamedRenderbufferParameteriv(name, GL_RENDERBUFFER_SAMPLES, &samples);
            for (GLenum q : {GL_RENDERBUFFER_RED_SIZE, GL_RENDERBUFFER_GREEN_SIZE, GL_RENDERBUFFER_BLUE_SIZE,
                             GL_RENDERBUFFER_ALPHA_SIZE, GL_RENDERBUFFER_DEPTH_SIZE, GL_RENDERBUFFER_STENCIL_SIZE}) {
                part = 0;
                gl.glGetNamedRenderbufferParameteriv(name, q, &part);
                bits += part;
            }
            GlObjectGroup& g = census[{"renderbuffer", unsigned(format), w, h, 1}];
            ++g.count;
            // A renderbuffer without multisampling reports 0 samples and counts as one. With 4
            // samples, 1920 x 1080 at 32 bits takes 33177600 bytes.
            g.bytes += uint64_t(w) * uint64_t(h) * uint64_t(std::max(samples, 1)) * uint64_t(bits) / 8u;
        }
    }
    return census;
}

// minSide is compared with the width only. Buffers are always included, because their width slot
// holds kibibytes rather than texels.
inline uint64_t censusBytes(const GlCensus& census, int minSide = 0)
{
    uint64_t total = 0;
    for (const auto& [key, group] : census) {
        if (std::get<2>(key) >= minSide || std::get<0>(key) == "buffer")
            total += group.bytes;
    }
    return total;
}

// Prints the groups whose objects are at least `minSide` texels wide (every buffer object is
// counted in one line), and `since`'s difference when given.
inline void printGlCensus(const GlCensus& census, int minSide, const GlCensus* since = nullptr)
{
    uint64_t small = 0;
    int smallCount = 0;
    for (const auto& [key, group] : census) {
        const auto& [kind, format, w, h, levels] = key;
        if (kind != "buffer" && w < minSide) {
            small += group.bytes;
            smallCount += group.count;
            continue;
        }
        int before = 0;
        if (since) {
            const auto it = since->find(key);
            // A key the baseline lacks counts as 0 before. Groups are compared by object count: 2
            // before and 5 now prints (+3), and an equal count prints nothing.
            before = it == since->end() ? 0 : it->second.count;
            if (before == group.count)
                continue;
        }
        if (kind == "buffer")
            std::printf("    %-12s %s %-12s x%-3d %14llu bytes", kind.c_str(), w > 0 ? "of" : "under",
                        w > 0 ? (std::to_string(w) + " KiB").c_str() : "1 MiB", group.count,
                        static_cast<unsigned long long>(group.bytes));
        else
            std::printf("    %-12s %-9s %5d x %-5d levels %2d  x%-3d %14llu bytes", kind.c_str(), glFormatName(format),
                        w, h, levels, group.count, static_cast<unsigned long long>(group.bytes));
        if (since)
            std::printf("   (%+d)", group.count - before);
        std::printf("\n");
    }
    // The loop above visits only keys present now, so groups that disappeared entirely need this
    // pass over the baseline.
    if (since) {
        for (const auto& [key, group] : *since) {
            if (census.count(key) == 0 && (std::get<0>(key) == "buffer" || std::get<2>(key) >= minSide))
                std::printf("    %-12s %-9s %5d x %-5d levels %2d  gone (%d)\n", std::get<0>(key).c_str(),
                            glFormatName(std::get<1>(key)), std::get<2>(key), std::get<3>(key), std::get<4>(key),
                            group.count);
        }
        // A difference ends here, without the summary of smaller objects and the grand total.
        return;
    }
    std::printf("    %d smaller objects %14llu bytes; all GL objects %llu bytes\n", smallCount,
                static_cast<unsigned long long>(small), static_cast<unsigned long long>(censusBytes(census)));
}

} // namespace tsln::bench
