// Fuzzes the route cache loader: the input is the cache file of a fixed two-cluster world,
// then every route of the world is asked for (restored caches are used as they stand).
#include <cstdint>

#include "engine/botlib/nav/nav_route.h"
#include "engine/shared/botlib_records.h"
#include "fuzz/engine/botlib/fuzz_botlib.h"
// The world comes from the navigation builder the tests use; it needs nothing but the library.
#include "tests/engine/support/nav_builder.cpp"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    botlib_interface_t *bl = Bind();
    nav_builder_t world = NavTwoClusters();
    world.checksum = 1234;
    filename = "maps/f.aas";
    filedata = NavBuild(world).bytes;
    filename2 = "maps/f.rcd";
    filedata2.assign((const char *)data, size);
    bl->BotLibAssignVariable("sv_mapChecksum", "1234");
    bl->BotLibAssignVariable("maxentities", "16");
    Startup(bl);
    if (bl->BotLoadMap("f") == 0)
    {
        bl->BotStartFrame(0.1f);
        Fuzz_Accepted(AAS_RouteCacheBytes() > 0); // caches restored from the input
        vec3_t origin = {64, 64, 0};
        for (int from = 0; from <= 4; from++)
            for (int goal = 0; goal <= 4; goal++)
                for (int flags : {0x80002, 0x80012, -1})
                    bl->aas.AAS_GoalAreaTravelTime(from, origin, goal, flags);
        aas_route_forecast_t route;
        bl->aas.AAS_ForecastRoute(&route, 1, origin, 3, 0x80002, 0, 0, 15, 1, 0x100000, 2);
        bl->aas.AAS_EnableRoutingArea(2, 0);
        bl->aas.AAS_GoalAreaTravelTime(1, origin, 3, 0x80002);
    }
    bl->BotLibShutdown();
    ClearHunk();
    return 0;
}
