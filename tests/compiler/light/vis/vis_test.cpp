// Vis stage: portal file refusals, winding routines, passages, and whole runs of kr3map -vis on compiled
// maps.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/core/bsp_file.h"
#include "compiler/core/threads.h"
#include "compiler/light/vis/vis.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/editor_listener.h"
#include "tests/compiler/support/fatal_test.h"
#include "tests/sample_compile.h"

namespace
{

// Tests the vis stage at three depths. The first builds portal files as text with Header and
// PortalLine and hands them to ParsePortalText, which fills globals such as portals and leafbytes
// that the later calls read. The second calls the winding, merge and passage routines directly on
// small shapes with known answers. The third runs the real compiler through VisRun: Compile makes
// a .bsp and .prt once, Vis reruns -vis on copies of them, and the visibility rows read back are
// compared between options. Tests that load portals successfully call FreePortals when they are
// done with them.
struct pt
{
    float x, y, z;
};

// Writes the points in the layout of the portal file, "(x y z ) " with a space before each closing
// bracket. %g keeps six significant digits, so the computed coordinates of Polygon reach the
// parser slightly rounded.
std::string Points(const std::vector<pt> &points)
{
    std::string s;
    char b[128];
    for (const pt &p : points)
    {
        snprintf(b, sizeof(b), "(%g %g %g ) ", p.x, p.y, p.z);
        s += b;
    }
    return s;
}

// One portal record: point count, the two clusters, the hint flag, then the points. The count
// comes from the vector, so a record with a wrong count has to be written by hand, as some cases
// below do.
std::string PortalLine(int a, int b, const std::vector<pt> &points, int hint = 0)
{
    return std::to_string(points.size()) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(hint) + " " + Points(points) + "\n";
}

// The counts are written as given and not checked against what follows, which lets a test declare
// three portals and supply one.
std::string Header(int clusters, int portals, int faces)
{
    return "PRT1\n" + std::to_string(clusters) + "\n" + std::to_string(portals) + "\n" +
           std::to_string(faces) + "\n";
}

// A square in the plane x = at; this order makes the forward side face +x.
std::vector<pt> SquareAtX(float at, float half)
{
    return {{at, -half, half}, {at, -half, -half}, {at, half, -half}, {at, half, half}};
}

// A regular n-sided polygon of radius 50 in the plane x = 0, for going just up to or just past a
// limit on points: 64 is accepted and 65 refused.
std::vector<pt> Polygon(int n)
{
    std::vector<pt> points;
    for (int i = 0; i < n; i++)
    {
        double t = 2 * M_PI * i / n;
        points.push_back({0, static_cast<float>(50 * cos(t)), static_cast<float>(50 * sin(t))});
    }
    return points;
}

// Gives "ok" or the parser's message, so one string comparison covers both outcomes. After "ok"
// the portal globals hold the parsed file until FreePortals. With mapClusters at -1 no map's
// cluster count is compared; passing 3 for a file of 2 clusters gets a refusal.
std::string Parse(const std::string &text, int mapClusters = -1)
{
    char error[256] = "";
    bool ok = ParsePortalText(text.data(), text.size(), mapClusters, error, sizeof(error));
    return ok ? "ok" : error;
}

TEST(VisPortalFile, UntrustedCountsAndShapesAreRefusedWithTheirMessages)
{
    // A correct record between clusters 0 and 1. Cases reuse it whole where the header is at
    // fault, or cut short where the record is.
    std::string two = PortalLine(0, 1, SquareAtX(0, 10));
    // All 129 portals touch the same two clusters, and 129 is far below the limit of 16384 for the
    // file, so it is the count per cluster that refuses this text.
    std::string crowded = Header(2, 129, 0);
    for (int i = 0; i < 129; i++)
        crowded += two;
    // Most cases change one thing in an acceptable file, so the message points at that one check.
    // Cutting 12 characters from the good record removes exactly its last point, "(0 10 10 ) " and
    // the newline, while its count still says 4. The 300 faces are too many because two clusters
    // allow 2 * 128 = 256.
    struct
    {
        std::string text;
        int mapClusters;
        const char *message;
    } cases[] = {
        {Header(2, 1, 0) + two, -1, "ok"},
        {"PRT2\n2\n1\n0\n" + two, -1, "LoadPortals: not a portal file"},
        {"PRT1\n2\n1\n", -1, "LoadPortals: failed to read header"},
        {"", -1, "LoadPortals: failed to read header"},
        {Header(2, 1, 0) + PortalLine(0, 1, Polygon(65)), -1, "LoadPortals: portal 0 has too many points"},
        {Header(2, 1, 0) + PortalLine(0, 1, Polygon(64)), -1, "ok"},
        {Header(2, 1, 0) + PortalLine(0, 2, SquareAtX(0, 10)), -1, "LoadPortals: reading portal 0"},
        {Header(2, 1, 0) + PortalLine(-1, 1, SquareAtX(0, 10)), -1, "LoadPortals: reading portal 0"},
        {Header(2, 1, 0) + "4 0 1 ", -1, "LoadPortals: reading hint state"},
        {Header(2, 1, 0) + two.substr(0, two.size() - 12), -1, "LoadPortals: reading portal 0"},
        {Header(2, 3, 0) + two, -1, "LoadPortals: reading portal 1"}, // lying count
        {Header(2, 1, 0) + "2 0 1 0 (0 0 0 ) (0 1 0 )\n", -1, "LoadPortals: portal 0 has too few points"},
        {Header(2, 1, 0) + "4 0 1 0 (nan 0 0 ) (0 1 0 ) (0 1 1 ) (0 0 1 )\n", -1,
         "LoadPortals: reading portal 0"},
        {Header(-1, 0, 0), -1, "LoadPortals: negative count in header"},
        {Header(2, -5, 0), -1, "LoadPortals: negative count in header"},
        {Header(2, 16385, 0), -1, "LoadPortals: 16385 portals exceed the limit of 16384"},
        {Header(5000, 0, 0), -1, "MAX_MAP_VISIBILITY exceeded"},
        {Header(2, 0, 300), -1, "LoadPortals: 300 faces exceed 128 per cluster"},
        {Header(2, 0, 1) + "4 2 " + Points(SquareAtX(0, 10)), -1, "LoadPortals: face 0 names cluster 2 of 2"},
        {Header(2, 0, 1) + "65 0 " + Points(Polygon(65)), -1, "NewWinding: 65 points"},
        {Header(2, 1, 0) + two, 3, "LoadPortals: 2 portal clusters, but the map has 3"},
        {crowded, -1, "Leaf with too many portals"},
    };
    // The start of the text goes into a failure report because the message alone may be shared by
    // several cases.
    for (const auto &c : cases)
        EXPECT_EQ(Parse(c.text, c.mapClusters), c.message) << c.text.substr(0, 60);
    FreePortals();
}

TEST(VisPortalFile, SidesSizesAndRowBytesFollowTheFile)
{
    // A row has one bit per cluster, rounded up to whole 64-bit words: 64 clusters fit in 8 bytes,
    // 65 need 16. The whole table adds an 8-byte header, so 65 clusters take 8 + 65 * 16 = 1048
    // bytes.
    for (auto [clusters, rowBytes] : {std::pair{64, 8}, {65, 16}, {100, 16}, {1, 8}})
    {
        ASSERT_EQ(Parse(Header(clusters, 0, 0)), "ok");
        EXPECT_EQ(leafbytes, rowBytes) << clusters;
        EXPECT_EQ(visBytesNeeded, 8 + clusters * rowBytes);
    }
    ASSERT_EQ(Parse(Header(2, 1, 0) + PortalLine(0, 1, SquareAtX(0, 10), 1)), "ok");
    // One portal in the file becomes two directed portals; their two bits round up to one 8-byte
    // word.
    EXPECT_EQ(portalbytes, 8);
    // The two directions of file portal i sit at 2 * i and 2 * i + 1. Each stores the cluster it
    // leads into, so the forward one of "0 1" holds 1, and their planes face opposite ways.
    const vis_portal_t &forward = portals[0], &backward = portals[1];
    EXPECT_EQ(forward.cluster, 1);
    EXPECT_EQ(backward.cluster, 0);
    EXPECT_EQ(forward.num, 1);
    EXPECT_EQ(backward.hint, 1);
    EXPECT_FLOAT_EQ(forward.plane.normal[0], 1);
    EXPECT_FLOAT_EQ(backward.plane.normal[0], -1);
    // The radius is the distance from the centre to a corner: sqrt(10 * 10 + 10 * 10), about
    // 14.14.
    EXPECT_NEAR(forward.radius, sqrtf(200), 1e-4);
    EXPECT_FLOAT_EQ(backward.winding->points[0][2], forward.winding->points[3][2]);
    FreePortals();
}

TEST(VisPortalFile, LoadPortalsNamesTheRefusedFile)
{
    WriteTextFile("bad.prt", "PRT2\n1\n0\n0\n");
    // The expected text is a pattern, so the brackets around the file name are escaped to match
    // literally.
    EXPECT_FATAL(LoadPortals("bad.prt"), "LoadPortals: not a portal file \\(bad.prt\\)");
    EXPECT_FATAL(LoadPortals("missing.prt"), "LoadPortals: couldn't read missing.prt");
}

// The winding routines take their temporary windings from a flow level with a small fixed supply.
// A new level for each test keeps windings still held by one test from using up the supply of the
// next.
class VisWindings : public testing::Test
{
  protected:
    flow_level_t *level = nullptr;
    void SetUp() override
    {
        level = NewFlowLevel();
    }
    void TearDown() override
    {
        FreeFlowLevel(level);
    }
};

TEST_F(VisWindings, AClipNeedingA25thPointKeepsTheWindingUnclipped)
{
    vis_winding_t w = {};
    w.numpoints = 24;
    for (int i = 0; i < 24; i++)
    {
        double t = 2 * M_PI * i / 24;
        w.points[i][1] = static_cast<float>(10 * cos(t));
        w.points[i][2] = static_cast<float>(10 * sin(t));
    }
    // The point at i = 12 has y = -10 and its neighbours have y = 10 * cos(165 degrees), about
    // -9.66, so a distance of -9.8 separates exactly one point from the rest.
    vis_plane_t cut = {{0, 1, 0}, -9.8f}; // only the point at -y behind: 23 kept + 2 crossings = 25
    vis_plane_t halfway = {{0, 1, 0}, -20};
    // The whole winding is in front of y = -20, so the input itself comes back and no temporary
    // winding is used. A returned input therefore means either nothing to cut or no room for the
    // result.
    EXPECT_EQ(ChopStackWinding(&w, level, &halfway), &w);
    vis_winding_t *result = ChopStackWinding(&w, level, &cut);
    EXPECT_EQ(result, &w);
    w.numpoints = 8;
    for (int i = 0; i < 8; i++)
    {
        // The half step puts the points at 22.5, 67.5 degrees and so on, so none lies on the plane
        // y = 0 and the count after the cut is exact.
        double t = 2 * M_PI * (i + 0.5) / 8;
        w.points[i][1] = static_cast<float>(10 * cos(t));
        w.points[i][2] = static_cast<float>(10 * sin(t));
    }
    // Four of the eight points have y above 0 and the outline crosses the plane twice, which gives
    // the 6 points expected below. The cut winding is a new one from the level, not the input.
    vis_plane_t front = {{0, 1, 0}, 0};
    result = ChopStackWinding(&w, level, &front);
    ASSERT_NE(result, &w);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->numpoints, 6);
    // Every remaining point is behind y = 50, and a winding with nothing left is reported as null.
    vis_plane_t beyond = {{0, 1, 0}, 50};
    EXPECT_EQ(ChopStackWinding(result, level, &beyond), nullptr);
}

