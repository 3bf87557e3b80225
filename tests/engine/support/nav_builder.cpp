// Navigation-file builder for the bot library tests, written from the file format.
#include "tests/engine/support/nav_builder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace
{

// Turns axis-aligned boxes into the bytes of a navigation file and supplies ready-made box layouts
// to feed it. NavBuild runs the helpers over one shared builder_state_t: BuildTree appends split
// nodes, then the face pass adds planes, vertexes and edges through AxialPlane, Vertex and Edge,
// whose maps return an existing record's number instead of adding a duplicate. The arrays are then
// packed into 14 lumps behind a 124-byte header. The patch functions edit a finished file in
// place.
struct builder_state_t
{
    std::vector<float> planes;                    // 5 words each: normal, dist, type (as float bits)
    std::map<std::pair<int, float>, int> planeOf; // (axis, dist) -> even plane number
    std::vector<int32_t> nodes;                   // 3 words each
    std::vector<float> vertexes;
    std::map<std::tuple<float, float, float>, int> vertexOf;
    std::vector<int32_t> edges; // 2 words each
    std::map<std::pair<int, int>, int> edgeOf;
    std::vector<int32_t> edgeindex;
    std::vector<int32_t> faces; // 6 words each
    // Signed face numbers grouped by area: positive where the area is the face's front area,
    // negative where it is the back one.
    std::vector<int32_t> faceindex;
};

// Low byte first on any host: 0x01020304 becomes 04 03 02 01.
void PutWord(std::string *out, int32_t value)
{
    for (int i = 0; i < 4; i++)
        out->push_back((char)((uint32_t)value >> (8 * i)));
}

void PutFloat(std::string *out, float value)
{
    int32_t bits;
    memcpy(&bits, &value, 4);
    PutWord(out, bits);
}

// The plane pair of an axial plane: 2k faces +axis, 2k + 1 faces -axis.
int AxialPlane(builder_state_t *s, int axis, float dist)
{
    auto key = std::make_pair(axis, dist);
    auto found = s->planeOf.find(key);
    if (found != s->planeOf.end())
        return found->second;
    // Planes are added two at a time, so n is even and n + 1 is the same plane facing the other
    // way. Axis 0 at 128 gives (1, 0, 0, 128) and (-1, 0, 0, -128).
    int n = (int)s->planes.size() / 5;
    for (int side = 0; side < 2; side++)
    {
        float sign = side ? -1.0f : 1.0f;
        for (int i = 0; i < 3; i++)
            s->planes.push_back(i == axis ? sign : 0.0f);
        s->planes.push_back(sign * dist);
        int32_t type = axis;
        float typebits;
        memcpy(&typebits, &type, 4);
        s->planes.push_back(typebits);
    }
    s->planeOf[key] = n;
    return n;
}

struct region_t
{
    float mins[3], maxs[3];
};

// Mere contact is no overlap: a box ending at x 128 does not reach into a region starting there.
// Otherwise neighbours across a split would turn up in both halves.
bool BoxOverlaps(const nav_box_area_t &b, const region_t &r)
{
    for (int i = 0; i < 3; i++)
        if (b.mins[i] >= r.maxs[i] || b.maxs[i] <= r.mins[i])
            return false;
    return true;
}

bool BoxCovers(const nav_box_area_t &b, const region_t &r)
{
    for (int i = 0; i < 3; i++)
        if (b.mins[i] > r.mins[i] || b.maxs[i] < r.maxs[i])
            return false;
    return true;
}

// Splits the region at box faces until each leaf is one area or solid.
int BuildTree(builder_state_t *s, const std::vector<nav_box_area_t> &areas, const region_t &region)
{
    std::vector<int> inside;
    for (int i = 0; i < (int)areas.size(); i++)
        if (BoxOverlaps(areas[i], region))
            inside.push_back(i);
    if (inside.empty())
        return 0;
    // The child number itself encodes a leaf: 0 is solid, a negative number is an area and a
    // positive one is another node. areas[0] comes back as -1, distinct from solid.
    if (inside.size() == 1 && BoxCovers(areas[inside[0]], region))
        return -(inside[0] + 1);
    // The first box face strictly inside the region becomes the split. Both halves then have it on
    // their border, where the strict test skips it, so the recursion ends.
    for (int i : inside)
        for (int axis = 0; axis < 3; axis++)
            for (float d : {areas[i].mins[axis], areas[i].maxs[axis]})
                if (d > region.mins[axis] && d < region.maxs[axis])
                {
                    int plane = AxialPlane(s, axis, d);
                    int node = (int)s->nodes.size() / 3;
                    // The node takes its number before its children are built, which makes the
                    // topmost split node 1. The children are stored by index afterwards, because
                    // the recursion appends to this vector and may move its storage.
                    s->nodes.insert(s->nodes.end(), {plane, 0, 0});
                    region_t front = region, back = region;
                    front.mins[axis] = d; // points exactly on the plane go back
                    back.maxs[axis] = d;
                    int f = BuildTree(s, areas, front);
                    int b = BuildTree(s, areas, back);
                    s->nodes[node * 3 + 1] = f;
                    s->nodes[node * 3 + 2] = b;
                    return node;
                }
    // Reached when several boxes overlap and each covers the whole region, leaving no face to
    // split at; the lowest area number wins.
    return -(inside[0] + 1);
}

int Vertex(builder_state_t *s, float x, float y, float z)
{
    auto key = std::make_tuple(x, y, z);
    auto found = s->vertexOf.find(key);
    if (found != s->vertexOf.end())
        return found->second;
    int n = (int)s->vertexes.size() / 3;
    s->vertexes.insert(s->vertexes.end(), {x, y, z});
    s->vertexOf[key] = n;
    return n;
}

// Signed edge number from v1 to v2.
int Edge(builder_state_t *s, int v1, int v2)
{
    auto found = s->edgeOf.find({v1, v2});
    if (found != s->edgeOf.end())
        return found->second;
    // The same edge walked backwards is the stored number negated: once Edge(1, 2) has returned 1,
    // Edge(2, 1) returns -1.
    found = s->edgeOf.find({v2, v1});
    if (found != s->edgeOf.end())
        return -found->second;
    int n = (int)s->edges.size() / 2;
    s->edges.insert(s->edges.end(), {v1, v2});
    s->edgeOf[{v1, v2}] = n;
    return n;
}

} // namespace

