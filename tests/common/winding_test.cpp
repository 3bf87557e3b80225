// Windings: base polygon, clipping and splitting against hand-computed polygons, measures, limits, hull,
// on a test policy whose failures end the process with their message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/winding.h"

namespace
{

// Checks the winding functions against polygons worked out by hand, using policies whose callbacks
// count allocations, record warnings and turn failures into process exits. Overloads without a
// policy argument forward to the limited policy, and small helpers build and compare windings. The
// counter and last warning are shared by all tests in the process, so a winding left unreleased by
// one test can fail the zero check of a later one. Expected failures run in a death-test child,
// which leaves the parent's windings and counter untouched.
int liveWindings; // allocated and not yet released
std::string lastWarning;

winding_t *TestAllocate(int points)
{
    liveWindings++;
    return static_cast<winding_t *>(malloc(WindingBytes(points)));
}

void TestRelease(winding_t *w)
{
    liveWindings--;
    free(w);
}

// Ends the process instead of returning, with the status and stderr text that the EXPECT_EXIT
// checks match. Using _exit skips the exit handlers.
void TestFail(const char *message)
{
    fprintf(stderr, "%s\n", message);
    _exit(1);
}

void TestWarn(const char *message)
{
    // Keeps just the latest message, so a test that looks for one clears this first.
    lastWarning = message;
}

// The number is the half size of the base polygon, and the flag turns on the limit on points per
// allocation.
const winding_policy_t limited = {TestAllocate, TestRelease, TestFail, TestWarn, 65536, true};
// Differs in the half size, so a test can tell whose value was used, and in letting allocations
// reach 64 points and beyond.
const winding_policy_t unlimited = {TestAllocate, TestRelease, TestFail, TestWarn, 65535, false};

// Shares its name with the library function and is chosen by its argument list, which lets most
// tests leave out the policy.
winding_t *AllocWinding(int points)
{
    return AllocWinding(&limited, points);
}
void FreeWinding(winding_t *w)
{
    FreeWinding(&limited, w);
}
winding_t *BaseWindingForPlane(const vec3_t normal, vec_t dist)
{
    return BaseWindingForPlane(&limited, normal, dist);
}
void SplitWindingByPlane(const winding_t *w, const vec3_t normal, vec_t dist, vec_t epsilon,
                         winding_t **front, winding_t **back)
{
    SplitWindingByPlane(&limited, w, normal, dist, epsilon, front, back);
}
void ClipWinding(winding_t **w, const vec3_t normal, vec_t dist, vec_t epsilon)
{
    ClipWinding(&limited, w, normal, dist, epsilon);
}

winding_t *MakeWinding(const std::vector<std::vector<float>> &points)
{
    // A new winding has room for the points but a numpoints of 0. The loop raises the count as it
    // fills the slots.
    winding_t *w = AllocWinding(static_cast<int>(points.size()));
    for (const auto &p : points)
        Vec3Set(w->p[w->numpoints++], p[0], p[1], p[2]);
    return w;
}

// Order and starting point count: the same polygon listed from another corner fails. A failed
// ASSERT leaves just this helper, and the calling test goes on.
void ExpectPoints(const winding_t *w, const std::vector<std::vector<float>> &points)
{
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numpoints, static_cast<int>(points.size()));
    for (int i = 0; i < w->numpoints; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(w->p[i][j], points[i][j], 1e-4) << "point " << i << " axis " << j;
}

// The unit square 0..8 in the z = 0 plane, counter-clockwise seen from above.
winding_t *Square()
{
    return MakeWinding({{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}});
}

TEST(Winding, BaseWindingGivesBackItsPlane)
{
    const vec3_t up = {0, 0, 1};
    winding_t *w = BaseWindingForPlane(up, 16);
    // The corners lie at plus and minus the policy's half size and run clockwise seen from above,
    // the order that gives an upward normal.
    ExpectPoints(w, {{65536, 65536, 16}, {65536, -65536, 16}, {-65536, -65536, 16}, {-65536, 65536, 16}});
    vec3_t normal;
    vec_t dist;
    WindingToPlane(w, normal, &dist);
    EXPECT_NEAR(normal[2], 1, 1e-6);
    EXPECT_NEAR(dist, 16, 1e-3);
    FreeWinding(w);

    const vec3_t slanted = {0.6f, 0, 0.8f};
    w = BaseWindingForPlane(slanted, -32);
    WindingToPlane(w, normal, &dist);
    EXPECT_NEAR(normal[0], 0.6, 1e-5);
    EXPECT_NEAR(normal[2], 0.8, 1e-5);
    // The tolerance is wider than for the normal because the corners lie tens of thousands of
    // units out, where rounding errors weigh more.
    EXPECT_NEAR(dist, -32, 0.05);
    FreeWinding(w);
}

TEST(Winding, SplitAndClipAgainstHandComputedPolygons)
{
    struct row_t
    {
        const char *what;
        vec3_t normal;
        vec_t dist;
        std::vector<std::vector<float>> front, back; // empty: none
    };
    // Front is the side where the dot product with the normal exceeds dist. In the slanted row the
    // plane is 0.6x + 0.8y = 6: at x = 8 it gives y = 1.5, and at x = 0 it gives y = 7.5. In the
    // diagonal row two corners lie on the plane, so both pieces contain them.
    const std::vector<row_t> rows = {
        {"x = 2 cuts two edges, exactly on an axial plane",
         {1, 0, 0},
         2,
         {{2, 0, 0}, {8, 0, 0}, {8, 8, 0}, {2, 8, 0}},
         {{0, 0, 0}, {2, 0, 0}, {2, 8, 0}, {0, 8, 0}}},
        {"-x = -6 keeps the low side in front",
         {-1, 0, 0},
         -6,
         {{0, 0, 0}, {6, 0, 0}, {6, 8, 0}, {0, 8, 0}},
         {{6, 0, 0}, {8, 0, 0}, {8, 8, 0}, {6, 8, 0}}},
        {"the diagonal through two corners makes two triangles",
         {0.70710678f, -0.70710678f, 0},
         0,
         {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}},
         {{0, 0, 0}, {8, 8, 0}, {0, 8, 0}}},
        {"a slanted cut interpolates",
         {0.6f, 0.8f, 0},
         6,
         {{8, 1.5f, 0}, {8, 8, 0}, {0, 8, 0}, {0, 7.5f, 0}},
         {{0, 0, 0}, {8, 0, 0}, {8, 1.5f, 0}, {0, 7.5f, 0}}},
        {"the square's own plane: everything behind",
         {0, 0, 1},
         0,
         {},
         {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}},
        {"wholly in front", {0, 0, 1}, -4, {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}, {}},
    };
    for (const row_t &row : rows)
    {
        // Adds the row's description to failure messages, including those raised inside
        // ExpectPoints.
        SCOPED_TRACE(row.what);
        winding_t *w = Square();
        winding_t *front, *back;
        // Leaves w unchanged and sets both outputs, with null for a side that gets nothing. Points
        // within 0.1 of the plane count as on it.
        SplitWindingByPlane(w, row.normal, row.dist, 0.1f, &front, &back);
        if (row.front.empty())
            EXPECT_EQ(front, nullptr);
        else
            ExpectPoints(front, row.front);
        if (row.back.empty())
            EXPECT_EQ(back, nullptr);
        else
            ExpectPoints(back, row.back);
        if (front && back) // the pieces cover the original
        {
            EXPECT_NEAR(AreaOfWinding(front) + AreaOfWinding(back), AreaOfWinding(w), 1e-3);
        }

        // Clipping keeps the front part and replaces w, so it must follow the checks that need the
        // original square. The result has to equal the front piece of the split, or null if there
        // is none.
        ClipWinding(&w, row.normal, row.dist, 0.1f);
        if (row.front.empty())
            EXPECT_EQ(w, nullptr);
        else
            ExpectPoints(w, row.front);
        // Up to three separate windings are left to release here, depending on the row.
        for (winding_t *x : {w, front, back})
            if (x)
                FreeWinding(x);
    }
}

