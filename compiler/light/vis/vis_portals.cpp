// Portal file reading: the PRT1 text into portal sides, solid faces and cluster lists, with every count
// checked.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/light/vis/vis.h"

// Turns the text of a portal file into the global tables that the later vis passes work on.
// LoadPortals reads the whole file and hands it to ParsePortalText, which drops any earlier
// tables, checks the header, sizes the tables from its counts and then reads the portals followed
// by the faces. A small reader struct carries the cursor and the caller's error buffer through the
// parsing functions; the first refusal writes its message there and stops the parse. A failed
// parse frees the tables again, so callers see a full set or none.
vis_options_t visOptions;
int portalclusters;
int numportals;
int numfaces;
// Two sides per portal: portal i owns entries i * 2 and i * 2 + 1, so the array holds numportals *
// 2 sides in use.
vis_portal_t *portals;
vis_portal_t *faces;
// Indexed by cluster number; the lists point into portals and own nothing.
vis_cluster_t *leafs;
vis_cluster_t *faceleafs;
vis_portal_t **sorted_portals;
// Size of a bit row with one bit per portal side, in bytes and in 8-byte words.
int portalbytes, portallongs;
// The same two sizes for a row with one bit per cluster.
int leafbytes, leaflongs;
int visBytesNeeded;

// The result is zero-filled and owned by the caller. Too many points ends the program here, so the
// parsers check the count first to be able to refuse a bad file with a message of their own.
vis_winding_t *NewWinding(int points)
{
    if (points > MAX_POINTS_ON_WINDING)
        FatalError("NewWinding: %i points", points);
    vis_winding_t *w = static_cast<vis_winding_t *>(calloc(1, sizeof(vis_winding_t)));
    if (!w)
        FatalError("NewWinding: out of memory");
    w->numpoints = points;
    return w;
}

// Uses just the first three points, so they must not lie on one line. For (0,0,0), (1,0,0),
// (1,1,0) the edges from the middle point are (-1,0,0) and (0,1,0), which gives the normal
// (0,0,-1) and dist 0.
static void VisPlaneFromWinding(const vis_winding_t *w, vis_plane_t *plane)
{
    vec3_t v1, v2;
    Vec3Sub(w->points[0], w->points[1], v1);
    Vec3Sub(w->points[2], w->points[1], v2);
    Vec3Cross(v1, v2, plane->normal);
    Vec3NormalizeInPlace(plane->normal);
    plane->dist = Vec3Dot(plane->normal, w->points[0]);
}

// The centre is the average of the points and the radius the distance to the farthest one, so the
// sphere holds the winding but need not be the smallest. A square with corners at 0 and 2 gets
// centre (1,1) and radius 1.414. At least one point is needed for the division.
void ComputePortalSphere(vis_portal_t *p)
{
    const vis_winding_t *w = p->winding;
    vec3_t total = {0, 0, 0};
    for (int i = 0; i < w->numpoints; i++)
        for (int k = 0; k < 3; k++)
            total[k] += w->points[i][k];
    for (int k = 0; k < 3; k++)
        p->origin[k] = total[k] / w->numpoints;
    float best = 0;
    for (int i = 0; i < w->numpoints; i++)
    {
        float r = Vec3Distance(w->points[i], p->origin);
        if (r > best)
            best = r;
    }
    p->radius = best;
}

// Frees what a side owns but not the side itself, which is an element of portals or faces. Fields
// still null are fine for free.
static void FreePortalSide(vis_portal_t *p)
{
    free(p->winding);
    free(p->portalfront);
    free(p->portalflood);
    free(p->portalvis);
    for (passage_t *next, *pass = p->passages; pass; pass = next)
    {
        // The link has to be read before its node is freed.
        next = pass->next;
        free(pass);
    }
}

// Can be called with no tables loaded or with half-read ones. The counts give the array lengths
// here, so they must still match the tables and are cleared last.
void FreePortals()
{
    if (portals)
        for (int i = 0; i < numportals * 2; i++)
            FreePortalSide(&portals[i]);
    if (faces)
        for (int i = 0; i < numfaces; i++)
            FreePortalSide(&faces[i]);
    // portals and faces come from new[], the cluster lists from calloc, so the two kinds of
    // release must not be mixed.
    delete[] portals;
    delete[] faces;
    free(leafs);
    free(faceleafs);
    free(sorted_portals);
    portals = faces = nullptr;
    leafs = faceleafs = nullptr;
    sorted_portals = nullptr;
    portalclusters = numportals = numfaces = 0;
}

