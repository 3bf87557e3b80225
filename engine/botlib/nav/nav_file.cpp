// Navigation file: the header, the fourteen lumps, and the checks an untrusted file must pass.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_world.h"
#include "common/byte_order.h"

// Loads, checks, frees and saves the tables of the navigation world, which live in the single
// aasworld shared with the other navigation code. Reading, writing and freeing all go through one
// lump table that ties each file lump to its count and array. A load frees the old tables, checks
// the header and map checksum, decodes each lump into host byte order, then tests the floats and
// cross-indexes. Only after those tests is loaded set, and a failure on the way frees everything
// read so far. Saving writes the lumps after a provisional header, then goes back to write the
// final one.
aas_world_t aasworld;

// Ties one file lump to the world. The pointers refer to members of aasworld, so writing through
// them changes the world itself.
struct nav_lump_t
{
    const char *name; // names the table in messages
    // Size in bytes of one record, the same in the file and in memory; a lump's length must be a
    // multiple of it.
    int recordsize;
    int *count;
    void **data;
};

// The lumps in file order, each with its count and array in the world.
static void AAS_LumpTable(nav_lump_t *lumps)
{
    aas_world_t &w = aasworld;
    // The order is the file format: entry i uses the header's offset and length pair i, so moving
    // a row would load one table's bytes into another.
    const nav_lump_t table[AAS_LUMPS] = {
        {"bboxes", sizeof(aas_bbox_t), &w.numbboxes, (void **)&w.bboxes},
        {"vertexes", sizeof(aas_point_t), &w.numvertexes, (void **)&w.vertexes},
        {"planes", sizeof(aas_split_plane_t), &w.numplanes, (void **)&w.planes},
        {"edges", sizeof(aas_edge_rec_t), &w.numedges, (void **)&w.edges},
        {"edgeindex", sizeof(aas_edgeindex_t), &w.edgeindexsize, (void **)&w.edgeindex},
        {"faces", sizeof(aas_face_rec_t), &w.numfaces, (void **)&w.faces},
        {"faceindex", sizeof(aas_faceindex_t), &w.faceindexsize, (void **)&w.faceindex},
        {"areas", sizeof(aas_area_rec_t), &w.numareas, (void **)&w.areas},
        {"areasettings", sizeof(aas_area_traits_t), &w.numareasettings, (void **)&w.areasettings},
        {"reachability", sizeof(aas_reach_t), &w.reachabilitysize, (void **)&w.reachability},
        {"nodes", sizeof(aas_tree_node_t), &w.numnodes, (void **)&w.nodes},
        {"portals", sizeof(aas_portal_rec_t), &w.numportals, (void **)&w.portals},
        {"portalindex", sizeof(aas_portalindex_t), &w.portalindexsize, (void **)&w.portalindex},
        {"clusters", sizeof(aas_cluster_rec_t), &w.numclusters, (void **)&w.clusters},
    };
    memcpy(lumps, table, sizeof table);
}

// Each byte is XORed with the low byte of its index times the constant: byte 0 is unchanged, byte
// 1 takes 119, byte 2 takes 238, and byte 3 takes 101 (357 - 256). The index counts from data, so
// reader and writer must start at the same header byte.
void AAS_ScrambleNavHeader(uint8_t *data, int length)
{
    for (int i = 0; i < length; i++)
        data[i] ^= (uint8_t)(i * AAS_HEADER_SCRAMBLE);
}

// Can be called at any time, even halfway through a load or twice in a row, because null arrays
// are skipped and each freed pointer is cleared. Entities and area links are not touched here.
void AAS_FreeNavData()
{
    nav_lump_t lumps[AAS_LUMPS];
    AAS_LumpTable(lumps);
    for (nav_lump_t &l : lumps)
    {
        if (*l.data)
            BotMemFree(*l.data);
        *l.data = nullptr;
        *l.count = 0;
    }
    aasworld.loaded = 0;
    aasworld.initialized = 0;
    aasworld.savefile = 0;
}

// Every record is a run of little-endian 32-bit words (the reachability's travel time and
// padding share its last word), so one word loop reads and writes each field.
static void DecodeWords(void *out, const uint8_t *in, int length)
{
    uint32_t *words = (uint32_t *)out;
    // Goes by whole words, so length has to be a multiple of 4, which the record sizes guarantee.
    for (int i = 0; i < length / 4; i++)
        words[i] = LE_Read32(in + i * 4);
}

