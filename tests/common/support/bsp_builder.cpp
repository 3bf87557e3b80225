// Test fixture: builds compiled maps from box brushes and serialises them from the format's records.
#include "tests/common/support/bsp_builder.h"

#include <cstdio>
#include <cstring>

// Returns the index that brushes, sides and surfaces store as their shaderNum. Equal names are not
// merged, so each call adds a record, and a name too long for the field is cut but still
// terminated.
int TestBSP_AddShader(test_bsp_t *bsp, const char *name, int surfaceFlags, int contentFlags)
{
    bsp_shader_t s = {};
    snprintf(s.name, sizeof(s.name), "%s", name);
    s.surfaceFlags = surfaceFlags;
    s.contentFlags = contentFlags;
    bsp->shaders.push_back(s);
    return (int)bsp->shaders.size() - 1;
}

// Fills one corner of a quad. Bit 0 of n picks the s coordinate and bit 1 the t coordinate, so n =
// 2 gives (0, 1).
static void SetVert(bsp_draw_vert_t *v, float x, float y, float z, const float normal[3], int n)
{
    *v = {};
    v->xyz[0] = x;
    v->xyz[1] = y;
    v->xyz[2] = z;
    v->st[0] = (float)(n & 1);
    v->st[1] = (float)(n >> 1);
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
    {
        // Lightmap coordinates and colours differ by style and corner, so a mixed-up style or
        // vertex shows in a comparison. Style 1 at corner 3 gets (0.53, 0.4), and its colour
        // channel 2 is 40 + 20 + 3 = 63.
        v->lightmap[k][0] = 0.25f * (float)(k + 1) + 0.01f * (float)n;
        v->lightmap[k][1] = 0.5f - 0.1f * (float)k;
        for (int c = 0; c < 4; c++)
            v->color[k][c] = (uint8_t)(40 * k + 10 * c + n);
    }
    memcpy(v->normal, normal, sizeof(v->normal));
}

// Appends a box as six planes, six brush sides and six surfaces with 4 vertices and 6 indexes
// apiece, and returns the brush index. Sides run -x, +x, -y, +y, -z, +z. All links are indexes
// taken from the current array sizes, so the order of the pushes matters.
int TestBSP_AddBoxBrush(test_bsp_t *bsp, const float mins[3], const float maxs[3], int shaderNum)
{
    // The first side is the size of the side list before the loop adds the six.
    bsp_brush_t brush = {(int32_t)bsp->brushSides.size(), 6, shaderNum};
    for (int side = 0; side < 6; side++)
    {
        int axis = side / 2;
        bool positive = side & 1;
        bsp_plane_t plane = {};
        plane.normal[axis] = positive ? 1.0f : -1.0f;
        // A point p on the face satisfies normal · p = dist. On a negative face the normal is -1,
        // so the distance is the negated minimum: a bottom at z = -16 gives dist 16.
        plane.dist = positive ? maxs[axis] : -mins[axis];
        bsp->planes.push_back(plane);

        // The quad on the face: the other two axes span it.
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        bsp_draw_surface_t surf = {};
        surf.shaderNum = shaderNum;
        surf.fogNum = -1;
        surf.surfaceType = MST_PLANAR;
        // Taken before this face's vertices and indexes are pushed, so both point at the first of
        // its own.
        surf.firstVert = (int32_t)bsp->drawVerts.size();
        surf.numVerts = 4;
        surf.firstIndex = (int32_t)bsp->drawIndexes.size();
        surf.numIndexes = 6;
        for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        {
            // Only style slot 0 is in use; the others are filled with 255 for the style and -3 for
            // the lightmap number.
            surf.lightmapStyles[k] = surf.vertexStyles[k] = (uint8_t)(k == 0 ? 0 : 255);
            surf.lightmapNum[k] = k == 0 ? 0 : -3;
            // The 8x8 blocks of the six faces lie side by side in lightmap 0, side 5 covering
            // columns 40 to 47 and rows 4 to 11. Each box reuses the same blocks.
            surf.lightmapX[k] = k == 0 ? 8 * side : 0;
            surf.lightmapY[k] = k == 0 ? 4 : 0;
        }
        surf.lightmapWidth = 8;
        surf.lightmapHeight = 8;
        for (int k = 0; k < 3; k++)
            surf.lightmapOrigin[k] = mins[k];
        surf.lightmapVecs[0][u] = 1.0f;
        surf.lightmapVecs[1][v] = 1.0f;
        memcpy(surf.lightmapVecs[2], plane.normal, sizeof(plane.normal));

        for (int n = 0; n < 4; n++)
        {
            float p[3];
            p[axis] = positive ? maxs[axis] : mins[axis];
            // The corner bits match those SetVert reads: n = 1 is the far end along u and n = 2
            // the far end along v, while the face's own axis stays fixed.
            p[u] = (n & 1) ? maxs[u] : mins[u];
            p[v] = (n & 2) ? maxs[v] : mins[v];
            bsp_draw_vert_t vert;
            SetVert(&vert, p[0], p[1], p[2], plane.normal, n);
            bsp->drawVerts.push_back(vert);
        }
        // Two triangles sharing the edge between corners 1 and 2. The numbers are relative to
        // firstVert, so the same six serve each face.
        static const int32_t quad[6] = {0, 1, 2, 2, 1, 3};
        bsp->drawIndexes.insert(bsp->drawIndexes.end(), quad, quad + 6);

        // The plane is already in its list, hence size - 1, while the surface is pushed two lines
        // below, so its index is the present size. Swapping the pushes would shift the link by
        // one.
        bsp_brush_side_t bs = {(int32_t)bsp->planes.size() - 1, shaderNum, (int32_t)bsp->drawSurfaces.size()};
        bsp->brushSides.push_back(bs);
        bsp->drawSurfaces.push_back(surf);
    }
    bsp->brushes.push_back(brush);
    return (int)bsp->brushes.size() - 1;
}