TEST_F(VisWindings, StackWindingMisuseIsFatal)
{
    // Windings stay taken until FreeStackWinding returns them, so four allocations in a row ask
    // for more than a level holds.
    EXPECT_FATAL(
        {
            AllocStackWinding(level);
            AllocStackWinding(level);
            AllocStackWinding(level);
            AllocStackWinding(level);
        },
        "AllocStackWinding: failed");
    // Returning the same winding twice stops the program at the second call, where the mistake is
    // made.
    EXPECT_FATAL(
        {
            vis_winding_t *w = AllocStackWinding(level);
            FreeStackWinding(w, level);
            FreeStackWinding(w, level);
        },
        "FreeStackWinding: allready free");
}

TEST(VisMerge, CoplanarPortalsSharingAnEdgeJoinUnlessTheJointIsConcave)
{
    std::vector<pt> left = SquareAtX(0, 10);
    // Shares the edge y = 10 with the left square and has the same height, so together they form a
    // rectangle from y = -10 to 30.
    std::vector<pt> right = {{0, 10, 10}, {0, 10, -10}, {0, 30, -10}, {0, 30, 10}};
    // Same shared edge, but z widens from 10 to 15 beyond it. The joined outline would bend
    // inwards at both joint points, and a winding has to stay convex.
    std::vector<pt> flared = {{0, 10, 10}, {0, 10, -10}, {0, 30, -15}, {0, 30, 15}};
    for (auto [second, merges] : {std::pair{right, true}, {flared, false}})
    {
        ASSERT_EQ(Parse(Header(2, 2, 0) + PortalLine(0, 1, left) + PortalLine(0, 1, second)), "ok");
        // The merge prints its progress; capturing it keeps the test output readable.
        testing::internal::CaptureStdout();
        MergeClusterPortals();
        testing::internal::GetCapturedStdout();
        // Portals 2 and 3 are the two directions of the second file portal. They must be dropped
        // together, since a half-removed pair would let vision through one way.
        EXPECT_EQ(portals[2].removed, merges ? 1 : 0);
        EXPECT_EQ(portals[3].removed, merges ? 1 : 0);
        if (merges)
        {
            EXPECT_EQ(portals[0].winding->numpoints, 4); // the collinear joint points are dropped
            // The centre moves with the merge: halfway between y = -10 and y = 30 is 10.
            EXPECT_NEAR(portals[0].origin[1], 10, 1e-4);
        }
        FreePortals();
    }
}

