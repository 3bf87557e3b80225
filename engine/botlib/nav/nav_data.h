// The navigation world: its fourteen tables, flag words and the file reader and writer.
#pragma once
#include <cstdint>

#include "common/vec3.h"
#include "engine/shared/botlib_records.h"

constexpr char AAS_FILE_IDENT[4] = {'E', 'A', 'A', 'S'};
constexpr int AAS_FILE_VERSION = 5;
constexpr int AAS_FILE_VERSION_PLAIN = 4;
constexpr int AAS_HEADER_SCRAMBLE = 119; // shared with the tools that make navigation files
constexpr int AAS_LUMPS = 14;
constexpr int AAS_HEADER_SIZE = 124;
constexpr int AAS_SCRAMBLED_BYTES = 116;

enum
{
    AASLUMP_BBOXES,
    AASLUMP_VERTEXES,
    AASLUMP_PLANES,
    AASLUMP_EDGES,
    AASLUMP_EDGEINDEX,
    AASLUMP_FACES,
    AASLUMP_FACEINDEX,
    AASLUMP_AREAS,
    AASLUMP_AREASETTINGS,
    AASLUMP_REACHABILITY,
    AASLUMP_NODES,
    AASLUMP_PORTALS,
    AASLUMP_PORTALINDEX,
    AASLUMP_CLUSTERS,
};

// Travel kinds (low 24 bits of a reachability's travel type word).
enum
{
    TRAVEL_INVALID = 1,
    TRAVEL_WALK = 2,
    TRAVEL_CROUCH = 3,
    TRAVEL_BARRIERJUMP = 4,
    TRAVEL_JUMP = 5,
    TRAVEL_LADDER = 6,
    TRAVEL_WALKOFFLEDGE = 7,
    TRAVEL_SWIM = 8,
    TRAVEL_WATERJUMP = 9,
    TRAVEL_TELEPORT = 10,
    TRAVEL_ELEVATOR = 11,
    TRAVEL_ROCKETJUMP = 12,
    TRAVEL_ZDRJUMP = 13,
    TRAVEL_GRAPPLEHOOK = 14,
    TRAVEL_JUMPPAD = 18,
    TRAVEL_FUNCBOB = 19,
    TRAVELTYPE_MASK = 0xFFFFFF,
    TRAVELFLAG_NOTTEAM1 = 0x1000000,
    TRAVELFLAG_NOTTEAM2 = 0x2000000,
};

// Area contents.
enum
{
    AREACONTENTS_WATER = 0x1,
    AREACONTENTS_LAVA = 0x2,
    AREACONTENTS_SLIME = 0x4,
    AREACONTENTS_CLUSTERPORTAL = 0x8,
    AREACONTENTS_ROUTEPORTAL = 0x20,
    AREACONTENTS_TELEPORTER = 0x40,
    AREACONTENTS_JUMPPAD = 0x80,
    AREACONTENTS_DONOTENTER = 0x100,
    AREACONTENTS_VIEWPORTAL = 0x200,
    AREACONTENTS_NOTTEAM1 = 0x800,
    AREACONTENTS_NOTTEAM2 = 0x1000,
};

// Area flags.
enum
{
    AREA_GROUNDED = 0x1,
    AREA_LADDER = 0x2,
    AREA_LIQUID = 0x4,
    AREA_DISABLED = 0x8,
    AREA_BRIDGE = 0x10,
    AREA_WEAPONJUMP = 0x2000,
};

// Presence types.
enum
{
    PRESENCE_NONE = 1,
    PRESENCE_NORMAL = 2,
    PRESENCE_CROUCH = 4,
};

// Face flags.
enum
{
    FACE_SOLID = 0x1,
    FACE_LADDER = 0x2,
    FACE_GROUND = 0x4,
};

// The travel flag routing tests for a travel type word.
int AAS_TravelFlagForType(int traveltype);

struct aas_bbox_t
{
    int32_t words[8]; // opaque, carried unchanged
};

struct aas_point_t
{
    vec3_t v;
};

struct aas_split_plane_t
{
    vec3_t normal;
    float dist;
    int32_t type;
};

struct aas_edge_rec_t
{
    int32_t v[2];
};

