// Navigation fixtures: a corridor of three box areas written by the navigation builder.
#pragma once
#include <functional>

#include "tests/engine/botlib/botlib_test_env.h"
#include "tests/engine/support/nav_builder.h"

constexpr int32_t NAV_TEST_CHECKSUM = -123456789; // the server writes "%i": often negative

// Areas 1 and 2 are rooms a player stands in; area 3 beyond them lets only a crouching box in.
nav_builder_t NavCorridor();

// Binds and starts the library on a fresh scratch base (the test checksum, 64 entities), loads
// the world as maps/<map>.aas and runs frames until it is initialised, at most `maxframes`;
// null, with the library shut down, when it does not load or initialise (the benchmarks' worlds).
botlib_interface_t *BotNav_StartWithWorld(const char *scratch, const nav_builder_t &b, const char *map,
                                          int maxframes);

// Engine traces (slots 1-3) stop on a floor at z 0, box traces at the box's bottom.
void BotFake_EngineFloorAtZero();

class BotNavTest : public BotLibTest
{
  protected:
    void SetUp() override;
    // Writes the file as maps/<map>.aas and loads that map; the load's result.
    int Load(const nav_file_t &file, const char *map = "corridor");
    // Loads the world (with the test checksum) as the map, lets `prepare` change the loaded
    // tables, then runs frames until the world is initialised, at most 100; the frames run.
    int ComputeWorld(const nav_builder_t &b, const char *map, const std::function<void()> &prepare = {});
};