static void EncodeWords(uint8_t *out, const void *in, int length)
{
    const uint32_t *words = (const uint32_t *)in;
    for (int i = 0; i < length / 4; i++)
        LE_Write32(out + i * 4, words[i]);
}

static bool InRange(int64_t value, int64_t count)
{
    return value >= 0 && value < count;
}

// Tests that the entries first to first + count - 1 lie in a table of size entries. The 64-bit sum
// cannot wrap for 32-bit inputs. First 8 with count 3 fails against size 10, while first 10 with
// count 0 passes.
static bool SpanInside(int64_t first, int64_t count, int64_t size)
{
    return first >= 0 && count >= 0 && first + count <= size;
}

// Widens before negating, because the lowest 32-bit value has no positive counterpart in 32 bits.
// Used for indexes whose sign carries a second meaning.
static int64_t Magnitude(int32_t v)
{
    return v < 0 ? -(int64_t)v : v;
}

// Coordinates past this, or NaN, would overflow the whole-number travel times, sides and cells
// computed from them; no world reaches it.
constexpr float AAS_MAX_COORD = 1 << 20;

static bool CoordSound(float v, float limit = AAS_MAX_COORD)
{
    return std::fabs(v) <= limit; // false for NaN
}

static bool PointSound(const vec3_t p, float limit = AAS_MAX_COORD)
{
    return CoordSound(p[0], limit) && CoordSound(p[1], limit) && CoordSound(p[2], limit);
}

// Null when every float the file holds is a finite world coordinate (plane normals near unit
// length), else the name of the first bad table.
static const char *AAS_CheckNavFloats()
{
    const aas_world_t &w = aasworld;
    for (int i = 0; i < w.numvertexes; i++)
        if (!PointSound(w.vertexes[i].v))
            return "vertexes";
    // A normal's components are held to 2, not to the world limit. This bounds them loosely and
    // does not prove unit length.
    for (int i = 0; i < w.numplanes; i++)
        if (!PointSound(w.planes[i].normal, 2) || !CoordSound(w.planes[i].dist))
            return "planes";
    for (int i = 0; i < w.numareas; i++)
        if (!PointSound(w.areas[i].mins) || !PointSound(w.areas[i].maxs) || !PointSound(w.areas[i].center))
            return "areas";
    for (int i = 0; i < w.reachabilitysize; i++)
        if (!PointSound(w.reachability[i].start) || !PointSound(w.reachability[i].end))
            return "reachability";
    return nullptr;
}

// Each tree node is reached once from node 1: a repeated node would make walks endless.
static bool AAS_TreeIsTree()
{
    const aas_world_t &w = aasworld;
    // Node 0 is not a real node, so with fewer than two there is no root to start from.
    if (w.numnodes < 2)
        return true;
    uint8_t *seen = (uint8_t *)BotMemAllocCleared(w.numnodes);
    int *stack = (int *)BotMemAlloc(w.numnodes * (int)sizeof(int));
    bool ok = seen && stack;
    int top = 0;
    if (ok)
        stack[top++] = 1;
    while (ok && top > 0)
    {
        int n = stack[--top];
        // Catches loops and shared subtrees alike: if node 1 has 2 as both children, the second
        // time 2 is popped it is already marked.
        if (seen[n])
        {
            ok = false;
            break;
        }
        seen[n] = 1;
        for (int side = 0; side < 2; side++)
        {
            int child = w.nodes[n].children[side];
            if (child > 0)
            {
                // A true tree never has this many nodes waiting. A bad one can push the same node
                // repeatedly before it is popped, so the stack's end is tested before each push.
                if (top >= w.numnodes)
                {
                    ok = false;
                    break;
                }
                stack[top++] = child;
            }
        }
    }
    if (seen)
        BotMemFree(seen);
    if (stack)
        BotMemFree(stack);
    return ok;
}

