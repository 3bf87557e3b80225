// The sky's working state: the visible bounds on the six cube sides and the cloud texture
// coordinates of the last cloud height, and the clipping steps tests drive directly.
#pragma once

constexpr int SKY_SUBDIVISIONS = 2;
constexpr int SKY_HALF_SUBDIVISIONS = SKY_SUBDIVISIONS / 2;

struct rb_sky_state_t
{
    float mins[2][6], maxs[2][6]; // [s or t][side]
    float clampMin, clampMax;
    float cloudTexCoords[6][SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][2];
};
extern rb_sky_state_t rb_sky;

// The triangles of tess into the bounds.
void RB_ClipSkyTriangles();
// The cloud layer into tess for the shader's stages.
void RB_BuildCloudData();
