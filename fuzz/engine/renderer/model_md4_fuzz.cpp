// Fuzz harness: check an MD4 file given as bytes, and where it is accepted, read every
// frame, level, surface, vertex weight and triangle the checks vouch for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/renderer/front/models.h"
#include "fuzz/engine/renderer/decoder_harness.h"

// Walks an accepted MD4 file by its own offsets and touches the last byte of many records, so that
// a bound the check missed becomes a read out of range. The check must pass first, since the walk
// trusts the counts and offsets it finds. Control goes from header to levels to surfaces, and the
// volatile sink keeps the reads from being optimised away.
static volatile unsigned harness_sink; // wraps: only the reads matter

static void Harness_WalkMD4Surface(const uint8_t *data, const uint8_t *at, int numBones)
{
    md4_surface_t s;
    memcpy(&s, at, sizeof(s));
    harness_sink = harness_sink + (data[(at + s.ofsHeader - data)]);
    const uint8_t *v = at + s.ofsVerts;
    for (int i = 0; i < s.numVerts; i++)
    {
        md4_vertex_t vertex;
        memcpy(&vertex, v, sizeof(vertex));
        v += sizeof(vertex);
        // Vertices vary in length: each is followed by its own weights, so v must step past them
        // to reach the next vertex.
        for (int w = 0; w < vertex.numWeights; w++, v += sizeof(md4_weight_t))
        {
            int32_t bone;
            memcpy(&bone, v, 4);
            harness_sink = harness_sink + (bone < numBones ? v[19] : 0);
        }
    }
    for (int t = 0; t < s.numTriangles * 3; t++)
        harness_sink = harness_sink + (at[s.ofsTriangles + t * 4 + 3]);
}

static void Harness_WalkMD4(const uint8_t *data)
{
    md4_header_t h;
    memcpy(&h, data, sizeof(h));
    // Last byte of the frame array: 2 frames of 100 bytes at offset 96 give byte 295.
    harness_sink = harness_sink + (data[h.ofsFrames + h.numFrames * R_MD4FrameSize(h.numBones) - 1]);
    const uint8_t *lod = data + h.ofsLODs;
    for (int l = 0; l < h.numLODs; l++)
    {
        md4_lod_t level;
        memcpy(&level, lod, sizeof(level));
        const uint8_t *at = lod + level.ofsSurfaces;
        for (int i = 0; i < level.numSurfaces; i++)
        {
            Harness_WalkMD4Surface(data, at, h.numBones);
            int32_t surfaceSize;
            memcpy(&surfaceSize, at + offsetof(md4_surface_t, ofsEnd), 4);
            at += surfaceSize;
        }
        lod += level.ofsEnd;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return Harness_CheckThenWalk(R_CheckMD4, Harness_WalkMD4, data, size);
}