// Null when every count and cross-index is sound, else the name of the first bad table.
static const char *AAS_CheckNavData()
{
    // The order matters: each table is tested against counts that are already final, and the tree
    // walk comes after the node ranges. Record 0 is skipped in tables where it is only a
    // placeholder.
    const aas_world_t &w = aasworld;
    if (const char *bad = AAS_CheckNavFloats())
        return bad;
    if (w.numplanes % 2) // planes come in pairs: n ^ 1 is n facing the other way
        return "planes";
    for (int i = 1; i < w.numedges; i++)
        if (!InRange(w.edges[i].v[0], w.numvertexes) || !InRange(w.edges[i].v[1], w.numvertexes))
            return "edges";
    // Entries may be negative, so the size of the number is what has to fit: -7 needs at least 8
    // edges.
    for (int i = 0; i < w.edgeindexsize; i++)
        if (Magnitude(w.edgeindex[i]) >= w.numedges)
            return "edgeindex";
    for (int i = 1; i < w.numfaces; i++)
    {
        const aas_face_rec_t &f = w.faces[i];
        if (!InRange(f.planenum, w.numplanes) || !SpanInside(f.firstedge, f.numedges, w.edgeindexsize) ||
            !InRange(f.frontarea, w.numareas) || !InRange(f.backarea, w.numareas))
            return "faces";
    }
    for (int i = 0; i < w.faceindexsize; i++)
        if (Magnitude(w.faceindex[i]) >= w.numfaces)
            return "faceindex";
    // Area 0 too: a face with no area on one side leads there, and its faces are then read.
    for (int i = 0; i < w.numareas; i++)
        if (!SpanInside(w.areas[i].firstface, w.areas[i].numfaces, w.faceindexsize))
            return "areas";
    // Settings are looked up by area number, so every area needs its own record.
    if (w.numareasettings < w.numareas)
        return "areasettings";
    for (int i = 1; i < w.numareasettings; i++)
    {
        const aas_area_traits_t &s = w.areasettings[i];
        if (!SpanInside(s.firstreachablearea, s.numreachableareas, w.reachabilitysize) ||
            s.clusterareanum < 0)
            return "areasettings";
        // The sign picks the table: a positive value is a cluster, a negative one is minus a
        // portal number, and 0 passes as neither. So 3 needs at least 4 clusters, and -3 at least
        // 4 portals.
        if ((s.cluster > 0 && s.cluster >= w.numclusters) ||
            (s.cluster < 0 && Magnitude(s.cluster) >= w.numportals))
            return "areasettings";
    }
    for (int i = 1; i < w.reachabilitysize; i++)
        if (!InRange(w.reachability[i].areanum, w.numareas))
            return "reachability";
    for (int i = 1; i < w.numnodes; i++)
    {
        const aas_tree_node_t &n = w.nodes[i];
        if (!InRange(n.planenum, w.numplanes))
            return "nodes";
        // A positive child must be an existing node and a negative one minus an existing area; 0
        // is solid and needs no test.
        for (int c : n.children)
            if ((c > 0 && c >= w.numnodes) || (c < 0 && Magnitude(c) >= w.numareas))
                return "nodes";
    }
    if (!AAS_TreeIsTree())
        return "nodes";
    for (int i = 1; i < w.numportals; i++)
    {
        const aas_portal_rec_t &p = w.portals[i];
        if (!InRange(p.areanum, w.numareas) || !InRange(p.frontcluster, w.numclusters) ||
            !InRange(p.backcluster, w.numclusters) || p.clusterareanum[0] < 0 || p.clusterareanum[1] < 0)
            return "portals";
    }
    // Entry 0 is tested too, since a cluster's span of portals may begin there.
    for (int i = 0; i < w.portalindexsize; i++)
        if (!InRange(w.portalindex[i], w.numportals))
            return "portalindex";
    for (int i = 1; i < w.numclusters; i++)
    {
        const aas_cluster_rec_t &c = w.clusters[i];
        if (!SpanInside(c.firstportal, c.numportals, w.portalindexsize) || c.numareas < 0 ||
            c.numreachabilityareas < 0)
            return "clusters";
    }
    return nullptr;
}

// The checksum the server writes with "%i": a signed 32-bit number, often negative.
static int32_t AAS_MapChecksumSetting()
{
    // Parsed as 64 bits and then narrowed, so the signed and unsigned spellings of one checksum
    // agree: "-5" and "4294967291" both give -5. Text with no number gives 0.
    return (int32_t)strtoll(LibVarStringOf("sv_mapChecksum"), nullptr, 10);
}

