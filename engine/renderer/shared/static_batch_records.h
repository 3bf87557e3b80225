// Static world batches: surfaces whose geometry lives in the world's static vertex and index
// buffers, drawn by queueing the record and issuing its index range.
#pragma once
#include <cstdint>

struct render_shader_t;
struct texture_image_t;
struct grid_mesh_t;

// 80 bytes: the layout GL_SelectVertexSource points the attribute arrays at.
struct static_vertex_t
{
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    float tangent[3];
    float binormal[3];
    float color[4]; // bytes / 255
};
static_assert(sizeof(static_vertex_t) == 80, "the static vertex is 20 floats");

struct static_batch_t
{
    int32_t surfaceType; // ST_STATIC_BATCH
    render_shader_t *shader;
    int mergeCount; // -1 before merging
    int numVertexes, numIndexes;
    int firstIndex, firstVertex;
    float center[3];
    texture_image_t *probe;
    int brushModel; // 0 the world, -1 none
};

// The world's static arrays while the map loads, and the GL buffers once uploaded.
struct static_buffers_t
{
    static_vertex_t *vertexes;
    uint32_t *indexes;
    int capacity; // r_maxstaticverts when the arrays were allocated
    // What the arrays hold: no more than the map's surfaces could ask for, within the capacity.
    int vertexRoom, indexRoom;
    int numVertexes, numIndexes;
    uint32_t vertexBuffer, indexBuffer; // GL buffer names, 0 when none
};
extern static_buffers_t r_static;