// Derives the world model, the tree, visibility, lightmap and light grid from the brushes added so
// far. Call it once, after the last brush: it appends to the models, leafs, nodes and grid points,
// so a second call would duplicate them, and later brushes would be missing from the counts.
void TestBSP_Finish(test_bsp_t *bsp, int lightmapSize)
{
    if (bsp->entities.empty())
        bsp->entities = "{\n\"classname\" \"worldspawn\"\n}\n";

    bsp_model_t world = {};
    for (int k = 0; k < 3; k++)
    {
        // The bounds start inside out so that the first vertex replaces both ends. Without
        // vertices they stay that way.
        world.mins[k] = 99999.0f;
        world.maxs[k] = -99999.0f;
    }
    for (const bsp_draw_vert_t &v : bsp->drawVerts)
    {
        for (int k = 0; k < 3; k++)
        {
            world.mins[k] = v.xyz[k] < world.mins[k] ? v.xyz[k] : world.mins[k];
            world.maxs[k] = v.xyz[k] > world.maxs[k] ? v.xyz[k] : world.maxs[k];
        }
    }
    world.numSurfaces = (int32_t)bsp->drawSurfaces.size();
    world.numBrushes = (int32_t)bsp->brushes.size();
    bsp->models.push_back(world);

    bsp_leaf_t full = {}, empty = {};
    for (int k = 0; k < 3; k++)
    {
        // The cast drops fractions towards zero, so the integer bounds are exact only for whole
        // coordinates; -16.5 would become -16.
        full.mins[k] = empty.mins[k] = (int32_t)world.mins[k];
        full.maxs[k] = empty.maxs[k] = (int32_t)world.maxs[k];
    }
    full.numLeafSurfaces = (int32_t)bsp->drawSurfaces.size();
    full.numLeafBrushes = (int32_t)bsp->brushes.size();
    for (int i = 0; i < full.numLeafSurfaces; i++)
        bsp->leafSurfaces.push_back(i);
    for (int i = 0; i < full.numLeafBrushes; i++)
        bsp->leafBrushes.push_back(i);
    // The empty leaf has zero counts, and its start indexes sit just past the entries owned by the
    // full leaf.
    empty.firstLeafSurface = full.numLeafSurfaces;
    empty.firstLeafBrush = full.numLeafBrushes;
    bsp->leafs.push_back(full);
    bsp->leafs.push_back(empty);

    bsp_node_t node = {};
    // A negative child names a leaf as -(leaf + 1): -1 is leaf 0, the full one, and -2 is leaf 1,
    // the empty one.
    node.children[0] = -1;
    node.children[1] = -2;
    for (int k = 0; k < 3; k++)
    {
        node.mins[k] = full.mins[k];
        node.maxs[k] = full.maxs[k];
    }
    bsp->nodes.push_back(node);

    // One cluster that sees itself: count 1, one byte per row, row 0x01.
    bsp->visBytes = {1, 0, 0, 0, 1, 0, 0, 0, 0x01};

    bsp->lightBytes.assign((size_t)lightmapSize * lightmapSize * 3, 0);
    // A repeatable pattern that wraps at 256; byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < bsp->lightBytes.size(); i++)
        bsp->lightBytes[i] = (uint8_t)(i * 7);

    // Each cell gets its own values, so the eight points stay distinct when duplicates are merged.
    // The largest, 20 * 7 + 100 + 2 = 242, still fits a byte.
    for (int cell = 0; cell < 8; cell++)
    {
        bsp_grid_point_t g = {};
        for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        {
            for (int c = 0; c < 3; c++)
            {
                g.ambient[k][c] = (uint8_t)(20 * cell + c);
                g.directed[k][c] = (uint8_t)(20 * cell + 100 + c);
            }
            g.styles[k] = (uint8_t)(k == 0 ? 0 : 255);
        }
        g.latLong[0] = (uint8_t)(30 * cell);
        g.latLong[1] = (uint8_t)(17 * cell);
        bsp->gridPoints.push_back(g);
    }
}