// Shared way out once the file is open: it drops the tables loaded so far, closes the handle and
// passes the code back for the caller to return.
static int AAS_FailLoad(int handle, int code)
{
    AAS_FreeNavData();
    BotFileClose(handle);
    return code;
}

// On any failure the world is left with no tables and loaded at 0. The previous world is already
// gone by then, as it is freed before the file is opened.
int AAS_ReadNavFile(const char *filename)
{
    BotPrint(PRT_MESSAGE, "trying to load %s\n", filename);
    AAS_FreeNavData();
    int handle = 0;
    int filesize = BotFileOpen(filename, &handle, 0);
    if (!handle)
    {
        AAS_FatalMessage("can't open %s\n", filename);
        return BLERR_CANNOTOPENAASFILE;
    }
    uint8_t header[AAS_HEADER_SIZE] = {};
    // The size is tested first, so a file too short for a header is turned away before anything is
    // read.
    if (filesize < AAS_HEADER_SIZE || BotFileRead(header, AAS_HEADER_SIZE, handle) != AAS_HEADER_SIZE ||
        memcmp(header, AAS_FILE_IDENT, 4))
    {
        AAS_FatalMessage("%s is not an AAS file\n", filename);
        return AAS_FailLoad(handle, BLERR_WRONGAASFILEID);
    }
    int32_t version = (int32_t)LE_Read32(header + 4);
    // The identifier and version are stored plainly, so the version can be read before deciding
    // whether the other 116 bytes need unscrambling. Version 4 headers are used as they stand.
    if (version == AAS_FILE_VERSION)
        AAS_ScrambleNavHeader(header + 8, AAS_SCRAMBLED_BYTES);
    else if (version != AAS_FILE_VERSION_PLAIN)
    {
        AAS_FatalMessage("aas file %s is version %i, not %i\n", filename, version, AAS_FILE_VERSION);
        return AAS_FailLoad(handle, BLERR_WRONGAASFILEVERSION);
    }
    aasworld.bspchecksum = AAS_MapChecksumSetting();
    // Ties the file to the exact map build: a navigation file made for another build is refused
    // with the same code as a wrong version.
    if ((int32_t)LE_Read32(header + 8) != aasworld.bspchecksum)
    {
        AAS_FatalMessage("aas file %s is out of date\n", filename);
        return AAS_FailLoad(handle, BLERR_WRONGAASFILEVERSION);
    }

    nav_lump_t lumps[AAS_LUMPS];
    AAS_LumpTable(lumps);
    // Tracks where the file position should be after the last lump read, so a seek is needed only
    // when a lump lies elsewhere.
    int64_t offset = AAS_HEADER_SIZE;
    for (int i = 0; i < AAS_LUMPS; i++)
    {
        const nav_lump_t &l = lumps[i];
        // The pairs start at byte 12 and take 8 bytes each: lump 0 has its offset at 12 and length
        // at 16, and lump 13 has them at 116 and 120, ending the 124-byte header.
        int32_t fileofs = (int32_t)LE_Read32(header + 12 + i * 8);
        int32_t filelen = (int32_t)LE_Read32(header + 16 + i * 8);
        // The end is summed in 64 bits so that a huge offset cannot wrap round and pass. An empty
        // lump's offset is ignored, as nothing is read from it.
        if (filelen < 0 || filelen % l.recordsize ||
            (filelen > 0 && (fileofs < AAS_HEADER_SIZE || (int64_t)fileofs + filelen > filesize)))
        {
            AAS_FatalMessage("aas file %s has a bad %s lump\n", filename, l.name);
            return AAS_FailLoad(handle, BLERR_CANNOTREADAASLUMP);
        }
        // Skips the read and leaves offset alone, since an empty lump takes no room in the file.
        if (filelen == 0)
        {
            *l.data = BotMemAllocCleared(l.recordsize + 1); // record 0 stays readable
            *l.count = 0;
            if (!*l.data)
                return AAS_FailLoad(handle, BLERR_CANNOTREADAASLUMP);
            continue;
        }
        if (fileofs != offset)
        {
            BotPrint(PRT_WARNING, "AAS file not sequentially read\n");
            if (BotFileSeek(handle, fileofs, 2))
            {
                AAS_FatalMessage("can't seek to aas lump\n");
                return AAS_FailLoad(handle, BLERR_CANNOTREADAASLUMP);
            }
        }
        uint8_t *raw = (uint8_t *)BotMemAlloc(filelen);
        *l.data = BotMemAllocCleared(filelen + 1);
        // The count is still 0 here and is set only after a full read, so a failed lump never
        // claims records it does not hold.
        bool read = raw && *l.data && BotFileRead(raw, filelen, handle) == filelen;
        if (read)
            DecodeWords(*l.data, raw, filelen);
        // Released on success and failure alike; the decoded array belongs to the world and is
        // freed with it.
        if (raw)
            BotMemFree(raw);
        if (!read)
        {
            AAS_FatalMessage("aas file %s: can't read the %s lump\n", filename, l.name);
            return AAS_FailLoad(handle, BLERR_CANNOTREADAASLUMP);
        }
        *l.count = filelen / l.recordsize;
        offset = (int64_t)fileofs + filelen;
    }
    // Has to wait until all lumps are in, because the tables refer to one another in both
    // directions.
    const char *bad = AAS_CheckNavData();
    if (bad)
    {
        AAS_FatalMessage("aas file %s has a bad %s lump\n", filename, bad);
        return AAS_FailLoad(handle, BLERR_CANNOTREADAASLUMP);
    }
    // Set last, so code that tests loaded never sees tables that have not passed the checks.
    aasworld.loaded = 1;
    BotFileClose(handle);
    return BLERR_NOERROR;
}

