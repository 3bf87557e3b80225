// Windings: allocation through the program's policy, base polygon of a plane, split, clip, side tests,
// measures, hull.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/winding.h"

// Builds, cuts and measures convex polygons whose memory comes from, and goes back to, the policy
// passed in by the caller. Splitting and clipping first classify every corner against the plane;
// only when corners lie on both sides does a shared builder walk the edges and make new windings.
// Split leaves its input alone, while clipping and hull growth release the winding they replace,
// so older pointers to it must not be used afterwards. Corner order matters throughout, because it
// decides which way a winding faces.
constexpr int MAX_HULL_POINTS = 128; // working list of GrowConvexHull

// The abort keeps the noreturn promise even if the policy's function comes back, so callers need
// no code for going on after a failure.
[[noreturn]] static void Fail(const winding_policy_t *policy, const char *message)
{
    policy->fail(message);
    abort(); // a policy's fail never returns
}

winding_t *AllocWinding(const winding_policy_t *policy, int points)
{
    // Reaching the limit already fails, so 63 points is the largest request that passes here.
    if (policy->limitAllocations && points >= MAX_POINTS_ON_WINDING)
        Fail(policy, "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");
    if (points < 0)
        points = 0;
    winding_t *w = policy->allocate(points);
    // Clears the count as well: points is only the room, and the caller sets numpoints once the
    // corners are filled in.
    memset(w, 0, WindingBytes(points));
    return w;
}

void FreeWinding(const winding_policy_t *policy, winding_t *w)
{
    policy->release(w);
}

winding_t *DuplicateWinding(const winding_policy_t *policy, const winding_t *w)
{
    winding_t *copy = AllocWinding(policy, w->numpoints);
    // The count is copied along with the points. Room is made for numpoints only, so spare room in
    // the source is not carried over.
    memcpy(copy, w, WindingBytes(w->numpoints));
    return copy;
}

// Reversing the order also reverses the normal that WindingToPlane finds.
winding_t *FlipWindingOrder(const winding_policy_t *policy, const winding_t *w)
{
    int n = w->numpoints;
    winding_t *flipped = AllocWinding(policy, n);
    for (int i = 0; i < n; i++)
        Vec3Copy(w->p[n - 1 - i], flipped->p[i]);
    flipped->numpoints = n;
    return flipped;
}

// Reads the first three points only, so the winding must have at least three. If those are
// collinear, normal and distance both come out 0.
void WindingToPlane(const winding_t *w, vec3_t normal, vec_t *dist)
{
    vec3_t v1, v2;
    Vec3Sub(w->p[1], w->p[0], v1);
    Vec3Sub(w->p[2], w->p[0], v2);
    Vec3Cross(v2, v1, normal);
    Vec3NormalizeInPlace(normal);
    *dist = Vec3Dot(w->p[0], normal);
}

// Sums a fan of triangles around point 0, each half the length of a cross product. A 2 x 2 square
// gives 2 + 2 = 4; fewer than three points give 0.
vec_t AreaOfWinding(const winding_t *w)
{
    vec_t total = 0;
    for (int i = 2; i < w->numpoints; i++)
    {
        vec3_t d1, d2, cross;
        Vec3Sub(w->p[i - 1], w->p[0], d1);
        Vec3Sub(w->p[i], w->p[0], d2);
        Vec3Cross(d1, d2, cross);
        total += 0.5f * Vec3Length(cross);
    }
    return total;
}

// The plain mean of the corners, not weighted by area, so extra points along one edge pull it that
// way. An empty winding gives the zero vector.
void WindingCentroid(const winding_t *w, vec3_t center)
{
    Vec3Clear(center);
    for (int i = 0; i < w->numpoints; i++)
        Vec3Add(w->p[i], center, center);
    if (w->numpoints)
        Vec3Scale(center, 1.0f / w->numpoints, center);
}