nav_box_area_t NavBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    nav_box_area_t b;
    b.mins[0] = x0;
    b.mins[1] = y0;
    b.mins[2] = z0;
    b.maxs[0] = x1;
    b.maxs[1] = y1;
    b.maxs[2] = z1;
    return b;
}

nav_file_t NavBuild(const nav_builder_t &builder)
{
    builder_state_t s;
    const auto &areas = builder.areas;
    s.nodes.insert(s.nodes.end(), {0, 0, 0}); // dummy node 0
    // Edges and faces are referred to by signed number, so real ones must start at 1 to have a
    // distinct negative.
    s.edges.insert(s.edges.end(), {0, 0});
    s.faces.insert(s.faces.end(), {0, 0, 0, 0, 0, 0});
    Vertex(&s, 0, 0, 0);

    region_t world;
    for (int i = 0; i < 3; i++)
    {
        // Starting inside out lets the first area set both bounds. The 64-unit margin puts the
        // outermost box faces strictly inside the world, so BuildTree splits there and the space
        // beyond becomes solid.
        world.mins[i] = 1e9f;
        world.maxs[i] = -1e9f;
        for (const auto &a : areas)
        {
            world.mins[i] = std::min(world.mins[i], a.mins[i] - 64);
            world.maxs[i] = std::max(world.maxs[i], a.maxs[i] + 64);
        }
    }
    if (!areas.empty())
    {
        int root = BuildTree(&s, areas, world);
        if (root <= 0) // the tree walk starts at node 1: put a node above a lone leaf
        {
            int plane = AxialPlane(&s, 2, world.maxs[2]);
            s.nodes.insert(s.nodes.end(), {plane, 0, root});
        }
    }

    // Faces: six per box; a face two boxes share exactly is written once.
    std::map<std::tuple<int, float, float, float, float, float>, int> faceOf;
    std::vector<std::vector<int>> areaFaces(areas.size());
    for (int a = 0; a < (int)areas.size(); a++)
        for (int axis = 0; axis < 3; axis++)
            for (int side = 0; side < 2; side++)
            {
                const auto &b = areas[a];
                float d = side ? b.maxs[axis] : b.mins[axis];
                int u = (axis + 1) % 3, v = (axis + 2) % 3;
                // The key leaves out the side, so one box's max face matches its neighbour's min
                // face. For boxes 0 to 128 and 128 to 256 along x, alike in y and z, area 1 writes
                // the face at 128; area 2 finds it, becomes its back area and lists it negated.
                // Faces that touch only in part stay separate.
                auto key = std::make_tuple(axis, d, b.mins[u], b.maxs[u], b.mins[v], b.maxs[v]);
                auto found = faceOf.find(key);
                if (found != faceOf.end())
                {
                    int f = found->second;
                    s.faces[f * 6 + 5] = a + 1;     // back area
                    s.faces[f * 6 + 1] &= ~(1 | 4); // no longer solid, so no floor either
                    areaFaces[a].push_back(-f);
                    continue;
                }
                // the normal points into this box: +axis for its min face, -axis for its max face
                int plane = AxialPlane(&s, axis, d) + side;
                float corner[4][3];
                // clockwise seen from the side the normal points to, as the format winds faces
                float cu[4] = {b.mins[u], b.maxs[u], b.maxs[u], b.mins[u]};
                float cv[4] = {b.mins[v], b.mins[v], b.maxs[v], b.maxs[v]};
                // Swapping corners 1 and 3 reverses the winding, which the min face needs because
                // its normal is opposite to the max face's.
                if (side == 0)
                {
                    std::swap(cu[1], cu[3]);
                    std::swap(cv[1], cv[3]);
                }
                for (int k = 0; k < 4; k++)
                {
                    corner[k][axis] = d;
                    corner[k][u] = cu[k];
                    corner[k][v] = cv[k];
                }
                int first = (int)s.edgeindex.size();
                for (int k = 0; k < 4; k++)
                {
                    int v1 = Vertex(&s, corner[k][0], corner[k][1], corner[k][2]);
                    int k2 = (k + 1) % 4;
                    int v2 = Vertex(&s, corner[k2][0], corner[k2][1], corner[k2][2]);
                    s.edgeindex.push_back(Edge(&s, v1, v2));
                }
                int flags = 1;
                if (axis == 2 && side == 0)
                    flags |= 4; // floor
                int f = (int)s.faces.size() / 6;
                s.faces.insert(s.faces.end(), {plane, flags, 4, first, a + 1, 0});
                faceOf[key] = f;
                areaFaces[a].push_back(f);
            }

    // Reachabilities grouped by source area.
    std::vector<std::vector<nav_reach_t>> reachOf(areas.size() + 1);
    // An area refers to its reachabilities by first number and count, so they must be written
    // together. from must be a valid area number, as it indexes reachOf directly.
    for (const auto &r : builder.reaches)
        reachOf[r.from].push_back(r);

    std::string lumps[14];
    for (int i = 0; i < 2 * 8; i++)
        PutWord(&lumps[0], i); // two opaque presence-box records
    for (float f : s.vertexes)
        PutFloat(&lumps[1], f);
    for (size_t i = 0; i < s.planes.size(); i++)
    {
        if (i % 5 == 4)
        {
            int32_t type;
            memcpy(&type, &s.planes[i], 4);
            PutWord(&lumps[2], type);
        }
        else
            PutFloat(&lumps[2], s.planes[i]);
    }
    for (int32_t w : s.edges)
        PutWord(&lumps[3], w);
    for (int32_t w : s.edgeindex)
        PutWord(&lumps[4], w);
    for (int32_t w : s.faces)
        PutWord(&lumps[5], w);
    // Counting starts at 1 because reachLump already holds a zeroed record 0. Each filler is one
    // record long: 12 words for an area, 7 for its traits, 11 for a reachability.
    int reachCount = 1;
    std::string areaLump(48, '\0'), traitLump(28, '\0'), reachLump(44, '\0');
    for (int a = 0; a < (int)areas.size(); a++)
    {
        const auto &b = areas[a];
        PutWord(&areaLump, a + 1);
        PutWord(&areaLump, (int)areaFaces[a].size());
        // Read before this area's faces are appended, so it is the position of the area's first
        // entry.
        PutWord(&areaLump, (int)s.faceindex.size());
        for (int f : areaFaces[a])
            s.faceindex.push_back(f);
        for (float f : b.mins)
            PutFloat(&areaLump, f);
        for (float f : b.maxs)
            PutFloat(&areaLump, f);
        for (int i = 0; i < 3; i++)
            PutFloat(&areaLump, (b.mins[i] + b.maxs[i]) / 2);
        PutWord(&traitLump, b.contents);
        PutWord(&traitLump, b.areaflags);
        PutWord(&traitLump, b.presencetype);
        PutWord(&traitLump, b.cluster);
        PutWord(&traitLump, b.clusterareanum);
        PutWord(&traitLump, (int)reachOf[a + 1].size());
        // The number the area's first reachability gets: if area 1 has two, area 2 writes 3 here,
        // even when its own count is 0.
        PutWord(&traitLump, reachCount);
        for (const auto &r : reachOf[a + 1])
        {
            PutWord(&reachLump, r.to);
            PutWord(&reachLump, r.facenum);
            PutWord(&reachLump, r.edgenum);
            for (float f : r.start)
                PutFloat(&reachLump, f);
            for (float f : r.end)
                PutFloat(&reachLump, f);
            PutWord(&reachLump, r.traveltype);
            PutWord(&reachLump, r.traveltime & 0xFFFF);
            reachCount++;
        }
    }
    for (int32_t w : s.faceindex)
        PutWord(&lumps[6], w);
    lumps[7] = areaLump;
    lumps[8] = traitLump;
    lumps[9] = reachLump;
    for (int32_t w : s.nodes)
        PutWord(&lumps[10], w);
    if (!builder.portals.empty())
    {
        // A zeroed record 0 makes portal numbers start at 1; without portals the lump stays empty.
        // Clusters work alike, while portalindex has no filler.
        lumps[11] = std::string(20, '\0');
        for (const auto &p : builder.portals)
            for (int w : {p.areanum, p.frontcluster, p.backcluster, p.clusterareanum[0], p.clusterareanum[1]})
                PutWord(&lumps[11], w);
    }
    for (int p : builder.portalindex)
        PutWord(&lumps[12], p);
    if (!builder.clusters.empty())
    {
        lumps[13] = std::string(16, '\0');
        for (const auto &c : builder.clusters)
            for (int w : {c.numareas, c.numreachabilityareas, c.numportals, c.firstportal})
                PutWord(&lumps[13], w);
    }

    nav_file_t file;
    std::string header;
    header += "EAAS";
    PutWord(&header, builder.version);
    PutWord(&header, builder.checksum);
    std::vector<int> order = builder.lumpOrder;
    if (order.empty())
        for (int i = 0; i < 14; i++)
            order.push_back(i);
    // Data follows 12 bytes of id, version and checksum and 14 table entries of 8 bytes. The order
    // must name each lump once, since offsets and the final concatenation both come from it.
    int offset = 124;
    for (int i : order)
    {
        file.lumpOffset[i] = offset;
        file.lumpLength[i] = (int)lumps[i].size();
        offset += (int)lumps[i].size();
    }
    for (int i = 0; i < 14; i++)
    {
        file.tableFieldAt[i] = 12 + i * 8;
        PutWord(&header, file.lumpOffset[i]);
        PutWord(&header, file.lumpLength[i]);
    }
    // The XOR key depends only on the position: 0, 119, 238, then 357 cut to 101, and so on. The
    // id and version before byte 8 stay readable, and a second XOR restores the plain bytes.
    if (builder.version == 5)
        for (int i = 8; i < 124; i++)
            header[i] = (char)(header[i] ^ (uint8_t)((i - 8) * 119));
    file.bytes = header;
    for (int i : order)
        file.bytes += lumps[i];
    file.numnodes = (int)s.nodes.size() / 3;
    file.numplanes = (int)s.planes.size() / 5;
    file.numfaces = (int)s.faces.size() / 6;
    return file;
}