// Clusters the compiled map's leaves use (highest leaf cluster + 1).
static int MapClusterCount()
{
    int clusters = 0;
    // A leaf with cluster -1 adds nothing, because -1 + 1 is not above 0. Leaf clusters -1, 0 and
    // 4 give 5.
    for (int i = 0; i < numBSPLeafs; i++)
        if (bspLeafs[i].cluster + 1 > clusters)
            clusters = bspLeafs[i].cluster + 1;
    return clusters;
}

// A cursor over the NUL-terminated text with scanf-like field reading in the "C" locale.
struct prt_reader_t
{
    // Next unread character; the terminating NUL stops every reading function.
    const char *at;
    // The caller's buffer, written by Refuse alone, so its text means something only after a
    // failure.
    char *error;
    size_t errorSize;
};

static bool Refuse(prt_reader_t *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Always returns false, so a parser can write the message and fail in one return statement. A
// message longer than the buffer is cut.
static bool Refuse(prt_reader_t *r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(r->error, r->errorSize, format, args);
    va_end(args);
    return false;
}

static void SkipSpace(prt_reader_t *r)
{
    // The range '\t' to '\r' takes in tab, newline, vertical tab, form feed and carriage return,
    // independent of the locale.
    while (*r->at == ' ' || (*r->at >= '\t' && *r->at <= '\r'))
        r->at++;
}

// "%i": decimal, octal or hex as the C runtime reads them; must fit an int.
static bool ReadInt(prt_reader_t *r, int *out)
{
    SkipSpace(r);
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would fail
    // a good number.
    errno = 0;
    long v = strtol(r->at, &end, 0);
    // No digits leaves end at the start. The int limits matter where long is wider than int. With
    // base 0, "010" reads as 8 and "0x10" as 16.
    if (end == r->at || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    r->at = end;
    *out = static_cast<int>(v);
    return true;
}

static bool ReadDouble(prt_reader_t *r, double *out)
{
    // Made once on the first call and kept, so the decimal point is '.' whatever locale the
    // process runs in.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    SkipSpace(r);
    char *end;
    double v = strtod_l(r->at, &end, cLocale);
    // strtod accepts "inf" and "nan" and returns infinity on overflow; isfinite turns all of these
    // away.
    if (end == r->at || !std::isfinite(v))
        return false;
    r->at = end;
    *out = v;
    return true;
}

static bool ReadChar(prt_reader_t *r, char c)
{
    SkipSpace(r);
    if (*r->at != c)
        return false;
    r->at++;
    return true;
}

// "(%lf %lf %lf ) " for each point.
static bool ReadPoints(prt_reader_t *r, vis_winding_t *w)
{
    for (int j = 0; j < w->numpoints; j++)
    {
        double v[3];
        if (!ReadChar(r, '(') || !ReadDouble(r, &v[0]) || !ReadDouble(r, &v[1]) || !ReadDouble(r, &v[2]) ||
            !ReadChar(r, ')'))
            return false;
        for (int k = 0; k < 3; k++)
            w->points[j][k] = static_cast<float>(v[k]);
    }
    return true;
}

// Stores the pointer without taking ownership, so the portals and faces arrays must stay where
// they are. A full list is left unchanged.
static bool AddToCluster(vis_cluster_t *c, vis_portal_t *p)
{
    if (c->numportals == MAX_PORTALS_ON_LEAF)
        return false;
    c->portals[c->numportals++] = p;
    return true;
}

// Same plane seen from the other side: normal (0,0,1) with dist 5 becomes (0,0,-1) with dist -5.
static void NegatePlane(vis_plane_t *plane)
{
    for (int k = 0; k < 3; k++)
        plane->normal[k] = -plane->normal[k];
    plane->dist = -plane->dist;
}

// The globals are set only after all checks have passed, so a refused header leaves the zero
// counts from FreePortals and no table is allocated.
static bool ParseHeader(prt_reader_t *r, int mapClusters)
{
    char magic[80];
    SkipSpace(r);
    int n = 0;
    // Stops at 79 characters to leave room for the terminator.
    while (n < 79 && *r->at && !(*r->at == ' ' || (*r->at >= '\t' && *r->at <= '\r')))
        magic[n++] = *r->at++;
    magic[n] = '\0';
    int clusters, sides, solid;
    if (n == 0 || !ReadInt(r, &clusters) || !ReadInt(r, &sides) || !ReadInt(r, &solid))
        return Refuse(r, "LoadPortals: failed to read header");
    if (strcmp(magic, "PRT1"))
        return Refuse(r, "LoadPortals: not a portal file");
    // the counts as the header gives them, before any of them is refused
    InfoPrintf("%6i portalclusters\n", clusters);
    InfoPrintf("%6i numportals\n", sides);
    InfoPrintf("%6i numfaces\n", solid);
    // Counts size the tables below: negative or oversized ones would wrap the vector sizes.
    if (clusters < 0 || sides < 0 || solid < 0)
        return Refuse(r, "LoadPortals: negative count in header");
    // Compared with half the limit because each portal takes two sides; doubling the count later
    // then stays in range.
    if (sides > MAX_PORTAL_SIDES / 2)
        return Refuse(r, "LoadPortals: %i portals exceed the limit of %i", sides, MAX_PORTAL_SIDES / 2);
    // One bit per cluster, rounded up to whole 8-byte words: 65 clusters give (65 + 63) / 64 = 2
    // words, so 16 bytes. The 64-bit arithmetic keeps the product on the next line from
    // overflowing.
    long long rowBytes = ((clusters + 63LL) / 64) * 8;
    if (8 + rowBytes * clusters > MAX_MAP_VISIBILITY)
        return Refuse(r, "MAX_MAP_VISIBILITY exceeded");
    // A leaf whose cluster lies beyond the file's count would have no row in the lump. A negative
    // mapClusters turns this check off.
    if (mapClusters >= 0 && clusters < mapClusters)
        return Refuse(r, "LoadPortals: %i portal clusters, but the map has %i", clusters, mapClusters);
    // More faces than this could not fit the cluster lists, so they are refused before the faces
    // array is sized.
    if (solid > (long long)clusters * MAX_PORTALS_ON_LEAF)
        return Refuse(r, "LoadPortals: %i faces exceed %i per cluster", solid, MAX_PORTALS_ON_LEAF);

    portalclusters = clusters;
    numportals = sides;
    numfaces = solid;
    leafbytes = static_cast<int>(rowBytes);
    leaflongs = leafbytes / 8;
    // 40 portals are 80 sides, which round up to two words, 16 bytes.
    portalbytes = ((numportals * 2 + 63) / 64) * 8;
    portallongs = portalbytes / 8;
    visBytesNeeded = static_cast<int>(8 + rowBytes * clusters);
    return true;
}

// Builds both sides of one portal. The forward side is listed in cluster a and leads to b; the
// backward side is listed in b and leads to a.
static bool ParsePortal(prt_reader_t *r, int i)
{
    int points, a, b, hint;
    if (!ReadInt(r, &points) || !ReadInt(r, &a) || !ReadInt(r, &b))
        return Refuse(r, "LoadPortals: reading portal %i", i);
    if (points > MAX_POINTS_ON_WINDING)
        return Refuse(r, "LoadPortals: portal %i has too many points", i);
    if (points < 3)
        return Refuse(r, "LoadPortals: portal %i has too few points", i);
    // Both numbers index leafs below, so they must be in range before anything is stored.
    if (a < 0 || a >= portalclusters || b < 0 || b >= portalclusters)
        return Refuse(r, "LoadPortals: reading portal %i", i);
    if (!ReadInt(r, &hint))
        return Refuse(r, "LoadPortals: reading hint state");

    vis_winding_t *w = NewWinding(points);
    vis_portal_t *forward = &portals[i * 2], *backward = &portals[i * 2 + 1];
    forward->winding = w; // owned from here, freed with the tables on failure
    if (!ReadPoints(r, w))
        return Refuse(r, "LoadPortals: reading portal %i", i);

    vis_plane_t plane;
    VisPlaneFromWinding(w, &plane);

    if (!AddToCluster(&leafs[a], forward))
        return Refuse(r, "Leaf with too many portals");
    forward->num = i + 1;
    forward->hint = hint;
    forward->plane = plane;
    // The forward side faces opposite to the plane its winding gives. The backward side has a
    // reversed winding and the plane unnegated, so the same relation holds for both sides.
    NegatePlane(&forward->plane);
    forward->cluster = b;
    ComputePortalSphere(forward);

    if (!AddToCluster(&leafs[b], backward))
        return Refuse(r, "Leaf with too many portals");
    backward->num = i + 1;
    backward->hint = hint;
    backward->winding = NewWinding(points);
    // Reversed order, so points 0, 1, 2, 3 become 3, 2, 1, 0 and the copy winds the other way.
    // Each side owns its own winding and can be freed alone.
    for (int j = 0; j < points; j++)
        memcpy(backward->winding->points[j], w->points[points - 1 - j], sizeof(vec3_t));
    backward->plane = plane;
    backward->cluster = a;
    ComputePortalSphere(backward);
    return true;
}

static bool ParseFace(prt_reader_t *r, int i)
{
    int points, cluster;
    if (!ReadInt(r, &points) || !ReadInt(r, &cluster))
        return Refuse(r, "LoadPortals: reading portal %i", i);
    if (points > MAX_POINTS_ON_WINDING)
        return Refuse(r, "NewWinding: %i points", points);
    if (points < 3)
        return Refuse(r, "LoadPortals: face %i has too few points", i);
    if (cluster < 0 || cluster >= portalclusters)
        return Refuse(r, "LoadPortals: face %i names cluster %i of %i", i, cluster, portalclusters);

    vis_portal_t *f = &faces[i];
    f->winding = NewWinding(points);
    if (!ReadPoints(r, f->winding))
        return Refuse(r, "LoadPortals: reading portal %i", i);
    if (!AddToCluster(&faceleafs[cluster], f))
        return Refuse(r, "Leaf with too many faces");
    f->num = i + 1;
    VisPlaneFromWinding(f->winding, &f->plane);
    NegatePlane(&f->plane);
    // A solid face leads nowhere, so it has no target cluster; the cluster it lies in is known
    // only through faceleafs.
    f->cluster = -1;
    ComputePortalSphere(f);
    return true;
}

// Replaces the global tables with those described by text, which needs no terminator. On false the
// tables are empty and error holds the reason; on true error is not written.
bool ParsePortalText(const char *text, size_t length, int mapClusters, char *error, size_t errorSize)
{
    FreePortals();
    // The reader needs a terminator; the bytes may hold none (or stray ones, which end the text).
    char *copy = static_cast<char *>(safe_malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    prt_reader_t reader = {copy, error, errorSize};
    bool ok = ParseHeader(&reader, mapClusters);
    if (ok)
    {
        // The trailing () zeroes each side's pointers, so FreePortals can also run over sides that
        // were not reached. The extra element keeps the arrays from being empty when a count is 0.
        portals = new vis_portal_t[numportals * 2 + 1]();
        faces = new vis_portal_t[numfaces + 1]();
        leafs = static_cast<vis_cluster_t *>(calloc(portalclusters + 1, sizeof(vis_cluster_t)));
        faceleafs = static_cast<vis_cluster_t *>(calloc(portalclusters + 1, sizeof(vis_cluster_t)));
        if (!leafs || !faceleafs)
            FatalError("LoadPortals: out of memory");
        // Zero from calloc would mean merged into cluster 0; -1 marks a cluster that stands for
        // itself.
        for (int i = 0; i < portalclusters; i++)
            leafs[i].merged = faceleafs[i].merged = -1;
        // Testing ok first ends the loop at the first bad portal and also skips the faces, so the
        // first message is the one kept.
        for (int i = 0; ok && i < numportals; i++)
            ok = ParsePortal(&reader, i);
        for (int i = 0; ok && i < numfaces; i++)
            ok = ParseFace(&reader, i);
    }
    free(copy);
    if (!ok)
        FreePortals();
    return ok;
}

// The map's leaves must be loaded already, because their highest cluster is checked against the
// file. Any failure ends the program.
void LoadPortals(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        FatalError("LoadPortals: couldn't read %s\n", path);
    char *text = nullptr;
    size_t length = 0, room = 0;
    for (;;)
    {
        // Doubles from 65536 bytes to 131072 and so on. Growing before the read keeps the request
        // above zero, so a result of 0 from fread means end of file or an error.
        if (length == room)
        {
            room = room ? room * 2 : 65536;
            text = static_cast<char *>(realloc(text, room));
            if (!text)
                FatalError("LoadPortals: out of memory reading %s", path);
        }
        size_t got = fread(text + length, 1, room - length, file);
        if (got == 0)
            break;
        length += got;
    }
    // Has to be asked before fclose, since it alone tells a read error from the end of the file.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
        FatalError("LoadPortals: couldn't read %s\n", path);

    char error[256];
    bool ok = ParsePortalText(text, length, MapClusterCount(), error, sizeof(error));
    free(text);
    if (!ok)
        FatalError("%s (%s)", error, path);
}