winding_t *BaseWindingForPlane(const winding_policy_t *policy, const vec3_t normal, vec_t dist)
{
    int axis = -1;
    vec_t max = -1;
    for (int i = 0; i < 3; i++)
    {
        // Finds the largest component; on a tie the earlier axis stays. Since max starts at -1
        // even a zero component qualifies, and no axis is found only when every comparison fails,
        // as with NaN.
        vec_t v = fabsf(normal[i]);
        if (v > max)
        {
            axis = i;
            max = v;
        }
    }
    if (axis == -1)
        Fail(policy, "BaseWindingForPlane: no axis found");

    vec3_t up = {0, 0, 0};
    // Starts from an axis the normal does not mainly follow, so that something is left once the
    // part along the normal is removed.
    if (axis == 2)
        up[0] = 1;
    else
        up[2] = 1;
    Vec3MA(up, -Vec3Dot(up, normal), normal, up);
    Vec3NormalizeInPlace(up);

    vec3_t origin, right;
    // For a unit normal this is the point of the plane nearest the origin, and becomes the
    // square's centre.
    Vec3Scale(normal, dist, origin);
    Vec3Cross(up, normal, right);
    Vec3Scale(up, policy->baseHalfSize, up);
    Vec3Scale(right, policy->baseHalfSize, right);

    winding_t *w = AllocWinding(policy, 4);
    for (int j = 0; j < 3; j++)
    {
        // The corner order makes WindingToPlane return the same normal. For (0,0,1), up is +x and
        // right is -y, so the corners go (+,+), (+,-), (-,-), (-,+) in x and y.
        w->p[0][j] = origin[j] - right[j] + up[j];
        w->p[1][j] = origin[j] + right[j] + up[j];
        w->p[2][j] = origin[j] + right[j] - up[j];
        w->p[3][j] = origin[j] - right[j] - up[j];
    }
    w->numpoints = 4;
    return w;
}

// Distances and sides of every point, the first repeated after the last; counts of each side.
struct point_sides_t
{
    // The extra entry lets CutWinding read i + 1 for the closing edge without wrapping.
    vec_t dists[MAX_POINTS_ON_WINDING + 1];
    int sides[MAX_POINTS_ON_WINDING + 1];
    // Indexed by SIDE_FRONT, SIDE_BACK and SIDE_ON, so these must keep the values 0 to 2.
    int counts[3];
};

static void ClassifyPoints(const winding_policy_t *policy, const winding_t *w, const vec3_t normal,
                           vec_t dist, vec_t epsilon, point_sides_t *ps)
{
    if (w->numpoints > MAX_POINTS_ON_WINDING) // only an allocator without the limit makes one
        Fail(policy, "ClipWinding: MAX_POINTS_ON_WINDING");
    ps->counts[0] = ps->counts[1] = ps->counts[2] = 0;
    for (int i = 0; i < w->numpoints; i++)
    {
        vec_t d = Vec3Dot(w->p[i], normal) - dist;
        ps->dists[i] = d;
        // A distance of exactly epsilon, on either side, still counts as on the plane.
        ps->sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
        ps->counts[ps->sides[i]]++;
    }
    ps->sides[w->numpoints] = ps->sides[0];
    ps->dists[w->numpoints] = ps->dists[0];
}

// The parts a cut builds; the ones made so far go back before a failure.
struct cut_parts_t
{
    const winding_policy_t *policy;
    int maxpts;
    winding_t *front, *back;
};

// Releases the parts here because control does not return to CutWinding, which holds the only
// pointers to them. When clipping, back is null and is skipped.
static void FailCut(cut_parts_t *cut, const char *message)
{
    for (winding_t *w : {cut->front, cut->back})
        if (w)
            FreeWinding(cut->policy, w);
    Fail(cut->policy, message);
}

static void AddPoint(cut_parts_t *cut, winding_t *w, const vec3_t p)
{
    // maxpts is the room allocated for each part, so the test has to come before the write.
    if (w->numpoints >= cut->maxpts)
        FailCut(cut, "ClipWinding: points exceeded estimate");
    Vec3Copy(p, w->p[w->numpoints++]);
}