typedef int32_t aas_edgeindex_t;
typedef int32_t aas_faceindex_t;
typedef int32_t aas_portalindex_t;

struct aas_face_rec_t
{
    int32_t planenum;
    int32_t faceflags;
    int32_t numedges;
    int32_t firstedge;
    int32_t frontarea;
    int32_t backarea;
};

struct aas_area_rec_t
{
    int32_t areanum;
    int32_t numfaces;
    int32_t firstface;
    vec3_t mins;
    vec3_t maxs;
    vec3_t center;
};

struct aas_area_traits_t
{
    int32_t contents;
    int32_t areaflags;
    int32_t presencetype;
    int32_t cluster;
    int32_t clusterareanum;
    int32_t numreachableareas;
    int32_t firstreachablearea;
};

struct aas_reach_t
{
    int32_t areanum;
    int32_t facenum;
    int32_t edgenum;
    vec3_t start;
    vec3_t end;
    int32_t traveltype;
    uint16_t traveltime;
    uint8_t pad[2]; // zero when computed, kept as read
};

struct aas_tree_node_t
{
    int32_t planenum;
    int32_t children[2]; // front, back: > 0 node, < 0 minus an area, 0 solid
};

struct aas_portal_rec_t
{
    int32_t areanum;
    int32_t frontcluster;
    int32_t backcluster;
    int32_t clusterareanum[2];
};

struct aas_cluster_rec_t
{
    int32_t numareas;
    int32_t numreachabilityareas;
    int32_t numportals;
    int32_t firstportal;
};

static_assert(sizeof(aas_bbox_t) == 32 && sizeof(aas_point_t) == 12 && sizeof(aas_split_plane_t) == 20);
static_assert(sizeof(aas_edge_rec_t) == 8 && sizeof(aas_face_rec_t) == 24 && sizeof(aas_area_rec_t) == 48);
static_assert(sizeof(aas_area_traits_t) == 28 && sizeof(aas_reach_t) == 44 && sizeof(aas_tree_node_t) == 12);
static_assert(sizeof(aas_portal_rec_t) == 20 && sizeof(aas_cluster_rec_t) == 16);

// One link of an entity into one area.
struct aas_link_t
{
    int entnum; // -1 for a temporary box
    int areanum;
    aas_link_t *next_ent, *prev_ent;   // in the area's list
    aas_link_t *next_area, *prev_area; // of the same entity
};

struct aas_entity_t
{
    aas_entity_status_t i;
    aas_link_t *areas; // the entity's chain of area links
};

struct aas_world_t
{
    int loaded;
    int initialized;
    int savefile; // needs-write
    int bspchecksum;
    float time;
    int numframes;
    char filename[64];
    char mapname[64];

    int numbboxes;
    aas_bbox_t *bboxes;
    int numvertexes;
    aas_point_t *vertexes;
    int numplanes;
    aas_split_plane_t *planes;
    int numedges;
    aas_edge_rec_t *edges;
    int edgeindexsize;
    aas_edgeindex_t *edgeindex;
    int numfaces;
    aas_face_rec_t *faces;
    int faceindexsize;
    aas_faceindex_t *faceindex;
    int numareas;
    aas_area_rec_t *areas;
    int numareasettings;
    aas_area_traits_t *areasettings;
    int reachabilitysize;
    aas_reach_t *reachability;
    int numnodes;
    aas_tree_node_t *nodes;
    int numportals;
    aas_portal_rec_t *portals;
    int portalindexsize;
    aas_portalindex_t *portalindex;
    int numclusters;
    aas_cluster_rec_t *clusters;

    int reachabilityareas; // reachability progress counter
    int clusteringfailed;  // the world cannot be initialised

    aas_link_t *linkheap;
    int linkheapsize;
    aas_link_t *freelinks;
    aas_link_t **arealinkedentities;

    int maxentities;
    int maxclients;
    aas_entity_t *entities;
};

extern aas_world_t aasworld;

// 0 or a load error code (4-7).
int AAS_ReadNavFile(const char *filename);
// 1 written, 0 failed (open or a short write).
int AAS_StoreNavFile(const char *filename);
void AAS_FreeNavData();
// The scramble step of version-5 headers; its own inverse.
void AAS_ScrambleNavHeader(uint8_t *data, int length);
