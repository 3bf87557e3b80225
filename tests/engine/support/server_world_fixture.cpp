// Test support for the server's world tests (see server_world_fixture.h).
#include "tests/engine/support/server_world_fixture.h"

#include <cstring>

// Load sets up an empty world of entities that the server code reads in place, and Box then gives
// one of them a shape and position and links it, so Load must run first.
constexpr int WORLD_TEST_ENTITIES = 64;

void ServerWorldTest::Load(const test_map_t &map)
{
    CmTest_Load(map);
    memset(&sv, 0, sizeof(sv));
    entities.assign(WORLD_TEST_ENTITIES, game_entity_t{});
    for (int i = 0; i < WORLD_TEST_ENTITIES; i++)
    {
        entities[i].s.number = i;
        // A zeroed ownerNum would name entity 0 as the owner.
        entities[i].r.ownerNum = ENTITYNUM_NONE;
    }
    // The server holds a raw pointer into the vector, so resizing entities later would leave it
    // dangling.
    sv.gentities = entities.data();
    sv.gentitySize = sizeof(game_entity_t);
    sv.numEntities = WORLD_TEST_ENTITIES;
    SV_BuildAreaTree();
}

game_entity_t *ServerWorldTest::Box(int number, float x, float y, float z, int contents)
{
    game_entity_t *e = &entities[number];
    const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32};
    memcpy(e->r.mins, mins, sizeof(mins));
    memcpy(e->r.maxs, maxs, sizeof(maxs));
    e->r.contents = contents;
    e->r.currentOrigin[0] = e->s.origin[0] = x;
    e->r.currentOrigin[1] = e->s.origin[1] = y;
    e->r.currentOrigin[2] = e->s.origin[2] = z;
    SV_LinkIntoWorld(e);
    return e;
}
