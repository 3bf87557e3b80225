// Test fixture: builds compiled maps for the collision model from rooms, doors and leaves.
#include "tests/engine/support/map_builder.h"

#include <cstring>

int MapBuilder_AddShader(test_map_t *map, const char *name, int surfaceFlags, int contents)
{
    bsp_shader_t s = {};
    // The record starts zeroed and the last byte is never copied over, so the name stays
    // terminated. A longer name is cut.
    strncpy(s.name, name, sizeof(s.name) - 1);
    s.surfaceFlags = surfaceFlags;
    s.contentFlags = contents;
    map->shaders.push_back(s);
    return (int)map->shaders.size() - 1;
}

// Adds a new plane on each call, even for equal values, so sides do not share planes. The normal
// is stored as given and is not normalised.
int MapBuilder_AddPlane(test_map_t *map, float nx, float ny, float nz, float dist)
{
    map->planes.push_back({{nx, ny, nz}, dist});
    return (int)map->planes.size() - 1;
}

// Extends the brush added last, because a brush names its sides as one contiguous run. At least
// one brush must exist, and extra sides have to be added before the next brush starts.
void MapBuilder_AddSide(test_map_t *map, float nx, float ny, float nz, float dist, int shader)
{
    map->brushSides.push_back({MapBuilder_AddPlane(map, nx, ny, nz, dist), shader});
    map->brushes.back().numSides++;
}

int MapBuilder_AddBoxBrush(test_map_t *map, const float mins[3], const float maxs[3], int shader)
{
    // Starts with zero sides at the current end of the side list. The AddSide calls below count it
    // up to six.
    map->brushes.push_back({(int)map->brushSides.size(), 0, shader});
    for (int axis = 0; axis < 3; axis++)
    {
        float n[3] = {0, 0, 0};
        n[axis] = -1;
        // Normals point outward and a point is inside when normal dot point is at most dist. The
        // lower side therefore negates the bound: for mins -96 the normal is -1 and dist 96, and x
        // = -64 gives 64, which is inside.
        MapBuilder_AddSide(map, n[0], n[1], n[2], -mins[axis], shader);
        n[axis] = 1;
        MapBuilder_AddSide(map, n[0], n[1], n[2], maxs[axis], shader);
    }
    return (int)map->brushes.size() - 1;
}

// Brushes are listed by number and may appear in several leaves, as those crossing a split plane
// must. The leaf gets no surfaces.
int MapBuilder_AddLeaf(test_map_t *map, int cluster, int area, const std::vector<int> &brushes)
{
    bsp_leaf_t leaf = {};
    leaf.cluster = cluster;
    leaf.area = area;
    // Read before the insertion below, so it is the index where this leaf's own run begins.
    leaf.firstLeafBrush = (int)map->leafBrushes.size();
    leaf.numLeafBrushes = (int)brushes.size();
    leaf.firstLeafSurface = (int)map->leafSurfaces.size();
    map->leafBrushes.insert(map->leafBrushes.end(), brushes.begin(), brushes.end());
    map->leafs.push_back(leaf);
    return (int)map->leafs.size() - 1;
}

// A child of zero or more is a node number, a negative one a leaf in the form of
// MapBuilder_LeafChild. The numbers are not checked, so a child node may be added later, which
// MapBuilder_Strip relies on.
int MapBuilder_AddNode(test_map_t *map, int plane, int front, int back)
{
    bsp_node_t node = {};
    node.planeNum = plane;
    node.children[0] = front;
    node.children[1] = back;
    map->nodes.push_back(node);
    return (int)map->nodes.size() - 1;
}

// Model 0 is the world and an entity's "*1" names model 1, so the world has to be added first. The
// brushes of a model are one contiguous range.
int MapBuilder_AddModel(test_map_t *map, const float mins[3], const float maxs[3], int firstBrush,
                        int numBrushes)
{
    bsp_model_t model = {};
    memcpy(model.mins, mins, sizeof(model.mins));
    memcpy(model.maxs, maxs, sizeof(model.maxs));
    model.firstBrush = firstBrush;
    model.numBrushes = numBrushes;
    map->models.push_back(model);
    return (int)map->models.size() - 1;
}

