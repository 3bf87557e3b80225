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

// Whether a map load builds static batches: r_ext_vertex_buffer_object is set and the GL has
// buffer objects to draw them from.
bool R_StaticBuffersWanted();
// Whether a surface of this shader becomes a batch: the shader is marked for the static buffers
// and the load took the arrays.
bool R_ShaderUsesStaticBuffer(const render_shader_t *shader);
// Takes the temporary arrays for a map load: the room the map's surfaces could ask for, at
// most r_maxstaticverts of each.
void R_BeginStaticArrays(int64_t vertexesWanted, int64_t indexesWanted);
// Frees the temporary arrays; the batch records and the GL buffers stay.
void R_EndStaticArrays();
// The first index and vertex of a new batch; a drop error when the arrays are full.
void R_ReserveStaticRange(int numIndexes, int numVertexes, int *firstIndex, int *firstVertex);
// A batch record on the hunk with its range reserved; its vertexes and indexes are the caller's
// to fill.
static_batch_t *R_NewStaticBatch(render_shader_t *shader, int numIndexes, int numVertexes);
// A batch holding the mesh at full resolution, two triangles a cell.
static_batch_t *R_BatchFromGrid(const grid_mesh_t *mesh, render_shader_t *shader);
// Merges batches of one shader (in one brush model, and with mode 2 in a shared leaf),
// compacts the arrays and sets the centres.
void R_MergeStaticBatches();
// Tangent frames of every triangle of the static arrays.
void R_ComputeStaticTangents();
// Uploads the two arrays into GL vertex and index buffers.
void R_CreateStaticBuffers();