TEST(Winding, ClippingByAPlaneAndItsFlipLeavesNothing)
{
    winding_t *w = Square();
    const vec3_t n = {0.6f, 0.8f, 0}, flipped = {-0.6f, -0.8f, 0};
    // Leaves the part where 0.6x + 0.8y is at least 6. The flipped plane then keeps at most 6, so
    // just the shared edge would remain, which is no polygon.
    ClipWinding(&w, n, 6, 0.1f);
    ASSERT_NE(w, nullptr);
    ClipWinding(&w, flipped, -6, 0.1f);
    EXPECT_EQ(w, nullptr);
}

TEST(Winding, SidesAndMeasures)
{
    // The first point lies 0.05 above z = 0, inside the tolerance of 0.1, while the others are
    // clearly above.
    winding_t *w = MakeWinding({{0, 0, 0.05f}, {8, 0, 3}, {8, 8, 3}, {0, 8, 3}});
    const vec3_t up = {0, 0, 1};
    EXPECT_EQ(WindingSideOfPlane(w, up, 0), SIDE_FRONT); // touching within 0.1
    EXPECT_EQ(WindingSideOfPlane(w, up, 5), SIDE_BACK);
    // At height 1 the first point is behind and the other three are in front.
    EXPECT_EQ(WindingSideOfPlane(w, up, 1), SIDE_CROSS);
    FreeWinding(w);
    winding_t *empty = AllocWinding(0);
    // With no points there is nothing on either side, which gives SIDE_ON.
    EXPECT_EQ(WindingSideOfPlane(empty, up, 0), SIDE_ON);
    FreeWinding(empty);

    w = Square();
    EXPECT_FLOAT_EQ(AreaOfWinding(w), 64);
    vec3_t center;
    WindingCentroid(w, center);
    // Exact comparison works because the averages, such as (0 + 8 + 8 + 0) / 4 = 4, have no
    // rounding error.
    EXPECT_TRUE(center[0] == 4 && center[1] == 4 && center[2] == 0);
    vec3_t normal;
    vec_t dist;
    WindingToPlane(w, normal, &dist);
    EXPECT_FLOAT_EQ(normal[2], -1); // counter-clockwise from above faces down
    // Returns a new winding and leaves w as it was, which the duplicate below confirms by still
    // having the original order.
    winding_t *f = FlipWindingOrder(&limited, w);
    ExpectPoints(f, {{0, 8, 0}, {8, 8, 0}, {8, 0, 0}, {0, 0, 0}});
    WindingToPlane(f, normal, &dist);
    EXPECT_FLOAT_EQ(normal[2], 1);
    winding_t *d = DuplicateWinding(&limited, w);
    ExpectPoints(d, {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}});
    for (winding_t *x : {w, f, d})
        FreeWinding(x);
}