// Four clusters in a row, joined by squares at x = 0 and x = 100; the last portal, at x = 200, is a
// 30-point polygon whose first 24 points lie outside the view through the squares.
TEST(VisPassages, ACandidateOfMoreThan24PointsIsJudgedByItsWholeWinding)
{
    std::vector<pt> wide;
    // The circle has centre y = 100 and radius 100. From 240 round to 120 degrees the cosine is at
    // least -0.5, so these points have y of 50 or more. A line from y = -10 at x = 0 through y =
    // 10 at x = 100 reaches just 30 at x = 200.
    for (int i = 0; i < 24; i++)
    {
        double t = (240 + 240.0 * i / 23) * M_PI / 180;
        wide.push_back({200, static_cast<float>(100 + 100 * cos(t)), static_cast<float>(100 * sin(t))});
    }
    // These points close the circle on the near side. At 174 degrees y is about 0.5 and z about
    // 10.5, well inside the view, so a test of the first 24 points alone would wrongly report the
    // portal as hidden.
    for (int i = 0; i < 6; i++)
    {
        double t = (150 + 12.0 * i) * M_PI / 180;
        wide.push_back({200, static_cast<float>(100 + 100 * cos(t)), static_cast<float>(100 * sin(t))});
    }
    std::string text = Header(4, 3, 0) + PortalLine(0, 1, SquareAtX(0, 10)) +
                       PortalLine(1, 2, SquareAtX(100, 10)) + PortalLine(2, 3, wide);
    numThreads = 1;
    // Both the passage-only flow and the default one have to judge the wide portal correctly, so
    // the file is parsed again for each.
    for (bool passageOnly : {true, false})
    {
        ASSERT_EQ(Parse(text), "ok");
        // Portal 4 is the forward direction of the third file portal. The check guards the point
        // order of the polygon: reversed, it would face back towards the squares.
        ASSERT_GT(portals[4].plane.normal[0], 0.99f);
        visOptions = vis_options_t();
        visOptions.passageVisOnly = passageOnly;
        testing::internal::CaptureStdout();
        ComputeVisibility();
        testing::internal::GetCapturedStdout();
        // The rows start after 8 bytes of header, and row n begins leafbytes * n further on. Both
        // directions are checked, cluster 0 to 3 here and 3 to 0 below.
        const uint8_t *row0 = bspVisBytes + 8;
        EXPECT_TRUE(TestBit(row0, 3)) << "passage only " << passageOnly;
        const uint8_t *row3 = bspVisBytes + 8 + 3 * leafbytes;
        EXPECT_TRUE(TestBit(row3, 0)) << "passage only " << passageOnly;
        FreePortals();
    }
}

