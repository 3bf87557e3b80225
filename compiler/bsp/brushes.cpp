// Brush records and their geometry: allocation, windings, bounds, volume, splitting by a plane.
#include "compiler/bsp/brushes.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Keeps brush records and does the geometry on them. BuildBrushWindings turns the side planes into
// polygons, and bounds, closedness, volume and splitting all work from those windings, so they
// need it to have run. A brush lies behind its side planes, and planenum ^ 1 is the same plane
// facing the other way. Each brush owns its windings and visible hulls, which is why copies are
// deep and why SplitBrushByPlane leaves its input for the caller to release.
static std::unordered_set<const map_brush_t *> liveBrushes; // tells a second release from a first

// The sides sit at the end of the record, so its size depends on their number; allocation and
// copying must both use this size.
static size_t BrushSize(int numSides)
{
    return offsetof(map_brush_t, sides) + sizeof(brush_side_t) * static_cast<size_t>(numSides);
}

// Returns a zeroed record with room for numSides sides. numsides itself stays 0, and the caller
// raises it as sides are filled in.
map_brush_t *AllocBrush(int numSides)
{
    if (numSides <= 0)
        FatalError("AllocBrush called with numsides = %d", numSides);
    map_brush_t *b = static_cast<map_brush_t *>(safe_malloc(BrushSize(numSides)));
    memset(b, 0, BrushSize(numSides));
    b->maxSides = numSides;
    liveBrushes.insert(b);
    return b;
}

void ReleaseBrush(map_brush_t *brush)
{
    if (!brush)
        return;
    // Looked up by address before any field is read, because the memory of a released brush may no
    // longer be touched.
    if (!liveBrushes.erase(brush))
    {
        LevelPrintf(PRINT_VERBOSE, "WARNING: Attempt to free an already freed brush!\n");
        return;
    }
    for (int i = 0; i < brush->numsides; i++)
    {
        if (brush->sides[i].winding)
            FreeWinding(brush->sides[i].winding);
        if (brush->sides[i].visibleHull)
            FreeWinding(brush->sides[i].visibleHull);
    }
    free(brush);
}

void ReleaseBrushList(map_brush_t *brushes)
{
    while (brushes)
    {
        // Read before the release, which frees the record holding the link.
        map_brush_t *next = brushes->next;
        ReleaseBrush(brushes);
        brushes = next;
    }
}

map_brush_t *DuplicateBrush(const map_brush_t *brush)
{
    // AllocBrush treats zero sides as fatal, so a brush without sides still gets room for one.
    int room = brush->numsides > 0 ? brush->numsides : 1;
    map_brush_t *c = AllocBrush(room);
    memcpy(c, brush, BrushSize(brush->numsides));
    // The memcpy brought over the source's maxSides, which may be larger than the room allocated
    // here.
    c->maxSides = room;
    c->next = nullptr;
    for (int i = 0; i < c->numsides; i++)
    {
        // each brush owns its sides' windings
        if (c->sides[i].winding)
            c->sides[i].winding = DuplicateWinding(c->sides[i].winding);
        if (c->sides[i].visibleHull)
            c->sides[i].visibleHull = DuplicateWinding(c->sides[i].visibleHull);
    }
    return c;
}

int CountBrushes(const map_brush_t *brushes)
{
    int c = 0;
    for (; brushes; brushes = brushes->next)
        c++;
    return c;
}

bool ComputeBrushBounds(map_brush_t *brush)
{
    BoundsReset(brush->mins, brush->maxs);
    for (int i = 0; i < brush->numsides; i++)
    {
        const winding_t *w = brush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++)
            BoundsInclude(w->p[j], brush->mins, brush->maxs);
    }
    // Fails outside the world limits and also for a brush with no thickness along some axis, where
    // mins equals maxs.
    for (int i = 0; i < 3; i++)
        if (brush->mins[i] < -MAX_WORLD_COORD || brush->maxs[i] > MAX_WORLD_COORD ||
            brush->mins[i] >= brush->maxs[i])
            return false;
    return true;
}

// Starts each side from the base winding of its plane and cuts it by every other side that is not
// a bevel. A side that gets clipped away ends with a null winding, which the other methods skip.
// The result is that of the bounds check.
bool BuildBrushWindings(map_brush_t *brush)
{
    for (int i = 0; i < brush->numsides; i++)
    {
        brush_side_t *side = &brush->sides[i];
        const map_plane_t *plane = &mapplanes[side->planenum];
        winding_t *w = BaseWindingForPlane(plane->normal, plane->dist);
        for (int j = 0; j < brush->numsides && w; j++)
        {
            if (i == j)
                continue;
            // This side lies on the same plane facing backwards, so it has no edge to cut here.
            if (brush->sides[j].planenum == (side->planenum ^ 1))
                continue; // back side clipaway
            if (brush->sides[j].bevel)
                continue;
            // The flipped plane has the brush's interior in front of it, and that is the part the
            // clip keeps.
            const map_plane_t *clip = &mapplanes[brush->sides[j].planenum ^ 1];
            ClipWinding(&w, clip->normal, clip->dist, 0);
            if (w)
                RepairWinding(w);
        }
        if (side->winding)
            FreeWinding(side->winding);
        side->winding = w;
    }
    return ComputeBrushBounds(brush);
}

