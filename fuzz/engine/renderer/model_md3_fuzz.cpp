// Fuzz harness: check an MD3 file given as bytes, and where it is accepted, read every
// frame, tag, surface, shader, triangle and vertex the checks vouch for.
#include <cstdint>
#include <cstring>

#include "engine/renderer/front/models.h"
#include "fuzz/engine/renderer/decoder_harness.h"

static volatile unsigned harness_sink; // wraps: only the reads matter

static void Harness_WalkMD3(const uint8_t *data)
{
    md3_header_t h;
    memcpy(&h, data, sizeof(h));
    for (int i = 0; i < h.numFrames; i++)
        harness_sink = harness_sink + (data[h.ofsFrames + i * (int)sizeof(md3_frame_t) + 55]);
    if (h.numTags)
        harness_sink =
            harness_sink + (data[h.ofsTags + h.numFrames * h.numTags * (int)sizeof(md3_tag_t) - 1]);
    const uint8_t *at = data + h.ofsSurfaces;
    for (int i = 0; i < h.numSurfaces; i++)
    {
        md3_surface_t s;
        memcpy(&s, at, sizeof(s));
        for (int t = 0; t < s.numTriangles * 3; t++)
        {
            int32_t index;
            memcpy(&index, at + s.ofsTriangles + t * 4, 4);
            harness_sink = harness_sink + (at[s.ofsSt + index * 8 + 7]);
            harness_sink =
                harness_sink + (at[s.ofsXyzNormals + ((h.numFrames - 1) * s.numVerts + index) * 8 + 7]);
        }
        for (int k = 0; k < s.numShaders; k++)
            harness_sink = harness_sink + (at[s.ofsShaders + k * (int)sizeof(md3_shader_t) + 67]);
        at += s.ofsEnd;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return Harness_CheckThenWalk(R_CheckMD3, Harness_WalkMD3, data, size);
}