void NavPatchWord(nav_file_t *file, int position, int32_t value)
{
    for (int i = 0; i < 4; i++)
        file->bytes[position + i] = (char)((uint32_t)value >> (8 * i));
}

// Scrambling just the four new bytes works because the key depends on position alone. In a version
// 5 file position must be from 8 to 120, such as a tableFieldAt entry; use NavPatchWord for the
// version and lump data.
void NavPatchHeaderWord(nav_file_t *file, int position, int32_t value, int version)
{
    NavPatchWord(file, position, value);
    if (version == 5)
        for (int i = position; i < position + 4; i++)
            file->bytes[i] = (char)(file->bytes[i] ^ (uint8_t)((i - 8) * 119));
}

// x runs fastest, then y, then z: in a 4 by 3 by 2 grid, cell (1, 2, 1) is area 1 + 1 + 4 * (2 + 3
// * 1) = 22.
nav_builder_t NavGrid(int nx, int ny, int nz, float size)
{
    nav_builder_t b;
    for (int z = 0; z < nz; z++)
        for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++)
                b.areas.push_back(
                    NavBox(x * size, y * size, z * size, (x + 1) * size, (y + 1) * size, (z + 1) * size));
    return b;
}

// Call it once the areas are in place, since it numbers those it finds, from 0. An existing
// cluster list is replaced.
void NavSingleCluster(nav_builder_t *b, int reachAreas)
{
    int n = (int)b->areas.size();
    for (int i = 0; i < n; i++)
    {
        b->areas[i].cluster = 1;
        b->areas[i].clusterareanum = i;
    }
    b->clusters = {{n, reachAreas, 0, 0}};
}