// Clipping leaves a winding's points on the clipping plane; welding moves them by up to 0.1.
constexpr vec_t CLOSED_EDGE_EPSILON = 0.25f;

static bool EdgeOnPlane(const map_plane_t *plane, const vec3_t a, const vec3_t b)
{
    // Both end points near the plane put the whole straight edge near it, so testing the ends is
    // enough.
    return fabsf(Vec3Dot(a, plane->normal) - plane->dist) <= CLOSED_EDGE_EPSILON &&
           fabsf(Vec3Dot(b, plane->normal) - plane->dist) <= CLOSED_EDGE_EPSILON;
}

// An edge no other side cut is a piece of the huge base winding: the volume is open there.
static bool SideEdgesShared(const map_brush_t *brush, int i)
{
    const winding_t *w = brush->sides[i].winding;
    for (int k = 0; k < w->numpoints; k++)
    {
        const float *a = w->p[k], *b = w->p[(k + 1) % w->numpoints];
        bool shared = false;
        for (int j = 0; j < brush->numsides && !shared; j++)
            shared =
                j != i && !brush->sides[j].bevel && EdgeOnPlane(&mapplanes[brush->sides[j].planenum], a, b);
        if (!shared)
            return false;
    }
    return true;
}

bool IsBrushClosed(const map_brush_t *brush)
{
    int faces = 0;
    for (int i = 0; i < brush->numsides; i++)
    {
        // Sides clipped to nothing bound no volume, and bevels are not real faces; neither counts.
        if (!brush->sides[i].winding || brush->sides[i].bevel)
            continue;
        if (!SideEdgesShared(brush, i))
            return false;
        faces++;
    }
    return faces >= 4; // the fewest faces of a closed solid
}

// Merges neighbouring points less than 0.1 apart, in place. False means that something was merged
// or fewer than three points remain, not that the winding is useless: five points with one edge of
// 0.05 become four and give false.
bool RepairWinding(winding_t *w)
{
    if (!w)
        return false;
    bool valid = true;
    for (int i = 0; i < w->numpoints; i++)
    {
        // A triangle is never reduced further, even with a short edge, since two points would
        // enclose no area.
        if (w->numpoints == 3)
            return valid;
        int j = (i + 1) % w->numpoints;
        if (Vec3Distance(w->p[i], w->p[j]) < 0.1f)
        {
            valid = false;
            WeldNearIntegerPoint(w->p[i], w->p[j], w->p[i]);
            // the point after i goes (for the closing edge that is the last point itself)
            for (int k = i + 2; k < w->numpoints; k++)
                Vec3Copy(w->p[k], w->p[k - 1]);
            w->numpoints--;
        }
    }
    if (w->numpoints < 3)
        valid = false;
    return valid;
}

// Chooses each coordinate separately, preferring an exact integer, then the value nearer to one,
// with b winning ties. From 64.3 and 64.004 it takes 64.004, which the last step snaps to 64;
// 64.02 would stay as it is. The result is built in a local because RepairWinding passes the same
// point as a and out.
void WeldNearIntegerPoint(const vec3_t a, const vec3_t b, vec3_t out)
{
    vec3_t result;
    for (int i = 0; i < 3; i++)
    {
        vec_t ra = floorf(a[i] + 0.5f);
        vec_t rb = floorf(b[i] + 0.5f);
        if (a[i] == ra)
            result[i] = a[i];
        else if (b[i] == rb)
            result[i] = b[i];
        else if (fabsf(ra - a[i]) < fabsf(rb - b[i]))
            result[i] = a[i];
        else
            result[i] = b[i];
        vec_t r = floorf(result[i] + 0.5f);
        if (fabsf(result[i] - r) <= 0.01f)
            result[i] = r;
    }
    Vec3Copy(result, out);
}

