// Test support for the server's world tests: a built map in the collision model, the area
// tree over it, and a module-side entity array the server reads.
#pragma once
#include <vector>

#include "engine/server/server_local.h"
#include "engine/shared/surface_flags.h"
#include "tests/engine/core/cm/cm_test_env.h"

class ServerWorldTest : public CmTest
{
  protected:
    // Loads the map, clears the level record and locates 64 unlinked entities without owners.
    void Load(const test_map_t &map);
    // Links entity number at (x, y, z) with the player's box (-15, -15, -24)-(15, 15, 32).
    game_entity_t *Box(int number, float x, float y, float z, int contents = CONTENTS_BODY);

    std::vector<game_entity_t> entities;
};
