#pragma once

#include <QImage>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

namespace tiles {

// A ring of persistently mapped pixel-unpack buffers. The CPU writes an upload into the next slot
// while the GPU may still be transferring earlier ones; a slot is rewritten only after the fence of
// its previous transfer has signalled. Use: acquire, write, submitUpload, one slot at a time.
// A slot's buffer is made when the slot is first acquired, as large as that upload, and made again
// larger when a later upload does not fit it: a ring nobody uploads through holds no memory, and
// one that carries small canvases holds small slots.
class PboRing
{
public:
    // A ring of slotCount slots of up to slotSize bytes, none made yet. No slots at all (empty
    // `buffers`) when slotCount <= 0, slotSize is 0 or larger than a GL buffer can be given, or gl
    // is null; callers treat an empty `buffers` as an allocation failure.
    PboRing(QOpenGLFunctions_4_5_Core* gl, int slotCount, uint64_t slotSize);
    ~PboRing();
    PboRing(const PboRing&) = delete;
    PboRing& operator=(const PboRing&) = delete;

    // The mapped memory of the next slot for an upload of `bytes`, after the GPU has finished with
    // it, the slot made or grown to hold `bytes` first; null when the request is too large, the ring
    // is empty, a slot is still acquired or the slot's buffer cannot be made.
    void* acquire(uint64_t bytes);
    // Copies the acquired slot into a rectangle of level 0 of `texture` (nothing when the rectangle
    // is empty), fences the slot and moves on to the next one. The caller sets the unpack state.
    void submitUpload(GLuint texture, int x, int y, int width, int height, GLenum format, GLenum type);
    // Frees the buffer of every slot whose transfer has finished (none is waited for), so that a ring
    // between bursts of uploads holds no memory; a freed slot is made again at its next acquire.
    // True when no slot holds a buffer afterwards.
    bool releaseIdleSlots();
    // Bytes of the slots' buffers.
    uint64_t heldBytes() const;
    void destroy();

    QOpenGLFunctions_4_5_Core* gl = nullptr;
    int32_t slotCount = 0;
    uint64_t slotSize = 0;
    std::vector<GLuint> buffers;     // 0 until the slot is first acquired
    std::vector<uint64_t> capacity; // bytes of each slot's buffer, 0 for none
    std::vector<void*> mapped;
    std::vector<GLsync> fences;
    std::vector<uint64_t> usedBytes;
    int32_t nextSlot = 0;
    int32_t acquiredSlot = -1;

private:
    // (Re)makes slot `s` with a buffer of `bytes`; false, the slot left empty, when GL gives none.
    bool makeSlot(int32_t s, uint64_t bytes);
    // Unmaps and deletes slot `s`'s buffer, leaving the slot as before its first acquire.
    void dropSlot(int32_t s);
};

} // namespace tiles

// Upload `image` into level 0 of `texture` as resolution x resolution through the ring (stretched
// and converted as the synchronous transfer does). False when the caller must upload another way:
// bad arguments, an image larger than a slot after conversion, or no free slot.
bool asyncUploadRgba8(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int resolution,
                      const QImage& image);
bool asyncUploadR8(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int resolution,
                   const QImage& image);

} // namespace tsln::render