TEST(Winding, ConvexHullGrowsAroundNewPoints)
{
    const vec3_t up = {0, 0, 1};
    winding_t *hull = nullptr;
    winding_t *a = MakeWinding({{0, 0, 0}, {0, 8, 0}, {8, 8, 0}, {8, 0, 0}}); // faces up
    // With a null hull the first winding becomes the hull. It is a separate copy, so both a and
    // hull are released at the end.
    GrowConvexHull(&limited, a, &hull, up);
    ExpectPoints(hull, {{0, 0, 0}, {0, 8, 0}, {8, 8, 0}, {8, 0, 0}});
    winding_t *inside = MakeWinding({{2, 2, 0}, {4, 4, 0}, {2, 4, 0}});
    // All three points lie within the square, so the hull keeps its four corners.
    GrowConvexHull(&limited, inside, &hull, up);
    EXPECT_EQ(hull->numpoints, 4);
    winding_t *beyond = MakeWinding({{16, 4, 0}});
    GrowConvexHull(&limited, beyond, &hull, up);
    EXPECT_EQ(hull->numpoints, 5);
    // The point (16, 4) adds a triangle on the edge x = 8, with base 8 and height 8, for an area
    // of 32.
    EXPECT_NEAR(AreaOfWinding(hull), 64 + 32, 1e-3);
    for (winding_t *x : {a, inside, beyond, hull})
        FreeWinding(x);
}

// 60 points on a circle of radius 100 around the origin in the z = 0 plane.
winding_t *Circle(const winding_policy_t *policy, int points)
{
    winding_t *circle = AllocWinding(policy, points);
    for (int i = 0; i < points; i++)
        Vec3Set(circle->p[circle->numpoints++], 100 * cosf(i * 6.2831853f / points),
                100 * sinf(i * 6.2831853f / points), 0);
    return circle;
}

