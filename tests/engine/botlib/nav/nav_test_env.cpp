// Navigation fixtures for the bot library tests.
#include "tests/engine/botlib/nav/nav_test_env.h"

#include <cstring>
#include <string>

#include "engine/botlib/nav/nav_data.h"

// Builds navigation worlds in memory, stores them in the fake file store as maps/<map>.aas and
// starts the library on them, with or without the test fixture. The same checksum goes into the
// sv_mapChecksum variable and into the world's file, so the two agree. Loading does not finish a
// world: frames have to run until aasworld.initialized is set.
nav_builder_t NavCorridor()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 0, 128, 128, 64));
    b.areas.push_back(NavBox(128, 0, 0, 256, 128, 64));
    nav_box_area_t low = NavBox(256, 0, 0, 384, 128, 64);
    low.presencetype = 4;
    b.areas.push_back(low);
    b.reaches.push_back({1, 2}); // given with one cluster, so loading computes nothing
    b.reaches.push_back({2, 1});
    NavSingleCluster(&b, 2);
    b.checksum = NAV_TEST_CHECKSUM;
    return b;
}

void BotNavTest::SetUp()
{
    BotLibTest::SetUp();
    Start({{"sv_mapChecksum", std::to_string(NAV_TEST_CHECKSUM)}, {"maxentities", "64"}});
}

int BotNavTest::Load(const nav_file_t &file, const char *map)
{
    BotFake_PutFile(std::string("maps/") + map + ".aas", file.bytes);
    return bl->BotLoadMap(map);
}

int BotNavTest::ComputeWorld(const nav_builder_t &b, const char *map, const std::function<void()> &prepare)
{
    nav_builder_t copy = b;
    copy.checksum = NAV_TEST_CHECKSUM;
    EXPECT_EQ(Load(NavBuild(copy), map), 0) << BotFake_PrintText();
    if (prepare)
        prepare();
    int frames = 0;
    // The counter goes up before the call, so the first frame is at 0.1, and a world that never
    // becomes ready gives 100.
    while (!aasworld.initialized && frames < 100)
        bl->BotStartFrame(0.1f * (float)++frames);
    return frames;
}

botlib_interface_t *BotNav_StartWithWorld(const char *scratch, const nav_builder_t &b, const char *map,
                                          int maxframes)
{
    BotFake_Reset(scratch);
    botlib_services_t services = BotFake_Services();
    botlib_interface_t *bl = BotLibGetInterface(BOTLIB_API_VERSION, &services);
    bl->BotLibAssignVariable("sv_mapChecksum", std::to_string(NAV_TEST_CHECKSUM).c_str());
    bl->BotLibAssignVariable("maxentities", "64");
    if (bl->BotLibStartup() != 0)
        return nullptr;
    nav_builder_t copy = b;
    copy.checksum = NAV_TEST_CHECKSUM;
    BotFake_PutFile(std::string("maps/") + map + ".aas", NavBuild(copy).bytes);
    // When the load fails no frame is run, and the check below shuts the library down.
    if (bl->BotLoadMap(map) == 0)
        for (int frame = 1; frame <= maxframes && !aasworld.initialized; frame++)
            bl->BotStartFrame(0.1f * (float)frame);
    if (aasworld.initialized)
        return bl;
    bl->BotLibShutdown();
    return nullptr;
}

void BotFake_EngineFloorAtZero()
{
    botfake.trace =
        [](bot_trace_result_t *t, const float *s, const float *mins, const float *, const float *e, int, int)
    {
        memset(t, 0, sizeof *t);
        t->fraction = 1;
        float lo = mins ? mins[2] : 0, from = s[2] + lo, to = e[2] + lo;
        // Only a move from on or above the floor to below it is stopped, so the divisor is above
        // 0. With mins[2] = -24, going from z 40 to 0 gives 16 / 40 = 0.4 and ends at z 24, the
        // box's bottom on the floor.
        if (to < 0 && from >= 0)
            t->fraction = from / (from - to);
        for (int i = 0; i < 3; i++)
            t->endPos[i] = s[i] + t->fraction * (e[i] - s[i]);
    };
}