nav_reach_t NavLink(int from, int to, float x, float y, int time, int kind)
{
    nav_reach_t r{from, to};
    r.traveltype = kind;
    r.traveltime = time;
    r.start[0] = r.end[0] = x;
    r.start[1] = r.end[1] = y;
    return r;
}

nav_builder_t NavChain(int n, int time)
{
    nav_builder_t b;
    for (int i = 0; i < n; i++)
        b.areas.push_back(NavBox(128.0f * (float)i, 0, 0, 128.0f * (float)(i + 1), 128, 64));
    for (int i = 1; i < n; i++)
    {
        b.reaches.push_back(NavLink(i, i + 1, 128.0f * (float)i, 64, time));
        b.reaches.push_back(NavLink(i + 1, i, 128.0f * (float)i, 64, time));
    }
    NavSingleCluster(&b, n);
    return b;
}

nav_builder_t NavTwoClusters()
{
    nav_builder_t b;
    for (int i = 0; i < 3; i++)
        b.areas.push_back(NavBox(128.0f * (float)i, 0, 0, 128.0f * (float)(i + 1), 128, 64));
    b.reaches = {NavLink(1, 2, 128, 64, 1), NavLink(2, 1, 128, 8, 1), NavLink(2, 3, 256, 64, 1),
                 NavLink(3, 2, 256, 120, 1)};
    b.areas[0].cluster = 1;
    b.areas[0].clusterareanum = 0;
    // A portal area stores its portal number negated instead of a cluster, here -1 for portal 1.
    b.areas[1].cluster = -1;
    b.areas[1].contents = 0x8; // cluster portal
    b.areas[2].cluster = 2;
    b.areas[2].clusterareanum = 0;
    // Portal 1 is area 2 between clusters 1 and 2, numbered 1 in both, after the 0 of areas 1 and
    // 3.
    b.portals = {{2, 1, 2, {1, 1}}};
    b.portalindex = {1, 1};
    // Each cluster counts two areas because the portal belongs to both. The last field is the
    // cluster's first position in portalindex, whose two entries both name portal 1.
    b.clusters = {{2, 2, 1, 0}, {2, 2, 1, 1}};
    return b;
}

