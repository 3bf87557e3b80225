// Building the static world batches while the map loads: the arrays, the batch records, their
// merging and the upload.
#pragma once
#include "engine/renderer/shared/static_batch_records.h"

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
