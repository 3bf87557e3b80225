// Fuzzes the navigation file loader and the walks over what it accepts.
#include <cstdint>

#include "fuzz/engine/botlib/fuzz_botlib.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_botlib;
    botlib_interface_t *bl = Bind();
    filename = "maps/f.aas";
    filedata.assign((const char *)data, size);
    // Let the checksum pass so that the lumps are reached: take it from the header.
    int32_t checksum = 0;
    if (size >= 12)
    {
        uint8_t b[4];
        for (int i = 0; i < 4; i++)
            b[i] = data[8 + i] ^ (data[4] == 5 ? (uint8_t)(i * 119) : 0);
        checksum = (int32_t)(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24);
    }
    bl->BotLibAssignVariable("sv_mapChecksum", std::to_string(checksum).c_str());
    bl->BotLibAssignVariable("maxentities", "16");
    Startup(bl);
    if (Fuzz_Accepted(bl->BotLoadMap("f") == 0))
    {
        bl->BotStartFrame(0.1f);
        vec3_t a = {0, 0, 0}, b = {512, 300, -100};
        bl->aas.AAS_PointAreaNum(a);
        int areas[16];
        bl->aas.AAS_TraceAreas(a, b, areas, nullptr, 16);
        bl->aas.AAS_AreasTouchingBox(a, b, areas, 16);
        bot_entity_update_t u = {};
        u.solid = 2;
        u.maxs[0] = u.maxs[1] = u.maxs[2] = 8;
        bl->BotUpdateEntity(3, &u);
        bl->aas.AAS_RoutingIndexOfPoint(a);
    }
    bl->BotLibShutdown();
    ClearHunk();
    return 0;
}