namespace
{

// Each face is three points on its plane plus the shader. The points 64 units along only fix the
// plane and may lie off the brush. Coordinates lose their fraction, so bounds should be whole
// numbers.
std::string BrushSource(const float *lo, const float *hi, const std::string &shader)
{
    auto n = [](float v) { return std::to_string((int)v); };
    std::string x0 = n(lo[0]), y0 = n(lo[1]), z0 = n(lo[2]), x1 = n(hi[0]), y1 = n(hi[1]), z1 = n(hi[2]);
    std::string a = n(lo[0] + 64), b = n(lo[1] + 64), c = n(lo[2] + 64);
    std::string tail = " " + shader + " 0 0 0 0.5 0.5 0 0 0\n";
    // The middle point of each face is the shared corner, and the outer two trade places between
    // opposite faces so that their normals point opposite ways.
    return "{\n( " + x1 + " " + b + " " + z0 + " ) ( " + x1 + " " + y0 + " " + z0 + " ) ( " + x1 + " " + y0 +
           " " + c + " )" + tail + "( " + x0 + " " + y0 + " " + c + " ) ( " + x0 + " " + y0 + " " + z0 +
           " ) ( " + x0 + " " + b + " " + z0 + " )" + tail + "( " + x0 + " " + y1 + " " + c + " ) ( " + x0 +
           " " + y1 + " " + z0 + " ) ( " + a + " " + y1 + " " + z0 + " )" + tail + "( " + a + " " + y0 + " " +
           z0 + " ) ( " + x0 + " " + y0 + " " + z0 + " ) ( " + x0 + " " + y0 + " " + c + " )" + tail + "( " +
           a + " " + y0 + " " + z1 + " ) ( " + x0 + " " + y0 + " " + z1 + " ) ( " + x0 + " " + b + " " + z1 +
           " )" + tail + "( " + x0 + " " + b + " " + z0 + " ) ( " + x0 + " " + y0 + " " + z0 + " ) ( " + a +
           " " + y0 + " " + z0 + " )" + tail + "}\n";
}

} // namespace