// Builds the front part (and the back part when back is not null) of a winding that crosses the plane.
static void CutWinding(const winding_policy_t *policy, const winding_t *in, const vec3_t normal, vec_t dist,
                       const point_sides_t *ps, winding_t **front, winding_t **back)
{
    cut_parts_t cut = {policy, in->numpoints + 4, nullptr, nullptr}; // rounding can put a crossing point next
                                                                     // to every corner
    cut.front = AllocWinding(policy, cut.maxpts);
    if (back)
        cut.back = AllocWinding(policy, cut.maxpts);
    winding_t *f = cut.front, *b = cut.back;
    for (int i = 0; i < in->numpoints; i++)
    {
        const vec_t *p1 = in->p[i];
        // A corner on the plane belongs to both parts, and no edge leaving it needs a split.
        if (ps->sides[i] == SIDE_ON)
        {
            AddPoint(&cut, f, p1);
            if (b)
                AddPoint(&cut, b, p1);
            continue;
        }
        if (ps->sides[i] == SIDE_FRONT)
            AddPoint(&cut, f, p1);
        else if (b)
            AddPoint(&cut, b, p1);
        // No split if the next corner is on the plane, as its own turn adds it to both parts, or
        // if it is on the same side.
        if (ps->sides[i + 1] == SIDE_ON || ps->sides[i + 1] == ps->sides[i])
            continue;

        // the edge crosses the plane: split it, exactly on axial planes
        const vec_t *p2 = in->p[(i + 1) % in->numpoints];
        // The two distances have opposite signs here, so the divisor is not 0. Distances 3 and -1
        // give t = 3 / 4 = 0.75.
        vec_t t = ps->dists[i] / (ps->dists[i] - ps->dists[i + 1]);
        vec3_t mid;
        for (int j = 0; j < 3; j++)
        {
            // On an axial plane the coordinate is known exactly, which avoids interpolation error:
            // normal -1 on x with dist 5 means x = -5.
            if (normal[j] == 1)
                mid[j] = dist;
            else if (normal[j] == -1)
                mid[j] = -dist;
            else
                mid[j] = p1[j] + t * (p2[j] - p1[j]);
        }
        AddPoint(&cut, f, mid);
        if (b)
            AddPoint(&cut, b, mid);
    }
    // The room can exceed the fixed limit (64 corners get room for 68), so the finished parts are
    // checked against the limit too.
    for (winding_t *w : {f, b})
        if (w && w->numpoints > MAX_POINTS_ON_WINDING)
            FailCut(&cut, "ClipWinding: MAX_POINTS_ON_WINDING");
    *front = f;
    if (back)
        *back = b;
}

void SplitWindingByPlane(const winding_policy_t *policy, const winding_t *w, const vec3_t normal, vec_t dist,
                         vec_t epsilon, winding_t **front, winding_t **back)
{
    point_sides_t ps = {}; // zeroed: the optimiser cannot see that every read point was classified
    ClassifyPoints(policy, w, normal, dist, epsilon, &ps);
    *front = *back = nullptr;
    // A winding lying wholly in the plane has no front corners either, so it goes to the back.
    if (!ps.counts[SIDE_FRONT])
    {
        *back = DuplicateWinding(policy, w);
        return;
    }
    if (!ps.counts[SIDE_BACK])
    {
        *front = DuplicateWinding(policy, w);
        return;
    }
    CutWinding(policy, w, normal, dist, &ps, front, back);
}

void ClipWinding(const winding_policy_t *policy, winding_t **w, const vec3_t normal, vec_t dist,
                 vec_t epsilon)
{
    point_sides_t ps = {}; // zeroed: the optimiser cannot see that every read point was classified
    ClassifyPoints(policy, *w, normal, dist, epsilon, &ps);
    // This also drops a winding that lies in the plane.
    if (!ps.counts[SIDE_FRONT])
    {
        FreeWinding(policy, *w);
        *w = nullptr;
        return;
    }
    // Nothing to cut: the caller keeps the same winding and pointer.
    if (!ps.counts[SIDE_BACK])
        return;
    winding_t *front;
    CutWinding(policy, *w, normal, dist, &ps, &front, nullptr);
    // Released only after the cut, which reads its points.
    FreeWinding(policy, *w);
    *w = front;
}

