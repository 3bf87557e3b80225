// The MD3 and MD4 records as they are kept in memory after loading, and a registered model.
#pragma once
#include <cstdint>

#include "engine/shared/ref_model_records.h"

struct brush_model_t;

constexpr int MAX_MODELS = 1024;
constexpr int MODEL_NAME_LENGTH = 64;
constexpr int MD3_MAX_LODS = 3;
constexpr int MD3_MAX_VERTS = 1000;
constexpr int MD3_MAX_TRIANGLES = 2000;

constexpr int32_t MD3_IDENT = 'X' | ('M' << 8) | ('D' << 16) | ('3' << 24);
constexpr int32_t MD3_VERSION = 15;
constexpr int32_t MD4_IDENT = 'X' | ('M' << 8) | ('D' << 16) | ('4' << 24);
constexpr int32_t MD4_VERSION = 1;

// Kinds of a registered model.
enum
{
    MOD_BAD = 0,
    MOD_BRUSH = 1,
    MOD_MD3 = 2,
    MOD_MD4 = 3,
};

struct md3_header_t
{
    int32_t ident;
    int32_t version;
    char name[64];
    int32_t flags;
    int32_t numFrames;
    int32_t numTags; // per frame
    int32_t numSurfaces;
    int32_t numSkins;
    int32_t ofsFrames;
    int32_t ofsTags;
    int32_t ofsSurfaces;
    int32_t ofsEnd;
};
static_assert(sizeof(md3_header_t) == 108, "file layout");

struct md3_frame_t
{
    float bounds[2][3];
    float localOrigin[3];
    float radius;
    char name[16];
};
static_assert(sizeof(md3_frame_t) == 56, "file layout");

struct md3_tag_t
{
    char name[64];
    float origin[3];
    float axis[3][3];
};
static_assert(sizeof(md3_tag_t) == 112, "file layout");

// Offsets inside a surface count from the surface's start.
struct md3_surface_t
{
    int32_t ident; // ST_MD3 once loaded
    char name[64];
    int32_t flags;
    int32_t numFrames;
    int32_t numShaders;
    int32_t numVerts;
    int32_t numTriangles;
    int32_t ofsTriangles;
    int32_t ofsShaders;
    int32_t ofsSt;
    int32_t ofsXyzNormals;
    int32_t ofsEnd;
};
static_assert(sizeof(md3_surface_t) == 108, "file layout");

struct md3_shader_t
{
    char name[64];
    int32_t shaderIndex; // handle, set at load
};
static_assert(sizeof(md3_shader_t) == 68, "file layout");

struct md3_xyz_normal_t
{
    int16_t xyz[3]; // units of 1/64
    int16_t normal;
};
static_assert(sizeof(md3_xyz_normal_t) == 8, "file layout");

struct md4_header_t
{
    int32_t ident;
    int32_t version;
    char name[64];
    int32_t numFrames;
    int32_t numBones;
    int32_t unused;
    int32_t ofsFrames;
    int32_t numLODs;
    int32_t ofsLODs;
    int32_t ofsEnd;
};
static_assert(sizeof(md4_header_t) == 100, "file layout");

struct md4_bone_t
{
    float matrix[3][4]; // rotation in the first three columns, translation in the fourth
};
static_assert(sizeof(md4_bone_t) == 48, "file layout");

// Followed by numBones bones.
struct md4_frame_t
{
    float bounds[2][3];
    float localOrigin[3];
    float radius;
};
static_assert(sizeof(md4_frame_t) == 40, "file layout");

struct md4_lod_t
{
    int32_t numSurfaces;
    int32_t ofsSurfaces;
    int32_t ofsEnd;
};
static_assert(sizeof(md4_lod_t) == 12, "file layout");

struct md4_surface_t
{
    int32_t ident; // ST_MD4 once loaded
    char name[64];
    char shader[64];
    int32_t shaderIndex;
    int32_t ofsHeader; // back to the file's start
    int32_t numVerts;
    int32_t ofsVerts;
    int32_t numTriangles;
    int32_t ofsTriangles;
    int32_t numBoneReferences;
    int32_t ofsBoneReferences;
    int32_t ofsEnd;
};
static_assert(sizeof(md4_surface_t) == 168, "file layout");

struct md4_weight_t
{
    int32_t boneIndex;
    float boneWeight;
    float offset[3];
};
static_assert(sizeof(md4_weight_t) == 20, "file layout");

// Followed by numWeights weights.
struct md4_vertex_t
{
    float normal[3];
    float texCoords[2];
    int32_t numWeights;
};
static_assert(sizeof(md4_vertex_t) == 24, "file layout");

inline int R_MD4FrameSize(int numBones)
{
    return (int)sizeof(md4_frame_t) + numBones * (int)sizeof(md4_bone_t);
}

struct model_def_t
{
    char name[MODEL_NAME_LENGTH];
    int type; // MOD_*
    int index;
    int dataSize;
    brush_model_t *brushModel;
    md3_header_t *md3[MD3_MAX_LODS]; // finest first
    md4_header_t *md4;
    int numLods;
};
