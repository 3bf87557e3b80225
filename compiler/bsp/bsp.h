// Working records of the BSP stage: map planes, brushes and their sides, index maps, faces and tree nodes.
#pragma once
#include <cstdint>

#include "common/bsp_format.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/kmath.h"

struct winding_t;
struct shader_info_t;
struct map_entity_t;
struct tree_portal_t; // portal records of the portal builder
struct surface_ref_t; // surface references of the surface emitter

constexpr int MAX_BUILD_SIDES = 300;     // sides of the reader's build brush
constexpr float MAX_WORLD_COORD = 65536; // brushes, nodes and windings lie within +-MAX_WORLD_COORD
constexpr int MAX_INDEX_MAP_NAME = 64;   // image and shader names of an index map
constexpr int MAX_INDEX_MAP_OFFSETS = 256;

// One plane of the table; plane n and n ^ 1 are opposites.
struct map_plane_t
{
    vec3_t normal;
    vec_t dist;    // normal . p = dist
    int type;      // 0, 1, 2 along x, y, z; 3 otherwise
    int hashChain; // next plane of the same hash bucket, -1 at the end
    int counter;   // times the face BSP chose this plane as a split
};

struct brush_side_t
{
    int planenum;
    int outputNum;      // compiled brush side, -1 when not emitted
    float texMat[2][3]; // brush-primitive texture matrix
    float vecs[2][4];   // old-form texture vectors
    winding_t *winding;
    winding_t *visibleHull; // the part facing empty space (side surfaces)
    shader_info_t *shaderInfo;
    int contentFlags, surfaceFlags, compileFlags, value;
    bool visible, bevel, culled;
};

// A node of a draw surface's list of the sides it was made from.
struct side_link_t
{
    side_link_t *next;
    brush_side_t *side;
};

// Index (alpha) map of an entity, shared by its brushes and patches.
struct index_map_t
{
    int w, h, numLayers;
    char name[MAX_INDEX_MAP_NAME];
    char shader[MAX_INDEX_MAP_NAME];
    float offsets[MAX_INDEX_MAP_OFFSETS];
    uint8_t *pixels; // w * h bytes, each below numLayers
};

// A convex brush; allocated with room for maxSides sides (AllocBrush).
struct map_brush_t
{
    map_brush_t *next;
    map_brush_t *nextColorModBrush;
    map_brush_t *original; // the read brush this one was copied or split from (itself for a read brush)
    int entityNum;         // map entity number
    int brushNum;          // source brush number within the entity
    int outputNum;         // compiled brush, set when emitted
    int castShadows, recvShadows;
    shader_info_t *contentShader;
    shader_info_t *celShader;
    float lightmapScale;
    vec3_t eMins, eMaxs; // entity bounds
    index_map_t *im;
    int contentFlags, compileFlags;
    bool detail, opaque;
    int portalAreas[2]; // area numbers of an area portal, -1 when unset
    vec3_t mins, maxs;
    int numsides;
    int maxSides; // room allocated for sides
    brush_side_t sides[];
};

// A structural face for the face BSP.
struct split_face_t
{
    split_face_t *next;
    int planenum; // always the even plane of its pair
    int priority;
    bool checked; // visited while choosing a split
    int compileFlags;
    winding_t *w;
};

// One node of the BSP tree, interior node or leaf.
struct tree_node_t
{
    int planenum; // -1 for a leaf
    tree_node_t *parent;
    vec3_t mins, maxs;
    tree_node_t *children[2]; // front, back
    int compileFlags;         // of the split plane's face (hint, antiportal)
    int tinyportals;
    vec3_t referencepoint;
    map_brush_t *volume; // the node's volume while portals are built

    // leaf data
    bool opaque, areaportal, skybox, sky;
    int cluster, area;
    map_brush_t *brushlist;
    surface_ref_t *drawSurfReferences;
    int occupied; // flood distance, 0 when no flood got there
    map_entity_t *occupant;
    tree_portal_t *portals;
};

struct bsp_tree_t
{
    tree_node_t *headnode;
    tree_node_t outside_node; // everything outside the tree bounds
    vec3_t mins, maxs;
};
