/*
 * Uploads images to textures through persistently mapped buffers used in turn, so that the CPU can
 * move on while the GPU copies. An image is made square and converted, copied into the slot that
 * acquire hands out, and sent by submitUpload, which fences the slot. The slot index recorded by
 * acquire links the two calls: while it is set, no other slot can be taken. The vectors run
 * parallel, indexed by slot number.
 */
#include "render/PboRing.h"

#include "render/GlBufferSize.h"
#include "render/PixelStoreScope.h"
#include "render/TextureTransfer.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace tsln::render {

namespace tiles {

namespace {

// Storage and mapping share these flags because GL requires the mapping's access bits to be
// present in the storage. Coherent mapping lets CPU writes reach the GPU without an explicit
// flush.
constexpr GLbitfield kMapFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
constexpr GLuint64 kFenceWarnNs = 100'000'000; // 100 ms

} // namespace

PboRing::PboRing(QOpenGLFunctions_4_5_Core* gl_, int slotCount_, uint64_t slotSize_)
    : gl(gl_), slotCount(slotCount_), slotSize(slotSize_)
{
    if (slotCount <= 0 || slotSize == 0 || !gl || !glBufferSizeFits(slotSize, "PboRing", "a slot"))
        return;
    const size_t n = size_t(slotCount);
    buffers.assign(n, 0);
    capacity.assign(n, 0);
    mapped.assign(n, nullptr);
    fences.assign(n, nullptr);
    usedBytes.assign(n, 0);
}

void PboRing::dropSlot(int32_t s)
{
    GLuint& buffer = buffers[size_t(s)];
    if (buffer != 0) {
        if (mapped[size_t(s)])
            gl->glUnmapNamedBuffer(buffer);
        gl->glDeleteBuffers(1, &buffer);
        buffer = 0;
    }
    mapped[size_t(s)] = nullptr;
    capacity[size_t(s)] = 0;
}

bool PboRing::makeSlot(int32_t s, uint64_t bytes)
{
    // Immutable storage cannot be resized, so growing a slot means deleting its buffer and making
    // another; the old contents are not carried over.
    dropSlot(s);
    GLuint& buffer = buffers[size_t(s)];
    gl->glCreateBuffers(1, &buffer);
    if (buffer == 0)
        return false;
    gl->glNamedBufferStorage(buffer, GLsizeiptr(bytes), nullptr, kMapFlags);
    mapped[size_t(s)] = gl->glMapNamedBufferRange(buffer, 0, GLsizeiptr(bytes), kMapFlags);
    if (!mapped[size_t(s)]) {
        // A slot that cannot be written stays empty: the caller uploads another way.
        gl->glDeleteBuffers(1, &buffer);
        buffer = 0;
        return false;
    }
    capacity[size_t(s)] = bytes;
    return true;
}

PboRing::~PboRing()
{
    destroy();
}

void* PboRing::acquire(uint64_t bytes)
{
    if (!gl || buffers.empty() || bytes > slotSize || acquiredSlot != -1)
        return nullptr;
    const int32_t s = nextSlot;
    GLsync& fence = fences[size_t(s)];
    // The flush bit sends the fence to the GPU, without which the wait might never end. After 100
    // ms a warning is logged and the wait resumes with no practical limit, so a slow GPU stalls
    // the caller here instead of having its source data overwritten.
    if (fence) {
        GLenum status = gl->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWarnNs);
        if (status == GL_TIMEOUT_EXPIRED) {
            qWarning("PboRing: 100ms timeout waiting for slot %d; GPU is behind CPU upload pace", s);
            status = gl->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        }
        // Without a usable fence the only safe wait is for everything.
        if (status == GL_WAIT_FAILED)
            gl->glFinish();
        gl->glDeleteSync(fence);
        fence = nullptr;
    }
    // The GPU is done with the slot, so its buffer can be replaced by a larger one.
    if (const uint64_t need = std::max<uint64_t>(bytes, 1); capacity[size_t(s)] < need && !makeSlot(s, need))
        return nullptr;
    // nextSlot stays put until submitUpload, so a failure above leaves nothing acquired and the
    // next call tries the same slot.
    acquiredSlot = s;
    usedBytes[size_t(s)] = bytes;
    return mapped[size_t(s)];
}

