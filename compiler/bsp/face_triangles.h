// Triangles of planar faces and decals: the strip through the lowest vertex, or a fan round the centroid.
#pragma once

struct map_draw_surf_t;

constexpr int MAX_FACE_INDEXES = 1024; // a stripped face may not need more

// Indexes of the first rotation whose strip has no degenerate triangle, else FanFaceFromCentroid.
void StripFaceIntoTriangles(map_draw_surf_t *surface);
// Puts an averaged centre vertex first and fans the rim round it.
void FanFaceFromCentroid(map_draw_surf_t *surface);
