// The engine's services to the bot library on built worlds: each slot as the library sees
// it through the filled table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/cm/cm.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/server/server.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/server_world_fixture.h"

namespace
{

// Exercises the table of engine functions that the bot library is given, calling each service
// through its slot as the library would. Set-up fills the table anew for every test and points
// sv_maxclients at a cvar; tests that need geometry then load a built map before they trace or
// query it. Results are checked against the collision, memory and print code behind the slots, and
// the debug shapes are read back through the server's own draw call.
class BotServicesTest : public ServerWorldTest
{
  protected:
    void SetUp() override
    {
        ServerWorldTest::SetUp();
        SV_FillBotServices(&services);
        sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    }
    botlib_services_t services;
};

TEST_F(BotServicesTest, PrintTypes)
{
    struct
    {
        int type;
        const char *printed;
    } cases[] = {
        {1, "hello 7"},          {2, "^3Warning: hello 7"},   {3, "^1Error: hello 7"},
        {4, "^1Fatal: hello 7"}, {9, "unknown print type\n"},
    };
    // The capture callback has no captures, so the text it gathers must be static and is cleared
    // before each case.
    static std::string printed;
    char buffer[256];
    for (const auto &c : cases)
    {
        printed.clear();
        Com_StartPrintCapture(buffer, sizeof(buffer), [](const char *text) { printed += text; });
        services.Print(c.type, "hello %i", 7);
        Com_StopPrintCapture();
        EXPECT_EQ(printed, c.printed) << c.type;
    }
    // Type 5 is kept out of the table above because it leaves through a drop error, with the
    // formatted text as the message.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [this] { services.Print(5, "gone %s", "now"); }),
              "^1Exit: gone now");
}

TEST_F(BotServicesTest, TracesContentsAndEntityText)
{
    Load(MapBuilder_BoxRoom());
    bot_trace_result_t result;
    // Filling the result with a non-zero pattern first makes the zero checks below mean something:
    // expDist, side and the surface name are zero only if the trace wrote them.
    memset(&result, 0x55, sizeof(result));
    const vec3_t start = {0, 0, 64}, end = {0, 400, 64};
    services.Trace(&result, start, nullptr, nullptr, end, ENTITYNUM_NONE, 1);
    EXPECT_LT(result.fraction, 1.0f);
    // The wall stands at y = 128 on a 400 unit path, so the fraction is about 0.32, and its normal
    // points back at the start.
    EXPECT_NEAR(result.endPos[1], 128, 0.2f);
    EXPECT_FLOAT_EQ(result.plane.normal[1], -1);
    EXPECT_EQ(result.entityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(result.expDist, 0);
    EXPECT_EQ(result.side, 0);
    EXPECT_EQ(result.surface.name[0], 0);

    Box(3, 0, 50, 64);
    services.EntityTrace(&result, start, nullptr, nullptr, end, 3, CONTENTS_BODY);
    EXPECT_EQ(result.entityNum, 3);
    // The box is centred at y = 50 and reaches 15 units each way, so a trace coming from y = 0
    // stops at 35.
    EXPECT_NEAR(result.endPos[1], 35, 0.2f);
    const vec3_t inBox = {0, 50, 64}, water = {-80, -80, 16};
    EXPECT_EQ(services.PointContents(inBox), CONTENTS_BODY);
    EXPECT_EQ(services.PointContents(water), CONTENTS_WATER);
    EXPECT_EQ(services.InPVS(start, inBox), 1);
    EXPECT_STREQ(services.BSPEntityData(), CM_GetEntityText());
}

TEST_F(BotServicesTest, BrushModelBoundsTurnIntoACubeWhenRotated)
{
    Load(MapBuilder_TwoRooms());
    vec3_t mins, maxs, origin = {5, 5, 5};
    vec3_t low, high;
    CM_ClipHandleBounds(CM_InlineModel(1), low, high);
    const vec3_t still = {0, 0, 0}, turned = {0, 90, 0};
    services.BSPModelMinsMaxsOrigin(1, still, mins, maxs, origin);
    EXPECT_TRUE(Vec3Compare(mins, low) && Vec3Compare(maxs, high));
    // The origin went in as (5, 5, 5) and must come back as zero: it is an output, not an offset.
    EXPECT_TRUE(Vec3Compare(origin, vec3_origin));
    services.BSPModelMinsMaxsOrigin(1, turned, mins, maxs, nullptr);
    // Turning a box about its origin keeps each corner's distance, so a cube reaching that far on
    // every axis holds it at any angle.
    float radius = BoxOuterRadius(low, high);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(mins[i], -radius);
        EXPECT_FLOAT_EQ(maxs[i], radius);
    }
    services.BSPModelMinsMaxsOrigin(1, turned, nullptr, nullptr, nullptr); // every output optional
}