// Whole runs of the compiler ---------------------------------------------------------------------

constexpr float CELL = 128;

// A level on a grid of 128-unit cells: solid columns everywhere but the open cells, floor and ceiling.
std::string GridMap(const std::set<std::pair<int, int>> &open, int width, int height,
                    const std::string &extra)
{
    std::string brushes;
    // Starting at -1 and ending at width and height adds a ring of solid columns round the grid,
    // which closes the level at its borders.
    for (int x = -1; x <= width; x++)
        for (int y = -1; y <= height; y++)
            if (!open.count({x, y}))
                brushes +=
                    BoxBrush(x * CELL, y * CELL, 0, (x + 1) * CELL, (y + 1) * CELL, CELL, "sample/wall");
    // Floor and ceiling reach under and over the outer ring as well, so no gap opens at the edges.
    brushes += BoxBrush(-CELL, -CELL, -16, (width + 1) * CELL, (height + 1) * CELL, 0, "sample/floor");
    brushes +=
        BoxBrush(-CELL, -CELL, CELL, (width + 1) * CELL, (height + 1) * CELL, CELL + 16, "sample/ceiling");
    return WorldEntity(brushes) + extra;
}

// Room A (two cells), a corridor east then north, room C (three cells) round the corner.
std::string LCorridorMap()
{
    // Cells are given as column and row. The lights stand at x = 128, on the border of the two
    // cells of room A, and at (576, 576), the middle of cell (4, 4) in room C.
    std::set<std::pair<int, int>> open = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1},
                                          {4, 2}, {4, 3}, {3, 4}, {4, 4}, {5, 4}};
    return GridMap(open, 6, 5, LightEntity(128, 64, 64) + LightEntity(576, 576, 64));
}