// A finished map with a wall slab whose top is at z = 0 and a fog box standing on it: 2 brushes,
// 12 surfaces and 48 vertices, with bounds from (-64, -64, -16) to (64, 64, 32).
test_bsp_t TestBSP_TwoBoxes()
{
    test_bsp_t bsp;
    int wall = TestBSP_AddShader(&bsp, "textures/base/wall", 0, 1);
    int fogShader = TestBSP_AddShader(&bsp, "textures/fog/thick", 0x80, 0x40);
    const float aMins[3] = {-64, -64, -16}, aMaxs[3] = {64, 64, 0};
    const float bMins[3] = {0, 0, 0}, bMaxs[3] = {32, 32, 32};
    TestBSP_AddBoxBrush(&bsp, aMins, aMaxs, wall);
    int fogBrush = TestBSP_AddBoxBrush(&bsp, bMins, bMaxs, fogShader);
    bsp_fog_t fog = {};
    snprintf(fog.shader, sizeof(fog.shader), "%s", "textures/fog/thick");
    fog.brushNum = fogBrush;
    // Side 5 is the +z face in the order used by TestBSP_AddBoxBrush, so the fog is seen through
    // its top.
    fog.visibleSide = 5;
    bsp.fogs.push_back(fog);
    // Set before TestBSP_Finish, which supplies a default only when the text is empty.
    bsp.entities = "{\n\"message\" \"two boxes\"\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"origin\" \"16 16 48\"\n\"classname\" \"light\"\n}\n";
    TestBSP_Finish(&bsp);
    return bsp;
}

// Serialises lumps in number order; each lump is padded to 4 bytes.
struct lump_bytes_t
{
    // Holds the bytes without padding, so that its size is the length written to the header.
    std::vector<uint8_t> data;
};

// Packs records through one of the format's encoders. recordSize is the size in the file, which
// need not equal sizeof(T), and must match what the encoder writes per record. An empty list skips
// the call and gives an empty lump.
template <class T>
static lump_bytes_t Encode(const std::vector<T> &records, int recordSize,
                           void (*encode)(const T *, int, uint8_t *))
{
    lump_bytes_t l;
    l.data.resize(records.size() * (size_t)recordSize);
    if (!records.empty())
        encode(records.data(), (int)records.size(), l.data.data());
    return l;
}