// Stops at the first point that contradicts an earlier side. Points within the epsilon decide
// nothing, so a winding with only such points, or none at all, is SIDE_ON.
int WindingSideOfPlane(const winding_t *w, const vec3_t normal, vec_t dist)
{
    bool front = false, back = false;
    for (int i = 0; i < w->numpoints; i++)
    {
        vec_t d = Vec3Dot(w->p[i], normal) - dist;
        if (d < -SIDE_TEST_EPSILON)
        {
            if (front)
                return SIDE_CROSS;
            back = true;
        }
        else if (d > SIDE_TEST_EPSILON)
        {
            if (back)
                return SIDE_CROSS;
            front = true;
        }
    }
    if (back)
        return SIDE_BACK;
    if (front)
        return SIDE_FRONT;
    return SIDE_ON;
}

void GrowConvexHull(const winding_policy_t *policy, const winding_t *w, winding_t **hull, const vec3_t normal)
{
    if (!w->numpoints)
        return;
    // The first winding becomes the hull as it stands, so it must already be convex and its corner
    // order must agree with normal.
    if (!*hull)
    {
        *hull = DuplicateWinding(policy, w);
        return;
    }

    vec3_t hullPoints[MAX_HULL_POINTS], newHullPoints[MAX_HULL_POINTS];
    int numHullPoints = (*hull)->numpoints;
    memcpy(hullPoints, (*hull)->p, numHullPoints * sizeof(vec3_t));

    for (int i = 0; i < w->numpoints; i++)
    {
        const vec_t *p = w->p[i];
        vec3_t hullDirs[MAX_HULL_POINTS];
        bool hullSide[MAX_HULL_POINTS];
        bool outside = false;

        for (int j = 0; j < numHullPoints; j++)
        {
            vec3_t dir;
            Vec3Sub(hullPoints[(j + 1) % numHullPoints], hullPoints[j], dir);
            Vec3NormalizeInPlace(dir);
            // Points out of the hull when the corners run in the order BaseWindingForPlane uses; d
            // below is then positive outside the edge.
            Vec3Cross(normal, dir, hullDirs[j]);
        }
        for (int j = 0; j < numHullPoints; j++)
        {
            vec3_t dir;
            Vec3Sub(p, hullPoints[j], dir);
            vec_t d = Vec3Dot(dir, hullDirs[j]);
            if (d >= SIDE_TEST_EPSILON)
                outside = true;
            // Looser than the outside test: an edge the point nearly lines up with also counts as
            // facing it, so almost collinear corners are dropped.
            hullSide[j] = d >= -SIDE_TEST_EPSILON;
        }
        if (!outside)
            continue; // already inside the hull

        int j;
        // Looks for the place where edges turn from facing away to facing the point; edge j + 1 is
        // the first that faces it. Without such a change the point is skipped.
        for (j = 0; j < numHullPoints; j++)
            if (!hullSide[j % numHullPoints] && hullSide[(j + 1) % numHullPoints])
                break;
        if (j == numHullPoints)
            continue;

        // the new point goes first, followed by the hull points that stay on the hull
        int numNew = 1;
        Vec3Copy(p, newHullPoints[0]);
        for (int k = 0; k < numHullPoints; k++)
        {
            int index = (j + 1 + k) % numHullPoints;
            int next = (j + 2 + k) % numHullPoints;
            // A corner between two edges that both face the point is now inside and is left out.
            // For a square where only edge 0 faces it, j is 3 and the new order is p, 1, 2, 3, 0;
            // if edge 1 faces it too, corner 1 goes.
            if (hullSide[index] && hullSide[next])
                continue;
            if (numNew >= MAX_POINTS_ON_WINDING - 1)
            {
                char text[80];
                snprintf(text, sizeof(text), "WARNING: GrowConvexHull: hull cut at %i points\n", numNew);
                policy->warn(text);
                break; // a hull must stay allocatable
            }
            Vec3Copy(hullPoints[next], newHullPoints[numNew++]);
        }
        // The grown hull replaces the working list at once, so later points of w are tested
        // against it.
        numHullPoints = numNew;
        memcpy(hullPoints, newHullPoints, numHullPoints * sizeof(vec3_t));
    }

    // The corners are in the local array by now, so the old hull can go before its replacement is
    // allocated.
    FreeWinding(policy, *hull);
    winding_t *grown = AllocWinding(policy, numHullPoints);
    grown->numpoints = numHullPoints;
    memcpy(grown->p, hullPoints, numHullPoints * sizeof(vec3_t));
    *hull = grown;
}