// A copy of one run's visibility data, kept apart from the BSP globals so that the results of
// several runs can be compared after later loads have replaced those globals. Row a starts at byte
// 8 + a * rowBytes, and its bit b says whether a sees b. clusters stays 0 when the map has no such
// data.
struct vis_rows_t
{
    int clusters = 0, rowBytes = 0;
    std::vector<uint8_t> bytes;
    bool Sees(int a, int b) const
    {
        return TestBit(bytes.data() + 8 + a * rowBytes, b);
    }
};

// Walks the tree of the map now in the BSP globals, so a Vis call has to come first. A negative
// child is a leaf, numbered -1 - n: -1 is leaf 0 and -3 is leaf 2. The result can be negative for
// a point in no cluster, which callers check.
int ClusterAt(float x, float y, float z)
{
    int n = 0;
    while (n >= 0)
    {
        const bsp_node_t *node = &bspNodes[n];
        const bsp_plane_t *pl = &bspPlanes[node->planeNum];
        float d = pl->normal[0] * x + pl->normal[1] * y + pl->normal[2] * z - pl->dist;
        n = node->children[d >= 0 ? 0 : 1];
    }
    return bspLeafs[-1 - n].cluster;
}

std::vector<std::string> BaseArgs()
{
    return {"-fs_basepath", KR_SOURCE_DIR "/samples/base", "-fs_game", "kr3gv4"};
}