// Adds up pyramids from one corner to every face: distance times area, divided by 3 at the end.
// Faces through the corner add nothing. For a cube of edge 64 the three far faces give 3 * 64 *
// 4096 / 3 = 262144.
vec_t ComputeBrushVolume(const map_brush_t *brush)
{
    if (!brush)
        return 0;
    const winding_t *first = nullptr;
    for (int i = 0; i < brush->numsides && !first; i++)
        first = brush->sides[i].winding;
    if (!first)
        return 0;
    vec3_t corner;
    Vec3Copy(first->p[0], corner);
    vec_t volume = 0;
    for (int i = 0; i < brush->numsides; i++)
    {
        const winding_t *w = brush->sides[i].winding;
        if (!w)
            continue;
        const map_plane_t *plane = &mapplanes[brush->sides[i].planenum];
        vec_t d = -(Vec3Dot(corner, plane->normal) - plane->dist);
        volume += d * AreaOfWinding(w);
    }
    return volume / 3;
}

// Tiny means fewer than three edges longer than 0.2. A 10 by 0.1 sliver has only two such edges
// and counts as tiny despite its length.
bool IsWindingTiny(const winding_t *w)
{
    int edges = 0;
    for (int i = 0; i < w->numpoints; i++)
    {
        int j = i == w->numpoints - 1 ? 0 : i + 1;
        if (Vec3Distance(w->p[i], w->p[j]) > 0.2f && ++edges == 3)
            return false;
    }
    return true;
}

bool IsWindingHuge(const winding_t *w)
{
    for (int i = 0; i < w->numpoints; i++)
        for (int j = 0; j < 3; j++)
            if (w->p[i][j] <= -MAX_WORLD_COORD || w->p[i][j] >= MAX_WORLD_COORD)
                return true;
    return false;
}

// 1 (SIDE_FRONT + 1) or 2 (SIDE_BACK + 1): the side of the plane the brush reaches farthest into.
static int BrushDominantSide(const map_brush_t *brush, const map_plane_t *plane)
{
    // The answer when no winding point lies off the plane. Later comparisons are strict, so on
    // equal depth the side found first stays.
    int side = SIDE_FRONT + 1;
    vec_t max = 0;
    for (int i = 0; i < brush->numsides; i++)
    {
        const winding_t *w = brush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++)
        {
            vec_t d = Vec3Dot(w->p[j], plane->normal) - plane->dist;
            if (d > max)
            {
                max = d;
                side = SIDE_FRONT + 1;
            }
            if (-d > max)
            {
                max = -d;
                side = SIDE_BACK + 1;
            }
        }
    }
    return side;
}

