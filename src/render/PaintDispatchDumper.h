#pragma once

#include <cstddef>
#include <cstdint>

// Switchable text log of what each paint dispatch sent to the paint shader and what each stroke
// record write stored, so that live painting, replay and the recorded recipe of one stroke can be
// set side by side. Off unless TSLN_DUMP_PAINT_DISPATCH is set; the log is "paint_dispatch.log" in
// the application's folder (the working folder when that is unknown or not writable), truncated by
// the first block of each run. Every block is written whole under one process-wide mutex and flushed.
namespace tsln::diag {

// The paint uniforms of one dispatch, as the log prints them.
struct DumpUbo
{
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float hardness = 0.0f;
    int32_t doMasking = 0;
    int32_t falloff = 0;
    int32_t backFaceCull = 0;
    int32_t depthOcclusion = 0;
    uint32_t viewProj_crc = 0; // crc32 of the 64 bytes of the column-major view-projection
    float cameraPos[3] = {0.0f, 0.0f, 0.0f};
    int32_t targetTextureSize = 0;
};

// One dab instance.
struct DumpDab
{
    float prev[3] = {0.0f, 0.0f, 0.0f};
    float curr[3] = {0.0f, 0.0f, 0.0f};
    float r3d = 0.0f;
    float op = 0.0f;
};

// True when TSLN_DUMP_PAINT_DISPATCH is set, not empty and not exactly "0". Read once per process;
// later changes of the environment are not seen. Callers test it before building a block's data.
bool dumpEnabled();

// CRC-32 of zlib and PNG (reflected, polynomial 0xEDB88320); 0 for an empty buffer.
uint32_t crc32(const void* data, size_t len);

// One DISPATCH block with tag "LIVE" or "REPLAY"; nothing when the log is off. A null `dabs`
// writes no instance lines.
void dumpDispatch(const char* tag, uint32_t strokeId, uint32_t layerId, int channelIndex, bool toMask,
                  size_t groupSize, const DumpUbo& ubo, const DumpDab* dabs, size_t count);

// One RECORD-WRITE block for a stroke record about to take index `idx` in its layer's recipe.
void dumpRecordWrite(uint32_t strokeId, uint32_t layerId, int channelIndex, bool toMask, size_t idx,
                     const DumpDab& dab, float hard, int doMasking, int falloff, bool hasCamera);

} // namespace tsln::diag