// Room for the header is reserved first and filled last, because the offsets are known only once
// the lumps are placed. With the file at 200 bytes, a 5-byte lump gets offset 200 and length 5,
// and the next starts at 208. The array must hold numLumps entries.
static std::vector<uint8_t> Assemble(const char *magic, int version, int numLumps, const lump_bytes_t *lumps)
{
    bsp_header_t header = {};
    memcpy(header.magic, magic, 4);
    header.version = version;
    header.numLumps = numLumps;
    std::vector<uint8_t> file((size_t)BSP_HeaderSize(numLumps));
    for (int i = 0; i < numLumps; i++)
    {
        header.lumps[i].offset = (int32_t)file.size();
        header.lumps[i].length = (int32_t)lumps[i].data.size();
        file.insert(file.end(), lumps[i].data.begin(), lumps[i].data.end());
        while (file.size() % 4)
            file.push_back(0);
    }
    BSP_WriteHeader(&header, file.data());
    return file;
}

// Fills the lumps that both formats store alike. Brush sides, vertices, surfaces and the light
// grid are left to the callers, and a lump nobody fills is written with length 0.
static void CommonLumps(const test_bsp_t *bsp, lump_bytes_t *l)
{
    l[LUMP_ENTITIES].data.assign(bsp->entities.begin(), bsp->entities.end());
    // The terminating zero counts towards the lump's length.
    l[LUMP_ENTITIES].data.push_back(0);
    l[LUMP_SHADERS] = Encode(bsp->shaders, BSP_SHADER_SIZE, BSP_EncodeShaders);
    l[LUMP_PLANES] = Encode(bsp->planes, BSP_PLANE_SIZE, BSP_EncodePlanes);
    l[LUMP_NODES] = Encode(bsp->nodes, BSP_NODE_SIZE, BSP_EncodeNodes);
    l[LUMP_LEAFS] = Encode(bsp->leafs, BSP_LEAF_SIZE, BSP_EncodeLeafs);
    l[LUMP_LEAFSURFACES] = Encode(bsp->leafSurfaces, BSP_INT_SIZE, BSP_EncodeInts);
    l[LUMP_LEAFBRUSHES] = Encode(bsp->leafBrushes, BSP_INT_SIZE, BSP_EncodeInts);
    l[LUMP_MODELS] = Encode(bsp->models, BSP_MODEL_SIZE, BSP_EncodeModels);
    l[LUMP_BRUSHES] = Encode(bsp->brushes, BSP_BRUSH_SIZE, BSP_EncodeBrushes);
    l[LUMP_DRAWINDEXES] = Encode(bsp->drawIndexes, BSP_INT_SIZE, BSP_EncodeInts);
    l[LUMP_FOGS] = Encode(bsp->fogs, BSP_FOG_SIZE, BSP_EncodeFogs);
    l[LUMP_LIGHTMAPS].data = bsp->lightBytes;
    l[LUMP_VISIBILITY].data = bsp->visBytes;
}