// Stores the vertices row by row with x running fastest, 16 units apart at z 0: a 3 x 3 patch has
// 9 vertices and spans 0 to 32. It is not entered in any leaf's surface list.
int MapBuilder_AddPatch(test_map_t *map, int width, int height, int shader)
{
    bsp_file_draw_surface_t s = {};
    s.shaderNum = shader;
    s.fogNum = -1;
    s.surfaceType = MST_PATCH;
    // Taken before the loop appends the vertices, so it points at the first of this patch.
    s.firstVert = (int)map->drawVerts.size();
    s.numVerts = width * height;
    s.lightmapNum = -1;
    s.patchWidth = width;
    s.patchHeight = height;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            bsp_file_draw_vert_t v = {};
            v.xyz[0] = 16.0f * x;
            v.xyz[1] = 16.0f * y;
            v.normal[2] = 1;
            map->drawVerts.push_back(v);
        }
    map->drawSurfaces.push_back(s);
    return (int)map->drawSurfaces.size() - 1;
}

// Replaces any earlier visibility data. The rows should hold clusters times rowBytes bytes, which
// is not checked.
void MapBuilder_SetVisibility(test_map_t *map, int clusters, int rowBytes, const std::vector<uint8_t> &rows)
{
    map->visibility.assign(8, 0);
    BSP_PutInt(&map->visibility[0], clusters);
    BSP_PutInt(&map->visibility[4], rowBytes);
    map->visibility.insert(map->visibility.end(), rows.begin(), rows.end());
}

// Appends one lump's bytes, 4-byte aligned, and records it in the header.
template <typename T, typename Encode>
static void PutLump(std::vector<uint8_t> *file, bsp_header_t *header, int lump, const std::vector<T> &records,
                    int size, Encode encode)
{
    // The padding goes before the offset is recorded, so it belongs to no lump's length.
    while (file->size() % 4)
        file->push_back(0);
    header->lumps[lump].offset = (int)file->size();
    header->lumps[lump].length = (int)records.size() * size;
    file->resize(file->size() + records.size() * size);
    // The destination is computed after the resize, which may have moved the buffer. An empty lump
    // skips the encoder but still has an offset and a length of 0.
    if (!records.empty())
        encode(records.data(), (int)records.size(), file->data() + header->lumps[lump].offset);
}

// For lumps that are plain bytes already. The length is recorded unrounded, and the next lump adds
// whatever padding it needs.
static void PutBytes(std::vector<uint8_t> *file, bsp_header_t *header, int lump, const void *bytes,
                     size_t length)
{
    while (file->size() % 4)
        file->push_back(0);
    header->lumps[lump].offset = (int)file->size();
    header->lumps[lump].length = (int)length;
    const uint8_t *b = (const uint8_t *)bytes;
    file->insert(file->end(), b, b + length);
}

// Reserves the header's space, appends the lumps while their offsets and lengths collect in
// header, and fills the header in at the end. The version is written as passed, without a check.
std::vector<uint8_t> MapBuilder_Write(const test_map_t &map, int version)
{
    bsp_header_t header = {};
    memcpy(header.magic, "XBSP", 4);
    header.version = version;
    header.numLumps = BSP_XBSP_LUMPS;
    std::vector<uint8_t> file(BSP_XBSP_HEADER_SIZE, 0);

    // The extra byte is the terminating zero that c_str provides, and it counts in the lump's
    // length.
    PutBytes(&file, &header, LUMP_ENTITIES, map.entities.c_str(), map.entities.size() + 1);
    PutLump(&file, &header, LUMP_SHADERS, map.shaders, BSP_SHADER_SIZE, BSP_EncodeShaders);
    PutLump(&file, &header, LUMP_PLANES, map.planes, BSP_PLANE_SIZE, BSP_EncodePlanes);
    PutLump(&file, &header, LUMP_NODES, map.nodes, BSP_NODE_SIZE, BSP_EncodeNodes);
    PutLump(&file, &header, LUMP_LEAFS, map.leafs, BSP_LEAF_SIZE, BSP_EncodeLeafs);
    PutLump(&file, &header, LUMP_LEAFSURFACES, map.leafSurfaces, BSP_INT_SIZE, BSP_EncodeInts);
    PutLump(&file, &header, LUMP_LEAFBRUSHES, map.leafBrushes, BSP_INT_SIZE, BSP_EncodeInts);
    PutLump(&file, &header, LUMP_MODELS, map.models, BSP_MODEL_SIZE, BSP_EncodeModels);
    PutLump(&file, &header, LUMP_BRUSHES, map.brushes, BSP_BRUSH_SIZE, BSP_EncodeBrushes);
    PutLump(&file, &header, LUMP_BRUSHSIDES, map.brushSides, BSP_FILE_BRUSHSIDE_SIZE,
            BSP_EncodeFileBrushSides);
    PutLump(&file, &header, LUMP_DRAWVERTS, map.drawVerts, BSP_FILE_DRAWVERT_SIZE, BSP_EncodeFileDrawVerts);
    PutLump(&file, &header, LUMP_DRAWINDEXES, map.drawIndexes, BSP_INT_SIZE, BSP_EncodeInts);
    PutLump(&file, &header, LUMP_FOGS, map.fogs, BSP_FOG_SIZE, BSP_EncodeFogs);
    PutLump(&file, &header, LUMP_DRAWSURFS, map.drawSurfaces, BSP_FILE_DRAWSURF_SIZE,
            BSP_EncodeFileDrawSurfaces);
    PutBytes(&file, &header, LUMP_LIGHTMAPS, map.lightmaps.data(), map.lightmaps.size());
    PutLump(&file, &header, LUMP_LIGHTGRID, map.gridPoints, BSP_FILE_GRIDPOINT_SIZE,
            BSP_EncodeFileGridPoints);
    PutBytes(&file, &header, LUMP_VISIBILITY, map.visibility.data(), map.visibility.size());
    // Has to come last, since the lump offsets are known only once every lump is placed.
    BSP_WriteHeader(&header, file.data());
    return file;
}