std::string NavEnclosingMapSource(const nav_builder_t &builder, const std::string &shader,
                                  const std::string &entities)
{
    const float grow_lo[3] = {15, 15, 24}, grow_hi[3] = {15, 15, 32}; // the standing box
    float lo[3], hi[3];
    for (int i = 0; i < 3; i++)
    {
        lo[i] = 1e9f;
        hi[i] = -1e9f;
        for (const auto &a : builder.areas)
        {
            // Areas bound the player's origin, while the room must hold the body around it. An
            // area from (0, 0, 0) to (128, 128, 64) gives air from (-15, -15, -24) to (143, 143,
            // 96).
            lo[i] = std::min(lo[i], a.mins[i] - grow_lo[i]);
            hi[i] = std::max(hi[i], a.maxs[i] + grow_hi[i]);
        }
    }
    std::string out = "{\n\"classname\" \"worldspawn\"\n";
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++)
        {
            // Each wall starts as the room plus 16 units all round and is then cut to a slab on
            // one axis, such as z -40 to -24 for a floor under air starting at -24. The slabs
            // overlap at the edges, leaving no gaps.
            float wlo[3], whi[3];
            for (int i = 0; i < 3; i++)
            {
                wlo[i] = lo[i] - 16;
                whi[i] = hi[i] + 16;
            }
            if (side)
                wlo[axis] = hi[axis];
            else
                whi[axis] = lo[axis];
            out += BrushSource(wlo, whi, shader);
        }
    // The world block is closed first, so entities must bring complete blocks of its own.
    return out + "}\n" + entities;
}