// Writes the format with one light style per record: vertices, surfaces and grid points keep style
// slot 0 and lose the rest, and brush sides lose their surface number. Reading the file back
// therefore cannot restore the whole fixture.
std::vector<uint8_t> TestBSP_WriteXBSP(const test_bsp_t *bsp, int version)
{
    lump_bytes_t l[BSP_XBSP_LUMPS];
    CommonLumps(bsp, l);

    std::vector<bsp_file_brush_side_t> sides;
    for (const bsp_brush_side_t &s : bsp->brushSides)
        sides.push_back({s.planeNum, s.shaderNum});
    l[LUMP_BRUSHSIDES] = Encode(sides, BSP_FILE_BRUSHSIDE_SIZE, BSP_EncodeFileBrushSides);

    std::vector<bsp_file_draw_vert_t> verts;
    for (const bsp_draw_vert_t &v : bsp->drawVerts)
    {
        bsp_file_draw_vert_t f;
        memcpy(f.xyz, v.xyz, sizeof(f.xyz));
        memcpy(f.st, v.st, sizeof(f.st));
        memcpy(f.lightmap, v.lightmap[0], sizeof(f.lightmap));
        memcpy(f.normal, v.normal, sizeof(f.normal));
        memcpy(f.color, v.color[0], sizeof(f.color));
        verts.push_back(f);
    }
    l[LUMP_DRAWVERTS] = Encode(verts, BSP_FILE_DRAWVERT_SIZE, BSP_EncodeFileDrawVerts);

    std::vector<bsp_file_draw_surface_t> surfaces;
    for (const bsp_draw_surface_t &s : bsp->drawSurfaces)
    {
        bsp_file_draw_surface_t f = {};
        f.shaderNum = s.shaderNum;
        f.fogNum = s.fogNum;
        f.surfaceType = s.surfaceType;
        f.firstVert = s.firstVert;
        f.numVerts = s.numVerts;
        f.firstIndex = s.firstIndex;
        f.numIndexes = s.numIndexes;
        f.lightmapNum = s.lightmapNum[0];
        f.lightmapX = s.lightmapX[0];
        f.lightmapY = s.lightmapY[0];
        f.lightmapWidth = s.lightmapWidth;
        f.lightmapHeight = s.lightmapHeight;
        memcpy(f.lightmapOrigin, s.lightmapOrigin, sizeof(f.lightmapOrigin));
        memcpy(f.lightmapVecs, s.lightmapVecs, sizeof(f.lightmapVecs));
        f.patchWidth = s.patchWidth;
        f.patchHeight = s.patchHeight;
        surfaces.push_back(f);
    }
    l[LUMP_DRAWSURFS] = Encode(surfaces, BSP_FILE_DRAWSURF_SIZE, BSP_EncodeFileDrawSurfaces);

    std::vector<bsp_file_grid_point_t> grid;
    for (const bsp_grid_point_t &g : bsp->gridPoints)
    {
        bsp_file_grid_point_t f;
        memcpy(f.ambient, g.ambient[0], 3);
        memcpy(f.directed, g.directed[0], 3);
        memcpy(f.latLong, g.latLong, 2);
        grid.push_back(f);
    }
    l[LUMP_LIGHTGRID] = Encode(grid, BSP_FILE_GRIDPOINT_SIZE, BSP_EncodeFileGridPoints);
    return Assemble("XBSP", version, BSP_XBSP_LUMPS, l);
}

// Writes the records with all their light styles, and splits the light grid into a list of
// distinct points and one index per cell.
std::vector<uint8_t> TestBSP_WriteYBSP(const test_bsp_t *bsp)
{
    lump_bytes_t l[BSP_YBSP_LUMPS];
    CommonLumps(bsp, l);
    l[LUMP_BRUSHSIDES] = Encode(bsp->brushSides, BSP_BRUSHSIDE_SIZE, BSP_EncodeBrushSides);
    l[LUMP_DRAWVERTS] = Encode(bsp->drawVerts, BSP_DRAWVERT_SIZE, BSP_EncodeDrawVerts);
    l[LUMP_DRAWSURFS] = Encode(bsp->drawSurfaces, BSP_DRAWSURF_SIZE, BSP_EncodeDrawSurfaces);

    std::vector<bsp_grid_point_t> points;
    std::vector<uint16_t> indexes;
    for (const bsp_grid_point_t &g : bsp->gridPoints)
    {
        // Finds the first stored point with the same bytes, or adds this one. Cells A, B, A give
        // points A, B and indexes 0, 1, 0. Indexes are 16 bits wide, which limits the grid to
        // 65536 distinct points.
        size_t i = 0;
        while (i < points.size() && memcmp(&points[i], &g, sizeof(g)))
            i++;
        if (i == points.size())
            points.push_back(g);
        indexes.push_back((uint16_t)i);
    }
    l[LUMP_LIGHTGRID] = Encode(points, BSP_GRIDPOINT_SIZE, BSP_EncodeGridPoints);
    l[LUMP_LIGHTARRAY] = Encode(indexes, BSP_GRIDINDEX_SIZE, BSP_EncodeGridIndexes);
    return Assemble("YBSP", 1, BSP_YBSP_LUMPS, l);
}