// The lump directory starts after the 8 bytes of magic and version, with 8 bytes per entry and the
// offset first. Lump 2 is therefore read at byte 24.
int MapBuilder_LumpOffset(const std::vector<uint8_t> &file, int lump)
{
    return BSP_GetInt(file.data() + 8 + 8 * lump);
}

static void Box(float *mins, float *maxs, float x0, float y0, float z0, float x1, float y1, float z1)
{
    mins[0] = x0, mins[1] = y0, mins[2] = z0;
    maxs[0] = x1, maxs[1] = y1, maxs[2] = z1;
}

// Six brushes enclosing the inside box with walls of the given thickness: floor, ceiling,
// -x, +x, -y, +y. Returns the first.
static int AddRoomShell(test_map_t *map, const float in0[3], const float in1[3], float t, int shader)
{
    float mins[3], maxs[3];
    // The floor and the ceiling cover the outer footprint, corners included. For the box room with
    // thickness 16 the floor runs from -144 to 144 in x and y, and from -16 to 0 in z.
    Box(mins, maxs, in0[0] - t, in0[1] - t, in0[2] - t, in1[0] + t, in1[1] + t, in0[2]);
    int first = MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    Box(mins, maxs, in0[0] - t, in0[1] - t, in1[2], in1[0] + t, in1[1] + t, in1[2] + t);
    MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    // The x walls take the corners by running the full outer length in y.
    Box(mins, maxs, in0[0] - t, in0[1] - t, in0[2], in0[0], in1[1] + t, in1[2]);
    MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    Box(mins, maxs, in1[0], in0[1] - t, in0[2], in1[0] + t, in1[1] + t, in1[2]);
    MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    // The y walls span only the inner x range, so they meet the x walls without overlapping them.
    Box(mins, maxs, in0[0], in0[1] - t, in0[2], in1[0], in0[1], in1[2]);
    MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    Box(mins, maxs, in0[0], in1[1], in0[2], in1[0], in1[1] + t, in1[2]);
    MapBuilder_AddBoxBrush(map, mins, maxs, shader);
    return first;
}

// Leaf lists and the model name brushes by number, so the order of the brush calls must stay as it
// is: the shell is 0 to 5, the water 6 and the ramp 7.
test_map_t MapBuilder_BoxRoom()
{
    test_map_t map;
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    int wall = MapBuilder_AddShader(&map, "textures/test/wall", 0x10, CONTENTS_SOLID);
    int water = MapBuilder_AddShader(&map, "textures/test/water", 0, CONTENTS_WATER);
    int split = MapBuilder_AddPlane(&map, 1, 0, 0, 0); // x = 0
    float in0[3] = {-128, -128, 0}, in1[3] = {128, 128, 256};
    AddRoomShell(&map, in0, in1, 16, wall);
    float mins[3], maxs[3];
    Box(mins, maxs, -96, -96, 0, -64, -64, 32);
    MapBuilder_AddBoxBrush(&map, mins, maxs, water);
    Box(mins, maxs, 32, -32, 0, 128, 32, 96);
    MapBuilder_AddBoxBrush(&map, mins, maxs, wall);
    // Must directly follow the ramp's box, as it adds a seventh side to that brush. The surface is
    // where -0.6 x + 0.8 z = -19.2, so at x = 80 it lies at z = 36.
    MapBuilder_AddSide(&map, -0.6f, 0, 0.8f, -19.2f, wall);

    // The front leaf is the side x > 0, so it leaves out the -x wall (2) and the water (6). The
    // back leaf leaves out the +x wall (3) and the ramp (7). Floor, ceiling and y walls cross the
    // plane and are in both.
    int front = MapBuilder_AddLeaf(&map, 0, 0, {0, 1, 3, 4, 5, 7});
    int back = MapBuilder_AddLeaf(&map, 0, 0, {0, 1, 2, 4, 5, 6});
    MapBuilder_AddNode(&map, split, MapBuilder_LeafChild(front), MapBuilder_LeafChild(back));
    // The bounds include the shell: 128 + 16 = 144 sideways and 256 + 16 = 272 at the top.
    Box(mins, maxs, -144, -144, -16, 144, 144, 272);
    MapBuilder_AddModel(&map, mins, maxs, 0, (int)map.brushes.size());
    return map;
}

