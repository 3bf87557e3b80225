// The gamestate's config strings as the client keeps them and hands them to the cgame module.
#pragma once
#include <cstdint>

#include "engine/shared/game_api.h"

constexpr int MAX_GAMESTATE_CHARS = 16000;

// Each config string is an offset into the pool; offset 0 is the empty string at its start.
struct game_state_t
{
    int32_t stringOffsets[MAX_CONFIGSTRINGS];
    char stringData[MAX_GAMESTATE_CHARS];
    int32_t dataCount; // characters of the pool in use
};
static_assert(sizeof(game_state_t) == 20100, "shared with the cgame module");