TEST(Winding, LimitsFailWithTheirMessage)
{
    // The largest size the limited policy allows, one below the 64 that fails next.
    winding_t *big = AllocWinding(63);
    FreeWinding(big);
    EXPECT_EXIT(AllocWinding(64), testing::ExitedWithCode(1),
                "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded");

    // 60 points crossing the plane: the estimate of 64 points cannot be allocated
    winding_t *circle = Circle(&limited, 60);
    const vec3_t x = {1, 0, 0};
    winding_t *f, *b;
    EXPECT_EXIT(SplitWindingByPlane(circle, x, 0, 0.1f, &f, &b), testing::ExitedWithCode(1),
                "MAX_POINTS_ON_WINDING");
    // The child process fails while the parent's circle stays whole, so the calls below can still
    // use it.
    EXPECT_EXIT(ClipWinding(&circle, x, 0, 0.1f), testing::ExitedWithCode(1), "MAX_POINTS_ON_WINDING");
    SplitWindingByPlane(circle, x, -200, 0.1f, &f, &b); // wholly in front: copied
    EXPECT_EQ(b, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->numpoints, 60);
    FreeWinding(f);
    ClipWinding(&circle, x, -200, 0.1f); // kept as it is
    ASSERT_NE(circle, nullptr);
    FreeWinding(circle);
    EXPECT_EQ(liveWindings, 0);
}

TEST(Winding, WithoutTheAllocationLimitClippingStillStopsPast64Points)
{
    const vec3_t x = {1, 0, 0};
    winding_t *circle = Circle(&unlimited, 60); // the estimate of 64 is allocated, and 31 points come out
    ClipWinding(&unlimited, &circle, x, 0, 0.1f);
    ASSERT_NE(circle, nullptr);
    // The points sit 6 degrees apart, so the half from -90 to 90 degrees has 31. The two end
    // points fall on the plane within the tolerance, and the cut adds none.
    EXPECT_EQ(circle->numpoints, 31);
    FreeWinding(&unlimited, circle);
    EXPECT_EQ(liveWindings, 0);

    winding_t *huge = Circle(&unlimited, 65);
    EXPECT_EXIT(ClipWinding(&unlimited, &huge, x, 0, 0.1f), testing::ExitedWithCode(1),
                "ClipWinding: MAX_POINTS_ON_WINDING");
    FreeWinding(&unlimited, huge);

    // the square's half size is the policy's
    const vec3_t up = {0, 0, 1};
    winding_t *w = BaseWindingForPlane(&unlimited, up, 0);
    EXPECT_FLOAT_EQ(w->p[0][0], 65535);
    FreeWinding(&unlimited, w);
    const vec3_t none = {NAN, NAN, NAN}; // no component is larger than -1
    EXPECT_EXIT(BaseWindingForPlane(&unlimited, none, 0), testing::ExitedWithCode(1), "no axis found");
}

TEST(Winding, HullCutShortIsReported)
{
    // the points of a 70-gon added one at a time to a triangle of three of them: the hull stops at 63
    // points and warns
    const vec3_t up = {0, 0, 1};
    winding_t *hull = AllocWinding(3);
    // Three points spread around the circle give a starting triangle with area, in
    // counter-clockwise order.
    for (int i : {0, 23, 46})
        Vec3Set(hull->p[hull->numpoints++], 100 * cosf(i * 6.2831853f / 70), 100 * sinf(i * 6.2831853f / 70),
                0);
    // Clears any message from an earlier test, so the check below can be met just by a warning
    // from this loop.
    lastWarning.clear();
    for (int i = 0; i < 70; i++)
    {
        winding_t *point = AllocWinding(1);
        Vec3Set(point->p[point->numpoints++], 100 * cosf(i * 6.2831853f / 70),
                100 * sinf(i * 6.2831853f / 70), 0);
        // May replace the hull through its pointer, while the point stays with the caller and is
        // freed in each round. The three starting points are offered again too.
        GrowConvexHull(&limited, point, &hull, up);
        FreeWinding(point);
    }
    ASSERT_NE(hull, nullptr);
    // The hull may reach 63 points, the most an allocation under the limited policy can hold.
    EXPECT_LE(hull->numpoints, MAX_POINTS_ON_WINDING - 1);
    EXPECT_NE(lastWarning.find("GrowConvexHull: hull cut at"), std::string::npos);
    FreeWinding(hull);
    EXPECT_EQ(liveWindings, 0);
}

} // namespace