// Cuts the brush into new brushes in front of and behind the plane. Either result may be null, and
// both are when nothing worth keeping remains. If the plane misses the brush or barely grazes it,
// one result is a full copy.
void SplitBrushByPlane(map_brush_t *brush, int planenum, map_brush_t **front, map_brush_t **back)
{
    *front = *back = nullptr;
    const map_plane_t *plane = &mapplanes[planenum];

    vec_t dFront = 0, dBack = 0;
    for (int i = 0; i < brush->numsides; i++)
    {
        const winding_t *w = brush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++)
        {
            vec_t d = Vec3Dot(w->p[j], plane->normal) - plane->dist;
            if (d > 0 && d > dFront)
                dFront = d;
            if (d < 0 && d < dBack)
                dBack = d;
        }
    }
    // Tested first, so a brush within 0.1 of the plane on both sides, or one without windings,
    // goes to the back.
    if (dFront < 0.1f) // only on the back
    {
        *back = DuplicateBrush(brush);
        return;
    }
    if (dBack > -0.1f) // only on the front
    {
        *front = DuplicateBrush(brush);
        return;
    }

    // the polygon of the plane inside the brush
    winding_t *mid = BaseWindingForPlane(plane->normal, plane->dist);
    for (int i = 0; i < brush->numsides && mid; i++)
    {
        const map_plane_t *clip = &mapplanes[brush->sides[i].planenum ^ 1];
        ClipWinding(&mid, clip->normal, clip->dist, 0);
    }
    // Too little of the plane lies inside the brush to form a face, so the brush stays whole on
    // the side it reaches farthest into.
    if (!mid || IsWindingTiny(mid))
    {
        if (mid)
            FreeWinding(mid);
        if (BrushDominantSide(brush, plane) == SIDE_FRONT + 1)
            *front = DuplicateBrush(brush);
        else
            *back = DuplicateBrush(brush);
        return;
    }
    if (IsWindingHuge(mid))
        LevelPrintf(PRINT_VERBOSE, "WARNING: huge winding\n");

    map_brush_t *b[2];
    for (int i = 0; i < 2; i++)
    {
        // One side more than the source, for the face along the cut that is added below.
        b[i] = AllocBrush(brush->numsides + 1);
        // Copies everything ahead of the sides, such as flags and contents; the fields that must
        // differ are reset right after.
        memcpy(b[i], brush, offsetof(map_brush_t, sides));
        b[i]->maxSides = brush->numsides + 1;
        b[i]->numsides = 0;
        b[i]->next = nullptr;
        b[i]->original = brush->original;
    }

    for (int i = 0; i < brush->numsides; i++)
    {
        const brush_side_t *s = &brush->sides[i];
        if (!s->winding)
            continue;
        winding_t *cw[2];
        SplitWindingByPlane(s->winding, plane->normal, plane->dist, 0, &cw[0], &cw[1]);
        for (int j = 0; j < 2; j++)
        {
            if (!cw[j])
                continue;
            brush_side_t *cs = &b[j]->sides[b[j]->numsides++];
            *cs = *s;
            // The struct copy above brought the source's pointers along. Both are replaced, or two
            // brushes would free the same winding.
            cs->winding = cw[j];
            if (s->visibleHull)
                cs->visibleHull = DuplicateWinding(s->visibleHull);
        }
    }

    for (int i = 0; i < 2; i++)
    {
        // The result is ignored: a thin piece may pass here, and only the world limits and the
        // number of sides decide. The volume test comes later.
        ComputeBrushBounds(b[i]);
        int j = 0;
        for (; j < 3; j++)
            if (b[i]->mins[j] < -MAX_WORLD_COORD || b[i]->maxs[j] > MAX_WORLD_COORD)
            {
                LevelPrintf(PRINT_VERBOSE, "bogus brush after clip\n");
                break;
            }
        if (b[i]->numsides < 3 || j < 3)
        {
            ReleaseBrush(b[i]);
            b[i] = nullptr;
        }
    }

    if (!(b[0] && b[1]))
    {
        if (!b[0] && !b[1])
            LevelPrintf(PRINT_VERBOSE, "split removed brush\n");
        else
            LevelPrintf(PRINT_VERBOSE, "split not on both sides\n");
        // No piece has taken mid over yet, so it has to be freed on this path.
        FreeWinding(mid);
        if (b[0])
        {
            // The surviving piece still lacks its face along the cut, so a copy of the uncut brush
            // takes its place.
            ReleaseBrush(b[0]);
            *front = DuplicateBrush(brush);
        }
        if (b[1])
        {
            ReleaseBrush(b[1]);
            *back = DuplicateBrush(brush);
        }
        return;
    }

    for (int i = 0; i < 2; i++)
    {
        brush_side_t *cs = &b[i]->sides[b[i]->numsides++];
        memset(cs, 0, sizeof(*cs));
        // Zero would be a valid index; -1 makes FixBrushSides skip this side.
        cs->outputNum = -1;
        // Faces out of each piece: for plane 10 the front piece gets 11 and the back piece gets
        // 10.
        cs->planenum = planenum ^ i ^ 1;
        cs->shaderInfo = nullptr;
        // The back piece takes mid itself and the front piece a duplicate, so each can free its
        // own.
        cs->winding = i == 0 ? DuplicateWinding(mid) : mid;
    }

    for (int i = 0; i < 2; i++)
    {
        // Needs the face along the cut, so it runs after that side was added. A piece under one
        // cubic unit is dropped, and the other is kept without it.
        if (ComputeBrushVolume(b[i]) < 1.0f)
        {
            ReleaseBrush(b[i]);
            b[i] = nullptr;
        }
    }
    *front = b[0];
    *back = b[1];
}

// Returns the new head, which the caller must store. A null side leaves the list unchanged, and
// duplicates are not looked for.
side_link_t *PrependSideReference(brush_side_t *side, side_link_t *list)
{
    if (!side)
        return list;
    side_link_t *ref = static_cast<side_link_t *>(safe_malloc(sizeof(side_link_t)));
    ref->side = side;
    ref->next = list;
    return ref;
}

// Builds two unit vectors perpendicular to the direction and to each other from its pitch and yaw.
// For (1, 0, 0) both angles are 0, giving right (0, 1, 0) and up (0, 0, -1).
void AxesFromDirection(vec3_t direction, vec3_t right, vec3_t up)
{
    // Changes the caller's vector. Without it, noise in x or y would pick an arbitrary yaw for a
    // nearly vertical direction; with both at zero, atan2 gives 0.
    for (int i = 0; i < 3; i++)
        if (fabsf(direction[i]) < 0.000001f)
            direction[i] = 0;
    double pitch = atan2(direction[2], sqrt(direction[0] * direction[0] + direction[1] * direction[1]));
    double yaw = atan2(direction[1], direction[0]);
    Vec3Set(right, static_cast<vec_t>(-sin(yaw)), static_cast<vec_t>(cos(yaw)), 0);
    Vec3Set(up, static_cast<vec_t>(sin(pitch) * cos(yaw)), static_cast<vec_t>(sin(pitch) * sin(yaw)),
            static_cast<vec_t>(-cos(pitch)));
}