void PboRing::submitUpload(GLuint texture, int x, int y, int width, int height, GLenum format, GLenum type)
{
    if (!gl || acquiredSlot < 0)
        return;
    const int32_t s = acquiredSlot;
    // An empty rectangle skips the copy, but the slot is still fenced and handed back; otherwise
    // acquire would refuse later requests.
    if (width >= 1 && height >= 1) {
        GLint previous = 0;
        gl->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previous);
        gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[size_t(s)]);
        // With an unpack buffer bound, the null pointer means byte offset 0 in that buffer.
        gl->glTextureSubImage2D(texture, 0, x, y, width, height, format, type, nullptr);
        gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(previous));
    }
    fences[size_t(s)] = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    acquiredSlot = -1;
    nextSlot = (s + 1) % slotCount;
}

bool PboRing::releaseIdleSlots()
{
    if (!gl)
        return true;
    bool empty = true;
    for (int32_t s = 0; s < int32_t(buffers.size()); ++s) {
        if (buffers[size_t(s)] == 0)
            continue;
        GLsync& fence = fences[size_t(s)];
        // The caller may still be writing through this slot's mapped pointer.
        if (s == acquiredSlot) {
            empty = false;
            continue;
        }
        if (fence) {
            // A zero timeout polls, and the flush bit lets a later poll succeed even if nothing
            // else flushes the commands.
            const GLenum status = gl->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
            if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
                empty = false;
                continue;
            }
            gl->glDeleteSync(fence);
            fence = nullptr;
        }
        dropSlot(s);
        usedBytes[size_t(s)] = 0;
    }
    return empty;
}

uint64_t PboRing::heldBytes() const
{
    uint64_t bytes = 0;
    for (const uint64_t c : capacity)
        bytes += c;
    return bytes;
}

// Empties the vectors, so acquire returns null from then on and a second call, such as the
// destructor's, finds nothing to free. Pointers handed out by acquire become invalid.
void PboRing::destroy()
{
    if (!gl)
        return;
    for (GLsync& fence : fences) {
        if (fence)
            gl->glDeleteSync(fence);
        fence = nullptr;
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i] != 0 && mapped[i])
            gl->glUnmapNamedBuffer(buffers[i]);
    }
    if (!buffers.empty())
        gl->glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    buffers.clear();
    capacity.clear();
    mapped.clear();
    fences.clear();
    usedBytes.clear();
    acquiredSlot = -1;
}

} // namespace tiles

namespace {

bool asyncUpload(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int resolution,
                 const QImage& image, QImage::Format format, GLenum glFormat, int bytesPerTexel)
{
    if (!gl || !ring || texture == 0 || resolution <= 0 || image.isNull())
        return false;
    const QImage square = TextureTransfer::toSquare(image, resolution, format);
    // The size includes line padding: a grey image 50 texels wide has 52-byte lines, so it needs
    // 2600 bytes rather than 2500.
    if (square.isNull() || uint64_t(square.sizeInBytes()) > ring->slotSize)
        return false;
    void* slot = ring->acquire(uint64_t(square.sizeInBytes()));
    if (!slot)
        return false;
    std::memcpy(slot, square.constBits(), size_t(square.sizeInBytes()));
    // The slot holds the image's lines with their padding; the row length says how far apart they are.
    PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1,
                          PixelStoreScope::rowLengthOf(square.bytesPerLine(), bytesPerTexel));
    // The scope above must come first: it unbinds the caller's unpack buffer, then submitUpload
    // binds the slot's buffer and goes back to none. The caller's binding returns when the scope
    // ends.
    ring->submitUpload(texture, 0, 0, resolution, resolution, glFormat, GL_UNSIGNED_BYTE);
    return true;
}

} // namespace

bool asyncUploadRgba8(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int resolution,
                      const QImage& image)
{
    return asyncUpload(gl, ring, texture, resolution, image, QImage::Format_RGBA8888, GL_RGBA, 4);
}

bool asyncUploadR8(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int resolution,
                   const QImage& image)
{
    return asyncUpload(gl, ring, texture, resolution, image, QImage::Format_Grayscale8, GL_RED, 1);
}

} // namespace tsln::render