// Runs the compiler on whole maps. Compile comes first and keeps .orig copies, because a -vis run
// rewrites the .bsp and normally deletes the .prt; without the copies a second Vis would have no
// portal file to read.
class VisRun : public testing::Test
{
  protected:
    static void CopyFile(const std::string &from, const std::string &to)
    {
        std::error_code failure;
        // The form with an error code reports a failed copy as a test failure with both names
        // instead of throwing.
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failure);
        EXPECT_FALSE(failure) << from << " to " << to << ": " << failure.message();
    }
    // Compiles the map text into name.bsp and name.prt; keeps a copy of both to restart from.
    void Compile(const std::string &name, const std::string &map)
    {
        WriteTextFile((name + ".map").c_str(), map);
        std::vector<std::string> args = BaseArgs();
        args.push_back(name + ".map");
        child_result_t r = RunCompiler(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        CopyFile(name + ".bsp", name + ".bsp.orig");
        CopyFile(name + ".prt", name + ".prt.orig");
    }
    // Runs -vis with the options on a fresh copy and reads the rows back.
    vis_rows_t Vis(const std::string &name, const std::vector<std::string> &options,
                   std::string *output = nullptr)
    {
        vis_rows_t rows;
        CopyFile(name + ".bsp.orig", name + ".bsp");
        CopyFile(name + ".prt.orig", name + ".prt");
        std::vector<std::string> args = BaseArgs();
        args.push_back("-vis");
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(name + ".map");
        child_result_t r = RunCompiler(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (output)
            *output = r.output;
        // The map is loaded into this process and stays there after the call, which is what
        // ClusterAt and the loops over bspLeafs read.
        ClearBSPFile();
        LoadBSPFile((name + ".bsp").c_str());
        if (numBSPVisBytes >= 8)
        {
            memcpy(&rows.clusters, bspVisBytes, 4);
            memcpy(&rows.rowBytes, bspVisBytes + 4, 4);
            rows.bytes.assign(bspVisBytes, bspVisBytes + numBSPVisBytes);
        }
        return rows;
    }
    // Checks that whatever small sees, large sees too. small & ~large leaves the bits set in small
    // alone: 0110 against 0111 gives 0, while 1000 against 0111 gives 1000 and fails. The 8 header
    // bytes are skipped because they are counts, not bits.
    static void ExpectSubset(const vis_rows_t &small, const vis_rows_t &large, const char *what)
    {
        ASSERT_EQ(small.bytes.size(), large.bytes.size()) << what;
        for (size_t i = 8; i < small.bytes.size(); i++)
            EXPECT_EQ(small.bytes[i] & ~large.bytes[i], 0) << what << " byte " << i;
    }
};

TEST_F(VisRun, LCorridorRoomsDoNotSeeEachOtherAndTheFlowsNest)
{
    Compile("lmap", LCorridorMap());
    std::string output;
    vis_rows_t full = Vis("lmap", {"-threads", "1"}, &output);
    EXPECT_EQ(access("lmap.prt", F_OK), -1) << "the portal file is removed after the write";
    // Cluster numbers start at 0, so the highest number found in the leafs plus one is the count
    // the rows have to cover.
    int mapClusters = 0;
    for (int i = 0; i < numBSPLeafs; i++)
        mapClusters = std::max(mapClusters, bspLeafs[i].cluster + 1);
    ASSERT_GE(full.clusters, mapClusters);
    EXPECT_EQ(full.rowBytes, (full.clusters + 63) / 64 * 8);
    EXPECT_EQ(static_cast<int>(full.bytes.size()), 8 + full.clusters * full.rowBytes);
    for (int c = 0; c < full.clusters; c++)
        EXPECT_TRUE(full.Sees(c, c)) << c;

    // The points are those of the two lights, so they lie in open space in rooms A and C.
    int a = ClusterAt(128, 64, 64), c = ClusterAt(576, 576, 64);
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    ASSERT_NE(a, c);
    EXPECT_FALSE(full.Sees(a, c));
    EXPECT_FALSE(full.Sees(c, a));
    EXPECT_TRUE(full.Sees(a, ClusterAt(448, 64, 64))); // straight down the corridor

    // The runs below share one compile, so cluster numbers a and c stay valid for all of them. The
    // faster, coarser flows may see too much but must not miss anything the exact ones see, which
    // fixes the direction of the subset checks.
    vis_rows_t fast = Vis("lmap", {"-threads", "1", "-fast"});
    vis_rows_t nopassage = Vis("lmap", {"-threads", "1", "-nopassage"});
    vis_rows_t passageOnly = Vis("lmap", {"-threads", "1", "-passageOnly"});
    vis_rows_t threaded = Vis("lmap", {"-threads", "4"});
    vis_rows_t merged = Vis("lmap", {"-threads", "1", "-merge", "-saveprt"});
    EXPECT_EQ(access("lmap.prt", F_OK), 0) << "-saveprt keeps the portal file";
    ExpectSubset(full, fast, "full in fast");
    ExpectSubset(nopassage, fast, "nopassage in fast");
    ExpectSubset(full, passageOnly, "passage-portal in passage only");
    ExpectSubset(passageOnly, fast, "passage only in fast");
    // The thread count may change the speed but not a single byte.
    EXPECT_EQ(threaded.bytes, full.bytes);
    EXPECT_FALSE(nopassage.Sees(a, c));
    for (int k = 0; k < merged.clusters; k++)
        EXPECT_TRUE(merged.Sees(k, k)) << k;
}

// Hundreds of portals whose flows meet: threaded flows that read whichever neighbours happened to be done
// drifted by a few bits from run to run.
TEST_F(VisRun, ThreadedFlowsWriteTheSingleThreadedRowsOnEveryRun)
{
    Compile("pillars", PillarFieldMap(8, "sample/wall"));
    for (const char *mode : {"", "-nopassage"})
    {
        std::vector<std::string> options = {"-threads", "1"};
        if (mode[0])
            options.push_back(mode);
        vis_rows_t single = Vis("pillars", options);
        // Guards the test itself: on a map with few clusters the threads would hardly meet, and
        // equal results would prove little.
        ASSERT_GT(single.clusters, 100);
        // Replaces the value after "-threads" and leaves the rest of the options alone.
        options[1] = "15";
        // One matching run could be luck of the scheduling, so it is repeated.
        for (int run = 0; run < 2; run++)
            EXPECT_EQ(Vis("pillars", options).bytes, single.bytes) << mode << " run " << run;
    }
}

TEST_F(VisRun, TheSampleMapGetsOneRowPerClusterEachSeeingItself)
{
    Compile("sample", SampleMapText());
    vis_rows_t rows = Vis("sample", {"-threads", "4"});
    ASSERT_GT(rows.clusters, 1);
    for (int c = 0; c < rows.clusters; c++)
        EXPECT_TRUE(rows.Sees(c, c)) << c;
}

TEST_F(VisRun, BrokenPortalFilesStopTheModeNamingTheFile)
{
    Compile("broken", LCorridorMap());
    struct
    {
        std::string text;
        const char *counts; // printed right after the header, before any refusal
        const char *message;
    } cases[] = {
        {"PRT1\n3\n", nullptr, "LoadPortals: failed to read header"},
        {"PRT1\n40\n9\n0\n4 0 1 0 (0 0 0 ) (0 1 0 ) (0 1 1 ) (0 0 1 )\n",
         "    40 portalclusters\n     9 numportals\n     0 numfaces\n", "LoadPortals: reading portal 1"},
        {"PRT1\n1\n0\n0\n", "     1 portalclusters\n     0 numportals\n     0 numfaces\n",
         "portal clusters, but the map has"},
    };
    // The map compiled above stays in place while its portal file is replaced, so what is refused
    // is the portal file.
    for (const auto &c : cases)
    {
        WriteTextFile("broken.prt", c.text);
        std::vector<std::string> args = BaseArgs();
        args.insert(args.end(), {"-vis", "broken.map"});
        child_result_t r = RunCompiler(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        size_t error = r.output.find(c.message);
        EXPECT_NE(error, std::string::npos) << r.output;
        // The counts must come before the refusal. If they are missing, find gives npos, the
        // largest value, and the comparison fails as well. A file whose header cannot be read must
        // print no counts.
        if (c.counts)
            EXPECT_LT(r.output.find(c.counts), error) << r.output;
        else
            EXPECT_EQ(r.output.find("portalclusters"), std::string::npos) << r.output;
        const std::string end = "broken.prt)\n";
        // Checked first because the subtraction on the next line would wrap round for an output
        // shorter than the expected ending.
        ASSERT_GE(r.output.size(), end.size());
        EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end) << "no blank line after the message";
    }
}

} // namespace