// Always writes the scrambled version, even when the world was read from a plain version 4 file.
// The checksum comes from aasworld, where loading put it.
int AAS_StoreNavFile(const char *filename)
{
    BotPrint(PRT_MESSAGE, "writing %s\n", filename);
    uint8_t header[AAS_HEADER_SIZE] = {};
    memcpy(header, AAS_FILE_IDENT, 4);
    LE_Write32(header + 4, AAS_FILE_VERSION);
    LE_Write32(header + 8, (uint32_t)aasworld.bspchecksum);
    int handle = 0;
    BotFileOpen(filename, &handle, 1);
    if (!handle)
    {
        BotPrint(PRT_ERROR, "error opening %s\n", filename);
        return 0;
    }
    // Holds the header's place, so that the lumps start at byte 124. Its offsets and lengths are
    // still zero at this point.
    bool ok = BotFileWrite(header, AAS_HEADER_SIZE, handle) == AAS_HEADER_SIZE;
    nav_lump_t lumps[AAS_LUMPS];
    AAS_LumpTable(lumps);
    int offset = AAS_HEADER_SIZE;
    for (int i = 0; i < AAS_LUMPS && ok; i++)
    {
        // Lumps are laid end to end. With 10 vertexes of 12 bytes in lump 1 at offset 200, the
        // length is 120 and lump 2 starts at 320. An empty lump records the current offset with
        // length 0.
        int length = *lumps[i].count * lumps[i].recordsize;
        LE_Write32(header + 12 + i * 8, (uint32_t)offset);
        LE_Write32(header + 16 + i * 8, (uint32_t)length);
        if (length > 0)
        {
            uint8_t *raw = (uint8_t *)BotMemAlloc(length);
            ok = raw != nullptr;
            if (ok)
            {
                // Encoded into a separate buffer, so the live table keeps the host's byte order.
                EncodeWords(raw, *lumps[i].data, length);
                ok = BotFileWrite(raw, length, handle) == length;
                BotMemFree(raw);
            }
        }
        offset += length;
    }
    if (ok)
    {
        // Only now are all the pairs filled in. Scrambling starts at byte 8, as in the reader,
        // which keeps the identifier and version readable.
        AAS_ScrambleNavHeader(header + 8, AAS_SCRAMBLED_BYTES);
        // Goes back to the start and replaces the provisional header; the save succeeds only if
        // this second write is complete too.
        ok = BotFileSeek(handle, 0, 2) == 0 &&
             BotFileWrite(header, AAS_HEADER_SIZE, handle) == AAS_HEADER_SIZE;
    }
    BotFileClose(handle);
    return ok ? 1 : 0;
}
