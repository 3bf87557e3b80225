// Fuzz harness: a map's ".rad" companion (three or four lightmap planes after the map's own
// lightmaps) packed into the radiosity atlases. The first byte gives the map's lightmap count
// (1 to 8), the rest is the companion file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/renderer/front/world.h"
#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

static const uint8_t *harness_rad;
static size_t harness_radSize;

static int Harness_ReadRad(const char *name, void **buffer)
{
    *buffer = nullptr;
    if (strcmp(name, "maps/fuzz.rad"))
        return -1;
    *buffer = malloc(harness_radSize ? harness_radSize : 1);
    memcpy(*buffer, harness_rad, harness_radSize);
    return (int)harness_radSize;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_ReadRad), true);
    (void)ready;
    if (size < 1 || size > (1u << 22))
        return 0;
    Harness_RestartRegistries();
    harness_rad = data + 1;
    harness_radSize = size - 1;
    int count = 1 + data[0] % 8;
    std::vector<uint8_t> lightmaps((size_t)count * LIGHTMAP_BYTES, 0x40);
    try
    {
        R_PackLightmapAtlas(lightmaps.data(), (int)lightmaps.size());
        R_PackRadAtlases("maps/fuzz.bsp", lightmaps.data(), (int)lightmaps.size());
    }
    catch (const decoder_refused_t &)
    {
        return 0;
    }
    // Taken when the companion's own planes were read, not the stand-in.
    Fuzz_Accepted(r_worldGlobals.radMaps[0] && r_worldGlobals.radMaps[0] != r_worldGlobals.radMaps[1]);
    return 0;
}