test_map_t MapBuilder_TwoRooms()
{
    test_map_t map;
    map.entities =
        "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";
    int wall = MapBuilder_AddShader(&map, "textures/test/wall", 0, CONTENTS_SOLID);
    int door = MapBuilder_AddShader(&map, "textures/test/door", 0x20, CONTENTS_SOLID);
    int split = MapBuilder_AddPlane(&map, 1, 0, 0, 0);
    float in0[3] = {-256, -128, 0}, in1[3] = {256, 128, 128};
    AddRoomShell(&map, in0, in1, 16, wall);
    float mins[3], maxs[3];
    // The dividing wall around the doorway: two side pieces and a lintel.
    Box(mins, maxs, -8, -128, 0, 8, -32, 128);
    MapBuilder_AddBoxBrush(&map, mins, maxs, wall);
    Box(mins, maxs, -8, 32, 0, 8, 128, 128);
    MapBuilder_AddBoxBrush(&map, mins, maxs, wall);
    Box(mins, maxs, -8, -32, 96, 8, 32, 128);
    MapBuilder_AddBoxBrush(&map, mins, maxs, wall);
    // Taken before the door is added: six shell brushes and three wall pieces make 9. The door
    // becomes brush 9 and so stays out of the world model and of both leaf lists.
    int worldBrushes = (int)map.brushes.size();
    Box(mins, maxs, -8, -32, 0, 8, 32, 96);
    int doorBrush = MapBuilder_AddBoxBrush(&map, mins, maxs, door);

    // The back leaf is added first so that leaf, cluster and area numbers agree: 0 for x < 0 and 1
    // for x > 0. The wall pieces 6 to 8 straddle the plane and are in both lists.
    int back = MapBuilder_AddLeaf(&map, 0, 0, {0, 1, 2, 4, 5, 6, 7, 8});
    int front = MapBuilder_AddLeaf(&map, 1, 1, {0, 1, 3, 4, 5, 6, 7, 8});
    MapBuilder_AddNode(&map, split, MapBuilder_LeafChild(front), MapBuilder_LeafChild(back));
    Box(mins, maxs, -272, -144, -16, 272, 144, 144);
    MapBuilder_AddModel(&map, mins, maxs, 0, worldBrushes);
    Box(mins, maxs, -8, -32, 0, 8, 32, 96);
    MapBuilder_AddModel(&map, mins, maxs, doorBrush, 1);
    // One byte per row is enough for two clusters, and bit c stands for cluster c: 0x01 sets only
    // bit 0, 0x03 sets bits 0 and 1.
    MapBuilder_SetVisibility(&map, 2, 1, {0x01, 0x03});
    return map;
}

// Limits only the area numbers; the cluster numbers keep counting past it.
constexpr int MAX_TEST_AREAS = 256;

// With a count of 1 there is a single leaf and no node, as the loop over the splits does not run.
test_map_t MapBuilder_Strip(int count)
{
    test_map_t map;
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    MapBuilder_AddShader(&map, "textures/test/wall", 0, CONTENTS_SOLID);
    for (int i = 0; i < count; i++)
        MapBuilder_AddLeaf(&map, i, i < MAX_TEST_AREAS ? i : 0, {});
    // Node k splits at x = 64 (k + 1): leaf k behind, the rest in front.
    for (int k = 0; k + 1 < count; k++)
    {
        int plane = MapBuilder_AddPlane(&map, 1, 0, 0, 64.0f * (k + 1));
        // Names the node that the next round adds, and the last node closes the chain with the
        // last leaf. For count 3, node 0 at x = 64 has front node 1 and back leaf 0, and node 1 at
        // x = 128 has front leaf 2 and back leaf 1.
        int front = k + 2 < count ? k + 1 : MapBuilder_LeafChild(count - 1);
        MapBuilder_AddNode(&map, plane, front, MapBuilder_LeafChild(k));
    }
    float mins[3] = {0, -64, -64}, maxs[3] = {64.0f * count, 64, 64};
    MapBuilder_AddModel(&map, mins, maxs, 0, 0);
    return map;
}