TEST_F(BotServicesTest, MemoryComesFromTheZoneAndTheHunkRefusesWithMarks)
{
    int before = services.AvailableMemory();
    void *block = services.GetMemory(4096);
    ASSERT_NE(block, nullptr);
    EXPECT_LT(services.AvailableMemory(), before);
    services.FreeMemory(block);
    // The count must return to exactly its old value, so a freed block leaves no overhead behind.
    EXPECT_EQ(services.AvailableMemory(), before);

    EXPECT_NE(services.HunkAlloc(256), nullptr);
    // The same request succeeded a moment ago; recording the marks is what turns it into a drop.
    Hunk_RecordMarks();
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [this] { services.HunkAlloc(256); }),
              "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    Hunk_Clear();
}

TEST_F(BotServicesTest, DebugLinesAndPolygons)
{
    SV_BotSetupDebugPolygons(2); // slot 0 is never handed out: one polygon at a time
    int line = services.DebugLineCreate();
    EXPECT_EQ(line, 1);
    // A table of two has only id 1 to give, so a second request gets 0, meaning none.
    EXPECT_EQ(services.DebugLineCreate(), 0);
    const vec3_t start = {0, 0, 0}, end = {0, 0, 100};
    services.DebugLineShow(line, start, end, 4);
    std::vector<std::vector<float>> drawn;
    static std::vector<std::vector<float>> *sink;
    sink = &drawn;
    SV_Bot_DrawDebugPolygons(
        [](int color, int count, float *points)
        {
            std::vector<float> row = {(float)color, (float)count};
            row.insert(row.end(), points, points + 3 * count);
            sink->push_back(row);
        },
        0);
    ASSERT_EQ(drawn.size(), 1u);
    // The row is colour 4, then four points: two at the start and two at the end, each 2 units to
    // either side along x, which makes a strip 4 units wide.
    const std::vector<float> expected = {4, 4, 2, 0, 0, -2, 0, 0, -2, 0, 100, 2, 0, 100};
    EXPECT_EQ(drawn[0], expected); // a vertical line takes the side (1, 0, 0)

    services.DebugLineDelete(line);
    services.DebugPolygonDelete(7); // ids the table never gave are ignored
    services.DebugLineShow(-3, start, end, 1);
    const vec3_t square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Getting id 1 again proves that deleting the line freed its slot and that the stray ids
    // claimed nothing.
    EXPECT_EQ(services.DebugPolygonCreate(2, 4, square), 1);
    SV_BotSetupDebugPolygons(0);
}

TEST_F(BotServicesTest, FileSlotsAreTheCoreRoutines)
{
    // Comparing addresses shows that the slots hold the engine's routines themselves, with no
    // wrapper that could change arguments or results.
    EXPECT_EQ(services.FS_FOpenFile, FSH_FOpenFile);
    EXPECT_EQ(services.FS_Read, FS_ReadStreamAware);
    EXPECT_EQ(services.FS_Write, FS_Write);
    EXPECT_EQ(services.FS_FCloseFile, FS_CloseHandle);
    EXPECT_EQ(services.FS_Seek, FS_Seek);
    EXPECT_EQ(services.AvailableMemory, Z_FreeBytes);
}

} // namespace
